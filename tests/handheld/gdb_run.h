// `handheld run ... --gdb 127.0.0.1:0` as a child with a time limit: the stub binds a port the
// system chooses and says which on standard error, so tests running side by side never meet.
#pragma once

#include "tests/support/child_process.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::test {

// How long a debugged run may take before it is killed: far beyond these runs, even sanitized.
inline constexpr std::chrono::seconds kGdbRunLimit{120};

class GdbRun {
  public:
    // `arguments` follow "handheld run"; the command runs under `wrapper` when one is given
    // ("prlimit", "--nofile=64", "--"). Throws std::runtime_error when no stub comes up.
    GdbRun(const std::vector<std::string> &arguments, std::chrono::seconds limit,
           const std::vector<std::string> &wrapper = {});

    // "127.0.0.1:41234"
    const std::string &address() const { return address_; }
    int port() const { return port_; }
    ChildRun finish() { return child_.finish(); }

  private:
    Child child_;
    std::string address_;
    int port_ = 0;
};

// gdb-multiarch in batch mode with `module`'s symbols, connected to `run`, running `commands`
// from a file it writes in `dir`.
ChildRun run_gdb(const GdbRun &run, const std::string &commands, const std::string &module,
                 const std::filesystem::path &dir);

// Whether some line of `text` holds `parts` in this order.
bool has_line_with(const std::string &text, std::initializer_list<std::string_view> parts);

} // namespace zelvo::test
