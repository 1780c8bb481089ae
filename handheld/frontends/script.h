// Scripted input: a small language of presses, holds, releases and waits in virtual time, with
// screenshots, screen-text dumps and expectations, so a session can be replayed as a test.
//
// Commands, one per line or separated by ';'; '#' starts a comment; texts in double quotes
// (\" and \\ inside). Buttons: cross circle square triangle l r up down left right start select.
//
//   press B...          the buttons go down until the module has taken one controller sample with
//                       them, then up; the script goes on right after that sample
//   hold B... [N]       the buttons go down; with N, for N samples, then up (the script waits
//                       for them); without N, until a release
//   release B...|all    the buttons go up
//   stick X Y           the analog stick moves to X, Y (0-255 each; 128 128 is centred)
//   wait D              lets virtual time pass: D is a number with a unit: 1.5s, 2000ms,
//                       300us, 10 frames (a frame is 16667 us)
//   screenshot FILE     writes the screen as a PNG
//   text                prints the 68 x 34 text screen under a heading with the virtual time
//   ms0                 prints the Memory Stick folder's tree
//   expect-row N "T"    row N (0-33) reads T, trailing spaces aside
//   expect-contains "T" some row contains T
//   expect-text FILE    the whole screen reads as FILE (34 lines, trailing spaces aside)
//   expect-calls F N    the module has called system function F exactly N times so far
//   stop [STATUS]       ends the run with STATUS (default 0) once the module has done
//                       everything due at that moment; a module that never waits is stopped
//                       where it stands 0.5 s of CPU time later, as when a person leaves
//
// The script's actions happen when the module waits (at a controller read or a delay): the
// module's own code takes no virtual time. A `stop` whose moment has come is taken even while the
// module keeps running (at the machine's next look-up), so that a recording of a person leaving a
// loop that never waits replays to the same end. A command acts before the module's samples at its
// moment of virtual time (a hold then is seen by them), but the script's last moment is still its
// own: samples then are served as things stand, and only a controller read after it finds no
// input left and stops the run with a failure; end a script with `stop` or a press of START.
#pragma once

#include "handheld/input/buttons.h"
#include "handheld/input/controller.h"
#include "handheld/machine.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ScriptCommand {
    enum class Kind {
        Press,
        Hold,
        Release,
        Stick,
        Wait,
        Screenshot,
        Text,
        Ms0,
        ExpectRow,
        ExpectContains,
        ExpectText,
        ExpectCalls,
        Stop,
    };
    Kind kind;
    int line = 0;
    std::uint32_t buttons = 0;
    std::uint64_t number = 0; // samples, microseconds, row, call count or the stick's X
    std::string text;         // file, expected text or function name
    std::uint64_t second = 0; // the stick's Y
};

// A size no script reaches: a larger file (or a device that never ends) is refused.
inline constexpr std::uint64_t kScriptLimit = std::uint64_t{16} << 20;

// A duration as scripts write it ("1.5s", "2000ms", "300us", "10 frames"), in microseconds;
// throws ScriptError.
std::uint64_t parse_duration(std::string_view text);
// A limit as an option writes it: a duration, or "none" (nullopt); throws ScriptError.
std::optional<std::uint64_t> parse_limit(std::string_view text);

// A script's text, checked whole when it is made, then read one command at a time as a run
// reaches it: a script costs its text in memory, not a record per command (a 16 MB file holds
// millions of them).
class Script {
  public:
    // What a script may hold: every command, or only what a recording writes (waits, buttons,
    // stick moves and stop), for a session that came from elsewhere.
    enum class Allowed { Everything, Recorded };
    // Where the next command starts.
    struct Cursor {
        std::size_t offset = 0;
        int line = 1;
    };

    Script() = default;
    // Throws ScriptError naming the first line that cannot be parsed or is not allowed.
    explicit Script(std::string source, Allowed allowed = Allowed::Everything);

    // The command at `at`, `at` moved past it; none at the end.
    std::optional<ScriptCommand> read(Cursor &at) const;
    // The virtual time it spans: its waits, and a frame for each sample it holds buttons for.
    std::uint64_t length() const { return length_; }

  private:
    std::string source_;
    std::uint64_t length_ = 0;
};

// Parses a whole script into its commands; throws ScriptError naming the line.
std::vector<ScriptCommand> parse_script(std::string_view source);

// The Memory Stick folder's tree as `ms0` prints it: "ms0:", then each entry beneath `root`, a
// directory with a '/' after its name, sorted, a line each. Throws std::runtime_error with the
// reason when a folder of it cannot be read.
std::string tree_listing(const std::filesystem::path &root);

class ScriptRunner : public Driver {
  public:
    // `base` is where relative expect-text files are found.
    ScriptRunner(Script script, std::filesystem::path base, std::ostream &out);

    std::optional<std::uint64_t> next_event() override;
    void act(Machine &machine) override;
    void poll(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override;
    RunEnd no_input() const override { return no_input_.value_or(Driver::no_input()); }
    // How the run ends when the module waits for the controller once the script has ended, for a
    // run that was given no script at all.
    void set_no_input(RunEnd end) { no_input_ = std::move(end); }

    bool finished() const { return !next_ && samples_left_ == 0; }
    // The controller the script moves, for a recorder to watch.
    Controller &controller() { return controller_; }

  private:
    // Runs one command; false when the script must now wait.
    bool execute(const ScriptCommand &command, Machine &machine);
    void expectation_failed(Machine &machine, const ScriptCommand &command,
                            const std::string &what);
    // The run ends from here (Machine::finish); nothing more of the script runs.
    void end_script(Machine &machine, int status, std::string message);

    Script script_;
    Script::Cursor cursor_;
    std::optional<ScriptCommand> next_; // read ahead: none once the script has ended
    std::filesystem::path base_;
    std::ostream &out_;
    std::uint64_t resume_at_ = 0;
    Controller controller_;
    std::uint32_t release_after_ = 0;
    std::uint64_t samples_left_ = 0;
    std::optional<RunEnd> no_input_;
};

} // namespace zelvo
