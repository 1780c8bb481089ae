#include "handheld/frontends/web/web_driver.h"

#include <algorithm>

namespace zelvo {

namespace {

// Unpaced (Tab held), frames come back to back: a picture for the page this often at most.
constexpr auto kDrawInterval = std::chrono::milliseconds(15);

} // namespace

std::optional<std::uint64_t> WebDriver::next_event() {
    return pending_.empty() ? next_frame_ : std::min(next_frame_, pending_.front().at);
}

void WebDriver::act(Machine &machine) {
    apply_due(machine, false);
    const std::uint64_t now = machine.system().now;
    if (now < next_frame_)
        return;
    next_frame_ = (now / kFrameUs + 1) * kFrameUs;
    if (machine.paced() || std::chrono::steady_clock::now() - pictured_at_ >= kDrawInterval)
        take_picture(machine);
}

void WebDriver::take_picture(Machine &machine) {
    const auto begin = std::chrono::steady_clock::now();
    picture_ = machine.screen();
    pictured_at_ = std::chrono::steady_clock::now();
    picture_ms_ = std::chrono::duration<double, std::milli>(pictured_at_ - begin).count();
}

void WebDriver::hold(Machine &machine, const ControllerSample &held,
                     std::chrono::steady_clock::time_point when) {
    const std::uint64_t now = machine.system().now;
    std::uint64_t at = machine.paced() && !paused_ ? machine.paced_time(when) : now;
    if (!pending_.empty())
        at = std::max(at, pending_.back().at); // in the order they came
    if (at <= now && pending_.empty()) {
        apply(held);
        return;
    }
    pending_.push_back({at, held});
}

void WebDriver::apply_due(Machine &machine, bool all) {
    while (!pending_.empty() && (all || pending_.front().at <= machine.system().now)) {
        apply(pending_.front().held);
        pending_.pop_front();
    }
}

void WebDriver::apply(const ControllerSample &held) {
    controller_.down(held.buttons & ~applied_);
    controller_.release(applied_ & ~held.buttons);
    applied_ = held.buttons;
    controller_.move_stick(held.stick_x, held.stick_y);
}

void WebDriver::set_paused(Machine &machine, bool paused) {
    if (paused == paused_)
        return;
    paused_ = paused;
    if (paused) {
        apply_due(machine, true); // what was held before the pause counts before it
    } else if (machine.paced()) {
        machine.set_paced(false); // anchored anew: the pause is nobody's time
        machine.set_paced(true);
    }
}

void WebDriver::set_fast(Machine &machine, bool fast) {
    if (fast == fast_)
        return;
    fast_ = fast;
    machine.set_paced(!fast);
}

std::optional<RgbImage> WebDriver::take_frame() {
    return std::exchange(picture_, std::nullopt);
}

} // namespace zelvo
