#include "handheld/frontends/web/web_driver.h"

#include <algorithm>

namespace zelvo {

namespace {

// Unpaced (Tab held), frames come back to back: a picture for the page this often at most.
constexpr auto kDrawInterval = std::chrono::milliseconds(15);

// A module that draws nothing at all is paced from this moment of its virtual time.
constexpr std::uint64_t kStartUnpacedUs = 1'000'000;

// With nothing to look at and no input coming, the clock still goes on to the next frame this
// far ahead: a module whose threads all wait for ever is left waiting, not ended, as a person
// may still look at it (as in the window).
constexpr std::uint64_t kIdleFrames = 60;

} // namespace

WebDriver::WebDriver(Machine &machine) : machine_(machine) {
    machine_.set_paced(false);
}

std::optional<std::uint64_t> WebDriver::next_event() {
    const std::uint64_t now = machine_.system().now;
    std::uint64_t frame;
    if (machine_.cpu().instructions() != looked_at_) {
        // The next frame, or this moment's when the clock went past the last one asked for.
        frame = next_frame_ >= now ? next_frame_ : (now + kFrameUs - 1) / kFrameUs * kFrameUs;
    } else {
        frame = (now / kFrameUs + kIdleFrames) * kFrameUs;
    }
    return pending_.empty() ? frame : std::min(frame, pending_.front().at);
}

void WebDriver::act(Machine &) {
    apply_due(false);
    const std::uint64_t now = machine_.system().now;
    if (now < next_frame_)
        return;
    next_frame_ = (now / kFrameUs + 1) * kFrameUs;
    if (starting_ && now >= kStartUnpacedUs)
        pace();
    const std::uint64_t ran = machine_.cpu().instructions();
    if (ran == looked_at_ || (fast_ && !starting_ && Clock::now() - pictured_at_ < kDrawInterval))
        return;
    looked_at_ = ran;
    if (!watch_.changed(machine_.framebuffer(), machine_.framebuffer_written()))
        return;
    take_picture();
    if (!starting_)
        return;
    // The canvas starts black: a black screen before the module shows anything is no picture, and
    // the run goes on unpaced to the first one that is (a module that clears the screen, then
    // draws its menu a frame later, shows the menu at once).
    const std::vector<std::uint8_t> &rgb = picture_->rgb;
    if (std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t byte) { return byte == 0; })) {
        picture_.reset();
        return;
    }
    pace();
}

void WebDriver::pace() {
    starting_ = false;
    machine_.set_paced(!fast_);
}

void WebDriver::look() {
    looked_at_ = machine_.cpu().instructions();
    if (watch_.changed(machine_.framebuffer(), machine_.framebuffer_written()))
        take_picture();
}

void WebDriver::take_picture() {
    const auto begin = Clock::now();
    picture_ = render(machine_.framebuffer());
    pictured_at_ = Clock::now();
    pictured_at_virtual_ = machine_.system().now;
    picture_ms_ = std::chrono::duration<double, std::milli>(pictured_at_ - begin).count();
}

void WebDriver::hold(const ControllerSample &held, Clock::time_point when) {
    const std::uint64_t now = machine_.system().now;
    std::uint64_t at = machine_.paced() && !paused_ ? machine_.paced_time(when) : now;
    if (!pending_.empty())
        at = std::max(at, pending_.back().at); // in the order they came
    if (at <= now && pending_.empty()) {
        apply(held);
        return;
    }
    pending_.push_back({at, held});
}

void WebDriver::apply_due(bool all) {
    while (!pending_.empty() && (all || pending_.front().at <= machine_.system().now)) {
        apply(pending_.front().held);
        pending_.pop_front();
    }
}

void WebDriver::apply(const ControllerSample &held) {
    applied_at_virtual_ = machine_.system().now;
    controller_.down(held.buttons & ~applied_);
    controller_.release(applied_ & ~held.buttons);
    applied_ = held.buttons;
    controller_.move_stick(held.stick_x, held.stick_y);
}

void WebDriver::set_paused(bool paused) {
    if (paused == paused_)
        return;
    paused_ = paused;
    if (paused) {
        apply_due(true); // what was held before the pause counts before it
    } else if (machine_.paced()) {
        machine_.set_paced(false); // anchored anew: the pause is nobody's time
        machine_.set_paced(true);
    }
}

void WebDriver::set_fast(bool fast) {
    if (fast == fast_)
        return;
    fast_ = fast;
    if (!starting_)
        machine_.set_paced(!fast);
}

std::optional<RgbImage> WebDriver::take_frame() {
    return std::exchange(picture_, std::nullopt);
}

} // namespace zelvo
