#include "handheld/run_command.h"

#include "handheld/debug/debug_stub.h"
#include "handheld/frontends/script.h"
#include "handheld/frontends/terminal.h"
#include "handheld/frontends/window/driver.h"
#include "handheld/input/recorder.h"
#include "handheld/launch_options.h"
#include "handheld/loader/program.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace zelvo {

std::int32_t parse_failure_code(std::string_view text) {
    const std::string shown(text);
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError("--fail: \"" + shown + "\" is not a number");
    // Wide enough for every 32-bit value and its negation: no overflow below.
    const std::int64_t code =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    if (code >= kLowest && code < 0)
        return static_cast<std::int32_t>(code);
    if (!negative && code >= 0x80000000LL && code <= 0xFFFFFFFFLL)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
    throw UsageError("--fail: the code \"" + shown +
                     "\" must be negative: -1 to -0x80000000, or a 32-bit pattern 0x80000000 "
                     "to 0xFFFFFFFF");
}

namespace {

std::string read_script(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsageError("cannot read the script " + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A duration option as written; none for "none".
std::optional<std::uint64_t> duration_option(std::string_view option, std::string_view text) {
    if (text == "none")
        return std::nullopt;
    try {
        return parse_duration(text);
    } catch (const ScriptError &e) {
        throw UsageError(std::string(option) + ": " + e.what());
    }
}

// The stub's socket, and a word on where to connect; the front-end starts once a client came.
gdb::TcpServer listen_for_gdb(const std::string &address) {
    gdb::ListenAddress where;
    try {
        where = gdb::parse_listen_address(address);
    } catch (const std::invalid_argument &e) {
        throw UsageError(std::string("--gdb: ") + e.what());
    }
    gdb::TcpServer server(where);
    if (!server.loopback())
        std::cerr << "handheld: note: the gdb stub takes clients from other machines too, and a "
                     "client has full control of the module\n";
    std::cerr << "handheld: gdb stub listening on " << server.where()
              << "; the module waits for a client (target remote " << server.where() << ")"
              << std::endl;
    return server;
}

} // namespace

namespace {

enum class Frontend { Window, Terminal, Headless };

// The front-end the command line asks for, the window opened when it is the one: with `auto`,
// a window that cannot open is said in one line on stderr and the next front-end taken.
Frontend choose_frontend(const RunCommand &c, const Program &program,
                         std::optional<WindowDriver> &window) {
    const bool scripted = c.script_file || c.keys;
    const std::string asked = c.no_terminal ? "none" : c.frontend;
    if (scripted && (asked == "window" || asked == "terminal"))
        throw UsageError("a script runs headless; --frontend " + asked +
                         " takes its input from a person");
    if (scripted || asked == "none")
        return Frontend::Headless;
    const bool terminal = interactive_terminal(STDIN_FILENO, STDOUT_FILENO);
    if (asked == "terminal") {
        if (!terminal)
            throw UsageError("--frontend terminal: standard input and output are not a terminal");
        return Frontend::Terminal;
    }
    WindowOptions options;
    options.scale = c.scale;
    options.title = program.module.record.name + " - handheld";
    std::string why;
    if (const std::optional<std::string> none = no_display_named()) {
        why = *none;
    } else {
        try {
            window.emplace(std::move(options));
            return Frontend::Window;
        } catch (const SdlError &e) {
            why = e.what();
        }
    }
    if (asked == "window")
        throw UsageError("--frontend window: " + why);
    std::cerr << "handheld: no window (" << why << "); "
              << (terminal ? "using the terminal" : "running headless") << '\n';
    return terminal ? Frontend::Terminal : Frontend::Headless;
}

// Where the trace and the statistics go: never over a live view.
std::ostream &diagnostics(Frontend frontend, const RunCommand &c, std::ofstream &file) {
    if (c.trace_file) {
        file.open(*c.trace_file, std::ios::binary | std::ios::trunc);
        if (!file)
            throw UsageError("--trace-file: cannot write " + *c.trace_file);
        return file;
    }
    switch (frontend) {
    case Frontend::Window:
        return std::cerr;
    case Frontend::Terminal:
        // The statistics come after the view is gone; a trace would write over it.
        if (c.options.trace && ::isatty(STDERR_FILENO))
            throw UsageError("--trace would write over the terminal's view: add --trace-file FILE, "
                             "or send standard error elsewhere (2>FILE)");
        return c.options.trace ? std::cerr : std::cout;
    case Frontend::Headless:
        break;
    }
    return std::cout;
}

} // namespace

int run_command(const RunCommand &c) {
    const Program program = read_program(c.module); // a module file or an EBOOT.PBP
    std::string source;
    std::filesystem::path base = ".";
    if (c.script_file) {
        source = read_script(*c.script_file);
        base = std::filesystem::path(*c.script_file).parent_path();
    } else if (c.keys) {
        source = *c.keys;
    }
    ScriptRunner script(parse_script(source), base, std::cout);
    std::ofstream record;
    if (c.record) {
        record.open(*c.record, std::ios::binary | std::ios::trunc);
        if (!record)
            throw UsageError("--record: cannot write " + *c.record);
    }

    std::optional<WindowDriver> window;
    const Frontend frontend = choose_frontend(c, program, window);
    std::ofstream trace_file;
    std::ostream &out = diagnostics(frontend, c, trace_file);
    // A person at the controls: paced by the wall clock, no time limit.
    const bool interactive = frontend != Frontend::Headless;
    RunOptions options = c.options;
    options.trace = options.trace || c.trace_file.has_value();
    options.realtime = options.realtime || interactive;
    options.time_limit_us = duration_option(
        "--time-limit",
        c.time_limit.value_or(std::string(interactive ? "none" : kDefaultTimeLimit)));
    if (c.runaway_limit) {
        const std::optional<std::uint64_t> us =
            duration_option("--runaway-limit", *c.runaway_limit);
        options.runaway_limit = std::chrono::milliseconds(
            us ? std::max<std::uint64_t>(*us / 1000, 1) : std::chrono::milliseconds::max().count());
    }
    Machine machine(program.module, launch_options(program, options), out);
    for (const std::string &line : machine.unbound_imports())
        std::cerr << "handheld: import not bound: " << line << '\n';
    // The stub waits for its client as the run starts, the front-end alive meanwhile.
    std::optional<gdb::DebugStub> stub;
    if (c.gdb) {
        stub.emplace(machine, listen_for_gdb(*c.gdb));
        machine.set_debugger(&*stub);
    }

    SessionRecorder recorder;
    SampleObserver *observer = c.record ? &recorder : nullptr;
    RunEnd end;
    switch (frontend) {
    case Frontend::Window:
        window->controller().observe_samples(observer);
        end = machine.run(&*window);
        window.reset(); // the window closes as the run ends
        break;
    case Frontend::Terminal:
        end = run_on_terminal(machine, STDIN_FILENO, STDOUT_FILENO, observer);
        break;
    case Frontend::Headless:
        script.controller().observe_samples(observer);
        end = machine.run(&script);
        break;
    }

    if (c.record) {
        record << recorder.script(machine.system().now, end.status == kExitInterrupted);
        if (!record.flush())
            std::cerr << "handheld: error: cannot write the recording " << *c.record << '\n';
    }
    if (c.screenshot)
        save_png(machine.screen(), *c.screenshot);
    if (c.screen_text)
        std::cout << machine.screen_text();
    if (c.stats)
        machine.write_stats(out);
    std::cout.flush();
    out.flush();
    if (end.status == kExitOk)
        std::cerr << "handheld: " << end.message << '\n';
    else
        std::cerr << "handheld: error: " << end.message << '\n';
    return end.status;
}

} // namespace zelvo
