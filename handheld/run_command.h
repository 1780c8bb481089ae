// `handheld run`: what the command line asks of one run, and the run itself: the program loaded,
// the front-end chosen, the machine run to its end, and what is asked for afterwards written out.
#pragma once

#include "handheld/machine.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelvo {

// A command line that cannot be carried out; the command answers with status 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RunCommand {
    std::string module;
    RunOptions options;
    std::optional<std::string> script_file;
    std::optional<std::string> keys;
    std::optional<std::string> screenshot;
    bool screen_text = false;
    bool stats = false;
    // auto, window, terminal or none; auto takes the window when a display answers, else the
    // terminal on a terminal, else none (headless). A script always runs headless.
    std::string frontend = "auto";
    bool no_terminal = false;              // an older spelling of --frontend none
    int scale = 2;                         // the window's first scale
    std::optional<std::string> record;     // the session written out as a script
    std::optional<std::string> trace_file; // where --trace and --stats go
    // As written: a duration, or "none". Unset: none with a person at the controls, else
    // kDefaultTimeLimit past the script's length.
    std::optional<std::string> time_limit;
    std::optional<std::string> runaway_limit;
    // --gdb [HOST:]PORT: a gdb remote stub there; the module waits for a client before it starts.
    std::optional<std::string> gdb;
    // --cpu interpreter|jit: the CPU core (the JIT where the build has one).
    CpuKind cpu = default_cpu_kind();
};

// A run nobody watches ends this much virtual time after its script's last line, so that a module
// that never stops cannot hold a script's run (or a test) for ever, while a recorded session of
// any length still replays.
inline constexpr std::string_view kDefaultTimeLimit = "10min";

// A forced result for --fail: a negative 32-bit code written as a negative number ("-5",
// "-0x80000000") or as the code's 32-bit pattern ("0x80010002"). Throws UsageError otherwise.
std::int32_t parse_failure_code(std::string_view text);

// A duration option as written (`option` names it in the UsageError); none for "none".
std::optional<std::uint64_t> duration_option(std::string_view option, std::string_view text);
// The same for an option that may not be given: nullopt when it was not, else its value.
using GivenDuration = std::optional<std::optional<std::uint64_t>>;
GivenDuration given_duration(std::string_view option, const std::optional<std::string> &text);

// Runs the command; its exit status.
int run_command(const RunCommand &command);

} // namespace zelvo
