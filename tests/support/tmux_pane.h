// A real terminal for tests: a tmux server of the test's own with one pane running one command,
// keys sent in and the screen captured as text.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zelvo::test {

// How long a test waits for something to show: a loaded machine with sanitizers is slow.
inline constexpr auto kPatience = std::chrono::seconds(60);

class Pane {
  public:
    // A `columns` x `rows` pane running `command` (a /bin/sh command line).
    Pane(const std::string &name, int columns, int rows, const std::string &command);
    ~Pane();
    Pane(const Pane &) = delete;
    Pane &operator=(const Pane &) = delete;

    // tmux send-keys arguments: "x", "Enter", "C-c", ...
    void send(const std::string &keys);
    // The pane's screen as text, a line per row.
    std::string capture() const;

  private:
    int tmux(const std::string &arguments) const;
    std::string socket_;
};

// Waits (up to `patience`) for `ready`; false when it never came.
bool eventually(const std::function<bool()> &ready,
                std::chrono::steady_clock::duration patience = kPatience);

} // namespace zelvo::test
