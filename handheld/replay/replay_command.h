// `handheld replay SESSION.zip`: a session someone sent, played safely. The zip is checked whole
// (session_zip.h), its script may hold only what a recording holds (waits, buttons, stick moves,
// stop), its stick is unpacked into a new folder, and the module plays the session headless to
// its recorded end: the stick's tree printed after, the recorded run's status returned.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvo {

struct ReplayCommand {
    std::string session;                      // the zip
    std::optional<std::string> ms0;           // a new folder for the stick; else one named here
    std::vector<std::string> arguments;       // --arg, as the page was given them
    std::optional<std::string> runaway_limit; // as `run` takes them
    std::optional<std::string> time_limit;    // none unless given: the recording ends the run
};

// Replays the session; its exit status. Throws with the reason when the zip, its script or its
// module cannot be used, before anything runs and with nothing written.
int replay_command(const ReplayCommand &command);

} // namespace zelvo
