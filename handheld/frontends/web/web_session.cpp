#include "handheld/frontends/web/web_session.h"

#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/launch_options.h"
#include "handheld/services/ctrl.h"

#include <algorithm>

namespace zelvo {

namespace {

// A picture still this long in virtual time...
constexpr std::uint64_t kStillUs = 1'000'000;
// ...lets a worker that waits for the controller sleep up to this much longer than the next frame.
constexpr auto kStillWake = std::chrono::milliseconds(480);

RunOptions page_options(const WebRunOptions &options) {
    RunOptions run;
    run.ms0 = options.ms0;
    // A person at the controls: no time limit, paced by the wall clock once the driver has a
    // picture to show.
    run.runaway_limit = options.runaway_limit;
    run.arguments = options.arguments;
    return run;
}

// RGB as the canvas takes it: RGBA, opaque.
void to_rgba(const std::vector<std::uint8_t> &rgb, std::vector<std::uint8_t> &rgba) {
    rgba.resize(rgb.size() / 3 * 4);
    for (std::size_t from = 0, to = 0; from < rgb.size(); from += 3, to += 4) {
        rgba[to] = rgb[from];
        rgba[to + 1] = rgb[from + 1];
        rgba[to + 2] = rgb[from + 2];
        rgba[to + 3] = 0xFF;
    }
}

} // namespace

WebSession::WebSession(Program program, const WebRunOptions &options)
    : program_(std::move(program)),
      machine_(program_.module, launch_options(program_, page_options(options))),
      driver_(machine_) {
    for (const std::string &line : machine_.unbound_imports())
        notes_.push_back("import not bound: " + line);
    driver_.controller().observe_samples(&recorder_);
    machine_.start(&driver_);
}

std::optional<RunEnd> WebSession::turn() {
    if (!end_)
        end_ = machine_.resume();
    return end_;
}

double WebSession::idle_ms() {
    auto wait = machine_.resume_at() - std::chrono::steady_clock::now();
    // A module whose next wake-up is a read of the controller (a menu waiting for a button), its
    // picture still a while, wakes the worker only so often: its frames are run then, late but
    // each as it would have run, since every input still counts at the virtual time it came (it
    // wakes the worker at once). An input ends the stillness: the module's answer, at its next read
    // of the controller, comes on time. Another thread's wake-up (a delay's end) still comes on
    // time.
    // Counted from the wait's due time, even when the worker was kept from the CPU until it had
    // passed; a turn cut at its bound is not a wait.
    const ThreadManager &threads = machine_.system().threads;
    const std::optional<std::uint64_t> wake = threads.next_wake();
    const std::optional<std::uint64_t> other = threads.next_wake_except(kSampleWait);
    still_wait_ = !machine_.turn_cut() && machine_.paced() && wake && other != wake &&
                  driver_.still(machine_.system().now, kStillUs);
    if (still_wait_)
        wait += other ? std::min<std::chrono::steady_clock::duration>(
                            kStillWake, std::chrono::microseconds(*other - *wake))
                      : kStillWake;
    return std::max(0.0, std::chrono::duration<double, std::milli>(wait).count());
}

const std::vector<std::uint8_t> *WebSession::frame() {
    if (end_ && !last_frame_taken_) {
        driver_.look();
        last_frame_taken_ = true;
    }
    const std::optional<RgbImage> image = driver_.take_frame();
    if (!image)
        return nullptr;
    to_rgba(image->rgb, rgba_);
    return &rgba_;
}

std::string panel_text(const std::filesystem::path &root) {
    std::string text;
    for (const std::string &line : panel_lines(survey_folders(root)))
        text += line + "\n";
    return text;
}

std::string WebSession::panel() {
    return panel_text(machine_.memory_stick().root());
}

std::string WebSession::tree() {
    return tree_listing(machine_.memory_stick().root());
}

std::string WebSession::recording() {
    // Taken during the run, the session stops where it stands, as when a person leaves.
    if (!end_)
        return recorder_.script(machine_.system().now, kExitOk, false);
    return recorder_.script(machine_.system().now,
                            end_->cause == EndCause::Outside ? std::optional(end_->status)
                                                             : std::nullopt,
                            end_->cause == EndCause::InputRanOut);
}

const std::vector<std::uint8_t> &WebSession::screen_rgba() {
    to_rgba(machine_.screen().rgb, screen_rgba_);
    return screen_rgba_;
}

} // namespace zelvo
