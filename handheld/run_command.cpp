#include "handheld/run_command.h"

#include "handheld/debug/debug_stub.h"
#include "handheld/frontends/script.h"
#include "handheld/frontends/terminal.h"
#include "handheld/frontends/window/window_module.h"
#include "handheld/input/recorder.h"
#include "handheld/launch_options.h"
#include "handheld/loader/file_bytes.h"
#include "handheld/loader/program.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <limits>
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

std::optional<std::uint64_t> duration_option(std::string_view option, std::string_view text) {
    try {
        return parse_limit(text);
    } catch (const ScriptError &e) {
        throw UsageError(std::string(option) + ": " + e.what());
    }
}

GivenDuration given_duration(std::string_view option, const std::optional<std::string> &text) {
    if (!text)
        return std::nullopt;
    return GivenDuration(std::in_place, duration_option(option, *text));
}

namespace {

// A script is text: a NUL byte says it is something else (or a device such as /dev/zero).
void check_text(const std::string &file, std::span<const std::uint8_t> bytes) {
    const auto nul = std::find(bytes.begin(), bytes.end(), 0);
    if (nul != bytes.end())
        throw LoadError(file + " is not a script: a NUL byte at offset " +
                        std::to_string(nul - bytes.begin()));
}

std::string read_script(const std::string &file) {
    try {
        const std::vector<std::uint8_t> bytes =
            read_file_bytes(file, "the script ", kScriptLimit,
                            [&file](std::span<const std::uint8_t> head,
                                    std::optional<std::uint64_t>) { check_text(file, head); });
        check_text(file, bytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const LoadError &e) {
        // The command line was right; the file is not: said in one line, without the options.
        throw std::runtime_error(std::string("--script: ") + e.what());
    }
}

// A file the run writes at its end, checked before it starts: its folder exists and takes files.
void check_writable(std::string_view option, const std::filesystem::path &file) {
    namespace fs = std::filesystem;
    const std::string cannot = std::string(option) + ": cannot write " + file.string() + ": ";
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code error;
    if (fs::is_directory(file, error))
        throw UsageError(cannot + "it is a folder");
    if (!fs::is_directory(folder, error))
        throw UsageError(cannot + "there is no folder " + folder.string());
    if (::access(folder.c_str(), W_OK) != 0)
        throw UsageError(cannot + std::strerror(errno));
}

// A file the run writes as it goes, opened before it starts.
void open_for_writing(std::ofstream &out, std::string_view option,
                      const std::filesystem::path &file) {
    check_writable(option, file);
    out.open(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw UsageError(std::string(option) + ": cannot write " + file.string() + ": " +
                         std::strerror(errno));
}

// The Memory Stick folder exists and opens: a person who has none yet is told how to make one.
void check_stick_folder(const std::filesystem::path &folder) {
    const std::string named = "--ms0: " + folder.string();
    std::error_code error;
    if (std::filesystem::symlink_status(folder, error).type() ==
        std::filesystem::file_type::not_found)
        throw std::runtime_error("--ms0: there is no folder " + folder.string() +
                                 ": make one with: handheld demo-ms0 " + folder.string());
    if (!std::filesystem::is_directory(folder, error))
        throw std::runtime_error(named + " is not a folder");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(named + " cannot be opened: " + std::strerror(errno));
    ::close(fd);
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

enum class Frontend { Window, Terminal, Headless };

struct Choice {
    Frontend frontend = Frontend::Headless;
    std::unique_ptr<WindowFrontEnd> window; // open when the window is the front-end
    // A headless run with no script: why nobody gives it input.
    std::optional<std::string> no_input;
};

// The front-end the command line asks for, the window opened when it is the one: with `auto`,
// a window that cannot open is said in one line on stderr and the next front-end taken. The
// window's module is loaded only here, when a window may open.
Choice choose_frontend(const RunCommand &c, const Program &program) {
    const bool scripted = c.script_file || c.keys;
    const std::string asked = c.no_terminal ? "none" : c.frontend;
    if (scripted && (asked == "window" || asked == "terminal"))
        throw UsageError("a script runs headless; --frontend " + asked +
                         " takes its input from a person");
    if (scripted)
        return {};
    if (asked == "none")
        return {Frontend::Headless, nullptr, "a run with --frontend none plays only a script"};
    const bool terminal = interactive_terminal(STDIN_FILENO, STDOUT_FILENO);
    if (asked == "terminal") {
        if (!terminal)
            throw UsageError("--frontend terminal: standard input and output are not a terminal");
        return {Frontend::Terminal, nullptr, std::nullopt};
    }
    WindowOptions options;
    options.scale = c.scale;
    options.title = program.module.record.name + " - handheld";
    std::string why;
    if (const std::optional<std::string> none = no_display_named()) {
        why = *none;
    } else {
        try {
            return {Frontend::Window, open_window(options), std::nullopt};
        } catch (const WindowUnavailable &e) {
            why = e.what();
        }
    }
    if (asked == "window")
        throw UsageError("--frontend window: " + why);
    std::cerr << "handheld: no window (" << why << "); "
              << (terminal ? "using the terminal" : "running headless") << '\n';
    if (terminal)
        return {Frontend::Terminal, nullptr, std::nullopt};
    return {Frontend::Headless, nullptr,
            "with neither a window nor a terminal (standard input and output are not one) only "
            "a script plays"};
}

// Where the trace and the statistics go: never over a live view.
std::ostream &diagnostics(Frontend frontend, const RunCommand &c, std::ofstream &file) {
    if (c.trace_file)
        return file;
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
    check_stick_folder(c.options.ms0);
    std::string source;
    std::filesystem::path base = ".";
    if (c.script_file) {
        source = read_script(*c.script_file);
        base = std::filesystem::path(*c.script_file).parent_path();
    } else if (c.keys) {
        source = *c.keys;
    }
    Script parsed(std::move(source));
    const std::uint64_t length = parsed.length();
    ScriptRunner script(std::move(parsed), base, std::cout);
    // What can be found wrong before anything opens is said now.
    const GivenDuration time_limit = given_duration("--time-limit", c.time_limit);
    const GivenDuration runaway_limit = given_duration("--runaway-limit", c.runaway_limit);
    std::ofstream record;
    if (c.record)
        open_for_writing(record, "--record", *c.record);
    if (c.screenshot)
        check_writable("--screenshot", *c.screenshot);
    // Unbuffered, so that each trace line is one write and `tail -f` follows the run.
    std::ofstream trace_file;
    if (c.trace_file) {
        trace_file.rdbuf()->pubsetbuf(nullptr, 0);
        open_for_writing(trace_file, "--trace-file", *c.trace_file);
    }

    Choice choice = choose_frontend(c, program);
    const Frontend frontend = choice.frontend;
    std::unique_ptr<WindowFrontEnd> &window = choice.window;
    if (choice.no_input) {
        const std::string why = "nothing to play: the module waits for the controller, and " +
                                *choice.no_input + " (--script FILE or --keys TEXT)";
        script.set_no_input({kExitBadInput, why, EndCause::InputRanOut});
    }
    std::ostream &out = diagnostics(frontend, c, trace_file);
    // A person at the controls: paced by the wall clock, no time limit.
    const bool interactive = frontend != Frontend::Headless;
    RunOptions options = c.options;
    options.trace = options.trace || c.trace_file.has_value();
    options.realtime = options.realtime || interactive;
    const std::uint64_t past_script = *duration_option("--time-limit", kDefaultTimeLimit);
    options.time_limit_us = time_limit.value_or(
        interactive
            ? std::nullopt
            : std::optional(length > UINT64_MAX - past_script ? UINT64_MAX : length + past_script));
    if (runaway_limit)
        options.runaway_limit = zelvo::runaway_limit(*runaway_limit);
    Machine machine(program.module, launch_options(program, options), out,
                    [kind = c.cpu](GuestMemory &memory) { return make_cpu_of(kind, memory); });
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
        end = machine.run(window.get());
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

    bool recorded = true;
    if (c.record) {
        errno = 0;
        record << recorder.script(machine.system().now,
                                  end.cause == EndCause::Outside ? std::optional(end.status)
                                                                 : std::nullopt,
                                  end.cause == EndCause::InputRanOut);
        if (!record.flush()) {
            recorded = false;
            std::cerr << "handheld: --record: cannot write " << *c.record
                      << (errno != 0 ? std::string(": ") + std::strerror(errno) : "") << '\n';
        }
    }
    if (c.screenshot)
        save_png(machine.screen(), *c.screenshot);
    if (c.screen_text)
        std::cout << machine.screen_text();
    if (c.stats)
        machine.write_stats(out);
    std::cout.flush();
    out.flush();
    std::cerr << "handheld: " << end.message << '\n';
    // A run that ended well but whose recording was lost has failed at what it was asked.
    return !recorded && end.status == kExitOk ? kExitBadInput : end.status;
}

} // namespace zelvo
