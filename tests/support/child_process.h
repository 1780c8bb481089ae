// Runs a program as a child with a time limit, its output captured: a test of a command that
// could hang fails by itself instead of hanging the suite.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A child started and left running, its output read as it comes, so that a test can wait for it
// to say something (the port it listens on) and talk to it meanwhile. At its limit, or when
// dropped before it ended, the child (and its process group) is killed with SIGKILL.
class Child {
  public:
    // Runs argv[0] (found on PATH when it has no '/') with `argv`; throws std::runtime_error when
    // it cannot be started.
    Child(const std::vector<std::string> &argv, const ChildOptions &options = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Reads its output until its standard error holds `text`, it closes its output, or `wait`
    // or its limit has passed; whether the text came.
    bool wait_for_error(std::string_view text, std::chrono::duration<double> wait);
    // What it wrote to standard error so far.
    const std::string &err() const { return run_.err; }
    // Reads its output until it ends (or is killed at its limit); how it ended.
    ChildRun finish();

  private:
    using Clock = std::chrono::steady_clock;
    // One look at its pipes, waiting at most until `until`; false once its output is closed.
    bool pump(Clock::time_point until);

    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string input_;
    std::size_t written_ = 0;
    Clock::time_point start_;
    Clock::time_point deadline_;
    ChildRun run_;
    bool ended_ = false;
};

// Runs a child to its end: Child(argv, options).finish().
ChildRun run_child(const std::vector<std::string> &argv, const ChildOptions &options = {});

} // namespace zelvo::test
