// The `handheld` command: runs or inspects a module file on the virtual handheld.
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/program_inspect.h"
#include "handheld/frontends/script.h"
#include "handheld/loader/program.h"
#include "handheld/replay/replay_command.h"
#include "handheld/run_command.h"
#include "handheld/services/errors.h"
#include "tools/cli/command_line.h"
#include "tools/text/printable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <map>

namespace {

using namespace zelvo;

constexpr const char *kVersion = "handheld 1.0";

// --fail FUNCTION[=CODE], checked against the service table.
void add_failure(RunCommand &c, const std::string &spec) {
    // With no '=', find returns npos, so substr(0, npos) takes the whole spec as the name and the
    // default failure applies; "F=-3" splits at 1 into the name "F" and the code text "-3".
    const std::size_t eq = spec.find('=');
    const std::string function = spec.substr(0, eq);
    // The name must match a service table entry exactly: no letter case folding is done here.
    const auto known = std::find_if(service_table().begin(), service_table().end(),
                                    [&](const ServiceEntry &e) { return e.function == function; });
    // An unknown name is a usage error; the suggestion comes from nearest_name over every name in
    // the table and is left off when it offers none.
    if (known == service_table().end()) {
        std::vector<std::string> names;
        for (const ServiceEntry &e : service_table())
            names.emplace_back(e.function);
        const std::optional<std::string> nearest = nearest_name(function, names);
        throw UsageError("--fail: no system function named " + printable_quoted(function) +
                         (nearest ? ": did you mean " + *nearest + "?" : ""));
    }
    // Keyed by function, so naming the same function twice keeps the later code.
    c.options.failures[function] = eq == std::string::npos
                                       ? kernel_error::kDefaultFailure
                                       : parse_failure_code(std::string_view(spec).substr(eq + 1));
}

// Binds run's options straight into `c`, except --fail, whose values land as raw strings in
// `failures` so that main can check them against the service table after parsing, inside its error
// handling.
void describe_run(CLI::App &run, RunCommand &c, std::vector<std::string> &failures) {
    // An option given twice: the last one counts, as people expect when they add to a command.
    run.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    run.add_option("MODULE", c.module, "a module file or an EBOOT.PBP package (its DATA.PSP runs)")
        ->required();
    run.add_option("--ms0", c.options.ms0, "the host folder that is the Memory Stick")
        ->type_name("DIR")
        ->capture_default_str();
    auto *script =
        run.add_option("--script", c.script_file, "input from a script file")->type_name("FILE");
    // Both --keys and --script supply the input script, so the parser refuses a command line that
    // gives both.
    run.add_option("--keys", c.keys,
                   "input from a script given as text (-- or = before a text "
                   "that starts with -)")
        ->excludes(script);
    run.add_option("--screenshot", c.screenshot, "the screen as a PNG when the run ends")
        ->type_name("FILE.png");
    run.add_flag("--screen-text", c.screen_text, "the 68 x 34 text screen when the run ends");
    run.add_flag("--trace", c.options.trace,
                 "one line per system call (on stdout headless, stderr beside a window; "
                 "with the terminal's view, --trace-file or a redirected stderr)");
    run.add_flag("--stats", c.stats, "instructions per thread, calls per function, times");
    run.add_option("--trace-file", c.trace_file,
                   "write the trace (and --stats) to FILE: --trace without a view over it")
        ->type_name("FILE");
    // IsMember limits the value to these four names; any other value fails parsing.
    run.add_option("--frontend", c.frontend,
                   "who plays: window, terminal, none (headless), or auto: the window when a "
                   "display answers, else the terminal on a terminal, else none")
        ->check(CLI::IsMember({"auto", "window", "terminal", "none"}))
        ->capture_default_str();
    run.add_option("--scale", c.scale, "the window's first size: each pixel N x N")
        ->type_name("N")
        ->check(CLI::Range(1, 16))
        ->capture_default_str();
    run.add_option("--record", c.record,
                   "write the session as a script (replay it with --script FILE)")
        ->type_name("FILE.keys");
    run.add_flag("--realtime", c.options.realtime, "pace the virtual clock by the wall clock");
    // TakeAll overrides the TakeLast default set above, so each --arg adds one string, in
    // command-line order.
    run.add_option("--arg", c.options.arguments, "one more string in the argument block")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // A flag with a callback that only ever clears module_path_argument, so the field's starting
    // value is the default.
    run.add_flag(
        "--no-path", [&c](std::int64_t) { c.options.module_path_argument = false; },
        "leave the module's path out of the argument block");
    // Collected like --arg, one value per --fail, for add_failure to check once parsing is done.
    run.add_option("--fail", failures, "make system function F fail with CODE (negative)")
        ->type_name("F[=CODE]")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    run.add_flag("--no-terminal", c.no_terminal, "the same as --frontend none");
    run.add_option("--time-limit", c.time_limit,
                   "end the run when its virtual time reaches D, or none (default: none with a "
                   "person at the controls, else " +
                       std::string(kDefaultTimeLimit) + ")")
        ->type_name("D");
    run.add_option("--runaway-limit", c.runaway_limit,
                   "a thread running D of wall-clock time without waiting is a runaway loop, or "
                   "none (default 10s)")
        ->type_name("D");
    run.add_option("--gdb", c.gdb,
                   "a gdb remote stub on [HOST:]PORT (host 127.0.0.1 unless given; port 0: any "
                   "free one); the module waits for a client before it starts")
        ->type_name("[HOST:]PORT");
    // CheckedTransformer with ignore_case accepts "JIT" as well as "jit" and rejects any name not
    // in this map.
    const std::map<std::string, CpuKind> kinds{{"interpreter", CpuKind::Interpreter},
                                               {"jit", CpuKind::Jit}};
    // The default named in the help is decided when the options are described, by asking
    // jit_available on this host.
    run.add_option("--cpu", c.cpu,
                   std::string("the CPU core: interpreter, or jit (compiles guest code; x86-64 "
                               "hosts) (default ") +
                       (jit_available() ? "jit" : "interpreter") + ")")
        ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case))
        ->type_name("CORE");
}

// The same pattern as describe_run: TakeLast for repeated options, with --arg alone set to
// TakeAll.
void describe_replay(CLI::App &replay, ReplayCommand &c) {
    replay.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    replay.add_option("SESSION", c.session, "a session zip: session.keys, DATA.PSP and ms0/")
        ->required()
        ->type_name("SESSION.zip");
    replay
        .add_option("--ms0", c.ms0,
                    "the new folder to unpack the Memory Stick into: it must not exist yet "
                    "(default: SESSION-ms0 here, numbered when taken)")
        ->type_name("DIR");
    replay
        .add_option("--arg", c.arguments, "one more string in the argument block, as the page had")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    replay.add_option("--runaway-limit", c.runaway_limit, "as for run (default 10s)")
        ->type_name("D");
    replay
        .add_option("--time-limit", c.time_limit,
                    "end the replay when its virtual time reaches D (default: none, the "
                    "recording ends it)")
        ->type_name("D");
}

// The command's answer to a command line it cannot use: the reason, where to look, status 1.
int usage_error(const CLI::App &app, const std::string &message) {
    say_usage_error(app, message);
    return kExitBadInput;
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"The virtual handheld: runs a module file (or an EBOOT.PBP package) on an "
                 "emulated MIPS CPU, with a host folder as the Memory Stick.",
                 "handheld"};
    app.set_version_flag("--version", kVersion);
    // Exactly one subcommand is required, so in the dispatch below a command that is none of run,
    // replay or demo-ms0 is inspect.
    app.require_subcommand(1);

    RunCommand command;
    std::vector<std::string> failures;
    CLI::App *run = app.add_subcommand("run", "run a module file or package");
    describe_run(*run, command, failures);

    std::string inspected;
    CLI::App *inspect = app.add_subcommand("inspect", "the module record, exports, imports and "
                                                      "sections of a module file or package");
    inspect->add_option("MODULE", inspected, "a module file or an EBOOT.PBP package")->required();

    ReplayCommand replay_args;
    CLI::App *replay = app.add_subcommand(
        "replay", "play a session zip from the page (anyone's): its stick unpacked into a new "
                  "folder, its recording played headless, the stick's tree printed after");
    describe_replay(*replay, replay_args);

    std::string demo;
    CLI::App *demo_ms0 = app.add_subcommand(
        "demo-ms0", "make a demo Memory Stick in a new folder DIR, for --ms0 DIR");
    demo_ms0->add_option("DIR", demo, "the folder to make: it must not exist yet, its parent must")
        ->required();

    // With no arguments at all, the full help goes to stderr instead of a parse error about the
    // missing subcommand.
    if (argc < 2) {
        std::cerr << app.help();
        return kExitBadInput;
    }
    // A returned status means the command line has already settled the outcome, and main returns
    // it unchanged.
    if (const std::optional<int> status = parse_command_line(app, argc, argv, kExitBadInput))
        return *status;

    try {
        if (run->parsed()) {
            // Failures are checked only now, after parsing, so an unknown name throws UsageError
            // into the handler below instead of failing inside the parser.
            for (const std::string &f : failures)
                add_failure(command, f);
            return run_command(command);
        }
        if (replay->parsed())
            return replay_command(replay_args);
        if (demo_ms0->parsed()) {
            // Adds the subcommand's name to the message, then rethrows as runtime_error so the
            // generic handler below prints it after "handheld: ".
            try {
                make_demo_stick(demo);
            } catch (const std::exception &e) {
                throw std::runtime_error(std::string("demo-ms0: ") + e.what());
            }
            std::cout << "made the demo Memory Stick " << demo << '\n';
            return kExitOk;
        }
        write_program_inspection(std::cout, read_program(inspected));
        return kExitOk;
    } catch (const UsageError &e) {
        // The message is reported against replay's app when replay was parsed, else against run's,
        // which add_failure's errors come from.
        return usage_error(replay->parsed() ? *replay : *run, e.what());
    } catch (const LoadError &e) {
        std::cerr << "handheld: bad module file: " << e.what() << '\n';
        return kExitBadInput;
    } catch (const ScriptError &e) {
        std::cerr << "handheld: " << e.what() << '\n';
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::cerr << "handheld: " << e.what() << '\n';
        return kExitBadInput;
    }
}
