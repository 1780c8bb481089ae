/*
 * A Driver wrapper for a run that can be taken back. While the position lies within the sample
 * log, it serves the logged samples. Otherwise it asks the live driver and logs what it gets.
 */
#include "handheld/timeline/replayed_input.h"

namespace zelvo {

std::optional<std::uint64_t> ReplayedInput::next_event() {
    // While replaying, the live driver's events and actions are held back.
    if (replaying_ || live_ == nullptr)
        return std::nullopt;
    return live_->next_event();
}

void ReplayedInput::act(Machine &machine) {
    if (!replaying_ && live_ != nullptr)
        live_->act(machine);
}

void ReplayedInput::poll(Machine &machine) {
    // Host events pass through even during replay.
    if (live_ != nullptr)
        live_->poll(machine); // the host's events: a person leaving, a window to redraw
}

std::optional<ControllerSample> ReplayedInput::sample(std::uint64_t now) {
    // log_.begin() may be above 0 when the log was restarted later in the run.
    if (position_ >= log_.begin() && position_ < log_.size())
        return log_.at(position_++);
    const SampleLog::Taken taken = live_ != nullptr ? live_->sample(now) : std::nullopt;
    if (logging_) {
        if (position_ != log_.size()) // logging again after a while without
            log_ = SampleLog(position_);
        log_.add(taken);
    }
    ++position_;
    return taken;
}

RunEnd ReplayedInput::no_input() const {
    if (live_ != nullptr)
        return live_->no_input();
    return {kExitStuck, "no input", EndCause::InputRanOut};
}

} // namespace zelvo
