// A session written back out as a script: the controller's samples, as the module took them,
// turned into waits, holds, releases and stick moves at the virtual times they happened. Replayed
// (`handheld run --script`), the module takes the same samples at the same times, and so draws
// the same screens and makes the same renames.
#pragma once

#include "handheld/input/controller.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

class SessionRecorder : public SampleObserver {
  public:
    void observe(std::uint64_t now, const ControllerSample &sample) override;

    // The whole script, for a run that ended at virtual time `end`, to replay to the same end.
    // A replay's last moment is the script's own (its samples then are served), and a `stop`
    // takes effect once the module has done everything due then, as any end from outside the
    // module does. So: when something outside the module ended the run (a person leaving, a
    // script's stop or expectation, the time limit), a wait up to `end` and `stop` with the
    // run's status (`stopped`); when its input ran out, a wait up to the last sample taken, so
    // that the replay's input runs out at the same read; when the module ended it, a wait up to
    // `end`, where the module ends the replay itself.
    std::string script(std::uint64_t end, std::optional<int> stopped, bool input_ran_out) const;

  private:
    void wait_until(std::string &lines, std::uint64_t now) const;

    ControllerSample last_;            // nothing down, the stick centred: how a replay starts
    std::uint64_t last_at_ = 0;        // of the last line
    std::uint64_t last_sample_at_ = 0; // of the last sample, changed or not
    std::string lines_;
};

// A duration as a script's wait writes it, exactly: "2s", "1.516680s" trimmed to "1.51668s".
std::string script_seconds(std::uint64_t us);

} // namespace zelvo
