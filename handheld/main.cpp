// The `handheld` command: runs or inspects a module file on the virtual handheld.
#include "handheld/frontends/inspect.h"
#include "handheld/frontends/program_inspect.h"
#include "handheld/frontends/script.h"
#include "handheld/frontends/terminal.h"
#include "handheld/machine.h"
#include "handheld/services/errors.h"

#include <algorithm>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace zelvo;

constexpr const char *kUsage =
    "usage: handheld run MODULE [--ms0 DIR] [--script FILE | --keys TEXT] [--screenshot FILE.png]\n"
    "                           [--screen-text] [--trace] [--stats] [--realtime] [--arg TEXT]...\n"
    "                           [--no-path] [--fail FUNCTION[=CODE]]... [--no-terminal]\n"
    "       handheld inspect MODULE\n"
    "       handheld demo-ms0 DIR\n"
    "MODULE is a module file or an EBOOT.PBP package (its DATA.PSP is run)\n";

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string module;
    RunOptions options;
    std::optional<std::string> script_file;
    std::optional<std::string> keys;
    std::optional<std::string> screenshot;
    bool screen_text = false;
    bool stats = false;
    bool no_terminal = false; // headless even on a terminal
};

std::int32_t parse_code(std::string_view text) {
    int base = 10;
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu)
        throw UsageError("bad error code \"" + std::string(text) + "\" for --fail");
    const auto code = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return negative ? -code : code;
}

Command parse_run(int argc, char **argv) {
    Command c;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--ms0")
            c.options.ms0 = value();
        else if (a == "--script")
            c.script_file = value();
        else if (a == "--keys")
            c.keys = value();
        else if (a == "--screenshot")
            c.screenshot = value();
        else if (a == "--screen-text")
            c.screen_text = true;
        else if (a == "--trace")
            c.options.trace = true;
        else if (a == "--stats")
            c.stats = true;
        else if (a == "--no-terminal")
            c.no_terminal = true;
        else if (a == "--realtime")
            c.options.realtime = true;
        else if (a == "--arg")
            c.options.arguments.push_back(value());
        else if (a == "--no-path")
            c.options.module_path_argument = false;
        else if (a == "--fail") {
            const std::string spec = value();
            const std::size_t eq = spec.find('=');
            const std::string function = spec.substr(0, eq);
            const auto known =
                std::find_if(service_table().begin(), service_table().end(),
                             [&](const ServiceEntry &e) { return e.function == function; });
            if (known == service_table().end())
                throw UsageError("--fail: no system function named \"" + function + "\"");
            std::int32_t code = kernel_error::kDefaultFailure;
            if (eq != std::string::npos)
                code = parse_code(std::string_view(spec).substr(eq + 1));
            if (code >= 0)
                throw UsageError("--fail: the code for " + function + " must be negative");
            c.options.failures[function] = code;
        } else if (a.starts_with("--"))
            throw UsageError("unknown option " + std::string(a));
        else if (c.module.empty())
            c.module = a;
        else
            throw UsageError("more than one module file: " + std::string(a));
    }
    if (c.module.empty())
        throw UsageError("no module file given");
    if (c.script_file && c.keys)
        throw UsageError("--script and --keys cannot be used together");
    return c;
}

int run(const Command &c) {
    const Program program = read_program(c.module); // a module file or an EBOOT.PBP
    std::string source;
    std::filesystem::path base = ".";
    if (c.script_file) {
        std::ifstream in(*c.script_file, std::ios::binary);
        if (!in)
            throw UsageError("cannot read the script " + *c.script_file);
        std::stringstream text;
        text << in.rdbuf();
        source = text.str();
        base = std::filesystem::path(*c.script_file).parent_path();
    } else if (c.keys) {
        source = *c.keys;
    }
    ScriptRunner script(parse_script(source), base, std::cout);

    // With no script and a terminal on both ends, a person is playing: the terminal front-end.
    const bool interactive = !c.script_file && !c.keys && !c.no_terminal &&
                             interactive_terminal(STDIN_FILENO, STDOUT_FILENO);
    RunOptions options = c.options;
    options.realtime = options.realtime || interactive;
    Machine machine(program.module, launch_options(program, options), std::cout);
    for (const std::string &line : machine.unbound_imports())
        std::cerr << "handheld: import not bound: " << line << '\n';
    const RunEnd end =
        interactive ? run_on_terminal(machine, STDIN_FILENO, STDOUT_FILENO) : machine.run(&script);

    if (c.screenshot)
        save_png(machine.screen(), *c.screenshot);
    if (c.screen_text)
        std::cout << machine.screen_text();
    if (c.stats)
        machine.write_stats(std::cout);
    std::cout.flush();
    if (end.status == kExitOk)
        std::cerr << "handheld: " << end.message << '\n';
    else
        std::cerr << "handheld: error: " << end.message << '\n';
    return end.status;
}

} // namespace

int main(int argc, char **argv) {
    try {
        if (argc >= 2 && std::string_view(argv[1]) == "run")
            return run(parse_run(argc, argv));
        if (argc == 3 && std::string_view(argv[1]) == "demo-ms0") {
            make_demo_stick(argv[2]);
            std::cout << "made the demo Memory Stick " << argv[2] << '\n';
            return kExitOk;
        }
        if (argc == 3 && std::string_view(argv[1]) == "inspect") {
            write_program_inspection(std::cout, read_program(argv[2]));
            return kExitOk;
        }
        std::cerr << kUsage;
        return kExitBadInput;
    } catch (const UsageError &e) {
        std::cerr << "handheld: " << e.what() << '\n' << kUsage;
        return kExitBadInput;
    } catch (const LoadError &e) {
        std::cerr << "handheld: bad module file: " << e.what() << '\n';
        return kExitBadInput;
    } catch (const ScriptError &e) {
        std::cerr << "handheld: " << e.what() << '\n';
        return kExitBadInput;
    } catch (const std::exception &e) {
        std::cerr << "handheld: error: " << e.what() << '\n';
        return kExitBadInput;
    }
}
