// Runs a program as a child with a time limit, its output captured: a test of a command that
// could hang fails by itself instead of hanging the suite.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

struct ChildRun {
    std::optional<int> status; // the exit status; none when killed or ended by a signal
    bool timed_out = false;    // killed at the time limit
    std::string out;           // standard output
    std::string err;           // standard error
    std::chrono::duration<double> elapsed{};
};

struct ChildOptions {
    std::chrono::duration<double> limit = std::chrono::seconds(30);
    std::optional<std::filesystem::path> directory; // working folder; the test's own when none
    std::vector<std::string> environment;           // NAME=VALUE, added to the test's own
    std::string input;                              // written to standard input, then closed
};

// Runs argv[0] (found on PATH when it has no '/') with `argv`; throws std::runtime_error when it
// cannot be started. At the limit the child (and its process group) is killed with SIGKILL.
ChildRun run_child(const std::vector<std::string> &argv, const ChildOptions &options = {});

} // namespace zelvo::test
