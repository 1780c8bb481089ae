// The input of a run that can be taken back: in front of the driver the run began with, it logs
// every controller sample the module takes (SampleLog), and serves the logged ones again when the
// run, taken back, goes on. Before the present (the furthest point the run had reached) the
// driver's own actions are held back: what it did then is in the log already. From the present
// on, and once the log is served, the driver has the run as before.
#pragma once

#include "handheld/input/sample_log.h"
#include "handheld/machine.h"

#include <cstdint>

namespace zelvo {

class ReplayedInput : public Driver {
  public:
    // `live` may be null: a run with no driver.
    explicit ReplayedInput(Driver *live) : live_(live) {}

    // The next sample's index in the log.
    std::uint64_t position() const { return position_; }
    // The run was taken back to where the next sample was the `position`th.
    void rewind(std::uint64_t position) { position_ = position; }
    // Whether new samples are logged: while they may be wanted again.
    void set_logging(bool on) { logging_ = on; }
    // Whether the run is before the present: the driver's actions are held back meanwhile.
    void set_replaying(bool on) { replaying_ = on; }
    SampleLog &log() { return log_; }
    const SampleLog &log() const { return log_; }

    std::optional<std::uint64_t> next_event() override;
    void act(Machine &machine) override;
    void poll(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override;
    RunEnd no_input() const override;

  private:
    Driver *live_;
    SampleLog log_;
    std::uint64_t position_ = 0;
    bool logging_ = false;
    bool replaying_ = false;
};

} // namespace zelvo
