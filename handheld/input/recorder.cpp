/*
 * Turns controller samples into script lines. observe compares each sample with the last one that
 * changed anything. It writes the wait since then, then the releases, holds and stick move the new
 * sample makes. script puts a header before those lines and adds the final wait and stop.
 */
#include "handheld/input/recorder.h"

#include "handheld/input/buttons.h"

#include <cstdio>

namespace zelvo {

std::string script_seconds(std::uint64_t us) {
    char text[48];
    // Whole seconds and six digits of microseconds: 1516680 gives "1.516680".
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    std::string seconds = text;
    // Trailing zeros go, then a bare point. So 2000000 becomes "2", 1516680 becomes "1.51668", and
    // 0 becomes "0".
    while (seconds.back() == '0')
        seconds.pop_back();
    if (seconds.back() == '.')
        seconds.pop_back();
    return seconds + "s";
}

void SessionRecorder::wait_until(std::string &lines, std::uint64_t now) const {
    // Nothing is written when no time has passed since the last line.
    if (now > last_at_)
        lines += "wait " + script_seconds(now - last_at_) + "\n";
}

void SessionRecorder::observe(std::uint64_t now, const ControllerSample &sample) {
    last_sample_at_ = now;
    // An unchanged sample writes nothing, but it still moves last_sample_at_.
    if (sample == last_)
        return;
    wait_until(lines_, now);
    const std::uint32_t released = last_.buttons & ~sample.buttons;
    const std::uint32_t pressed = sample.buttons & ~last_.buttons;
    // Releases are written before holds, so a replay lets go first.
    if (!button_names(released).empty())
        lines_ += "release " + button_names(released) + "\n";
    if (!button_names(pressed).empty())
        lines_ += "hold " + button_names(pressed) + "\n";
    if (sample.stick_x != last_.stick_x || sample.stick_y != last_.stick_y)
        lines_ +=
            "stick " + std::to_string(sample.stick_x) + " " + std::to_string(sample.stick_y) + "\n";
    last_ = sample;
    last_at_ = now;
}

std::string SessionRecorder::script(std::uint64_t end, std::optional<int> stopped,
                                    bool input_ran_out) const {
    // The recording ends the replay itself: no time limit is needed, however long the session.
    std::string text = "# A session recorded by handheld run --record: replay it with\n"
                       "#   handheld run MODULE --ms0 DIR --script FILE --time-limit none\n"
                       "# on the same module and a Memory Stick folder as it was at the start.\n" +
                       lines_;
    // With the input run out, the wait stops at the last sample, not at `end`.
    wait_until(text, input_ran_out ? last_sample_at_ : end);
    if (stopped)
        text += *stopped == 0 ? "stop\n" : "stop " + std::to_string(*stopped) + "\n";
    return text;
}

} // namespace zelvo
