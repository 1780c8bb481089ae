// A session written back out as a script: the controller's samples, as the module took them,
// turned into waits, holds, releases and stick moves at the virtual times they happened. Replayed
// (`handheld run --script`), the module takes the same samples at the same times, and so draws
// the same screens and makes the same renames.
#pragma once

#include "handheld/input/controller.h"

#include <cstdint>
#include <string>

namespace zelvo {

class SessionRecorder : public SampleObserver {
  public:
    void observe(std::uint64_t now, const ControllerSample &sample) override;

    // The whole script, for a run that ended at virtual time `end`: a wait up to then and, when
    // the person left (Ctrl-C, Ctrl-Q, the window closed), `stop`.
    std::string script(std::uint64_t end, bool left) const;

  private:
    void wait_until(std::string &lines, std::uint64_t now) const;

    ControllerSample last_; // nothing down, the stick centred: how a replay starts
    std::uint64_t last_at_ = 0;
    std::string lines_;
};

// A duration as a script's wait writes it, exactly: "2s", "1.516680s" trimmed to "1.51668s".
std::string script_seconds(std::uint64_t us);

} // namespace zelvo
