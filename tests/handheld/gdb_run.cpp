/*
 * Starts the handheld binary with a gdb stub on the loopback address and port 0, optionally under
 * a wrapper command. The constructor waits until stderr says the module waits for a client, then
 * reads the stub's address from stderr. run_gdb writes a gdb script that connects to that address,
 * adds the caller's commands and runs gdb-multiarch in batch mode against the module for its
 * symbols. has_line_with then searches gdb's output for lines that hold given parts in order.
 */
#include "tests/handheld/gdb_run.h"

#include "tests/support/handheld_binary.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelvo::test {

namespace {

// The stub's address follows this text on stderr and runs up to the next ';'.
constexpr std::string_view kListening = "gdb stub listening on ";

std::vector<std::string> command(const std::vector<std::string> &wrapper,
                                 const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {handheld_binary(), "run"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Port 0 leaves the choice of port open, so the port actually used is read back from stderr.
    argv.insert(argv.end(), {"--gdb", "127.0.0.1:0"});
    return argv;
}

ChildOptions within(std::chrono::seconds limit) {
    ChildOptions options;
    options.limit = limit;
    return options;
}

} // namespace

GdbRun::GdbRun(const std::vector<std::string> &arguments, std::chrono::seconds limit,
               const std::vector<std::string> &wrapper)
    : child_(command(wrapper, arguments), within(limit)) {
    // Allows 30 seconds for the stub to come up; on failure the exception carries everything the
    // child wrote to stderr.
    if (!child_.wait_for_error("the module waits for a client", std::chrono::seconds(30)) ||
        child_.err().find(kListening) == std::string::npos)
        throw std::runtime_error("no gdb stub came up: " + child_.err());
    const std::size_t at = child_.err().find(kListening) + kListening.size();
    address_ = child_.err().substr(at, child_.err().find(';', at) - at);
    port_ = std::stoi(address_.substr(address_.rfind(':') + 1));
}

ChildRun run_gdb(const GdbRun &run, const std::string &commands, const std::string &module,
                 const std::filesystem::path &dir) {
    const std::filesystem::path file = dir / "session.gdb";
    // With pagination and confirmation off, batch gdb never stops at a prompt. The connection
    // comes first, so every caller command runs against the stub.
    std::ofstream(file) << "set pagination off\nset confirm off\ntarget remote " << run.address()
                        << "\n"
                        << commands;
    ChildOptions options;
    options.limit = kGdbRunLimit;
    // -nx skips gdb's init files; -batch makes it exit once the script ends.
    return run_child({"gdb-multiarch", "-batch", "-nx", "-x", file.string(), module}, options);
}

// Each part must occur after the end of the previous one on the same line. For example, {"#0 ",
// "show_message"} matches "#0  0x... in show_message ()" but would not match if the two parts were
// reversed.
bool has_line_with(const std::string &text, std::initializer_list<std::string_view> parts) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        bool all = true;
        for (const std::string_view part : parts) {
            at = line.find(part, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += part.size();
        }
        if (all)
            return true;
    }
    return false;
}

} // namespace zelvo::test
