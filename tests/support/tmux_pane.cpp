/*
 * Drives a tmux server private to one test by running the tmux command through /bin/sh for every
 * action, each time naming the server's socket with -L. The constructor starts a detached session
 * "main" running the command, send and capture act on that session, and the destructor kills the
 * whole server. eventually polls a condition until it holds or time runs out.
 */
#include "tests/support/tmux_pane.h"

#include "tests/support/scratch.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace zelvo::test {

Pane::Pane(const std::string &name, int columns, int rows, const std::string &command)
    : socket_("zelvo_test_" + name + "_" + std::to_string(::getpid())) {
    // -f /dev/null keeps any user tmux configuration out, so the pane's size and behaviour are the
    // same everywhere.
    tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " " + shell_quoted(command));
}

Pane::~Pane() {
    tmux("kill-server");
}

void Pane::send(const std::string &keys) {
    tmux("send-keys -t main " + keys);
}

std::string Pane::capture() const {
    const std::string command =
        "env -u TMUX tmux -L " + socket_ + " capture-pane -p -t main 2>/dev/null";
    std::string text;
    if (FILE *out = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        ::pclose(out);
    }
    return text;
}

int Pane::tmux(const std::string &arguments) const {
    // env -u TMUX lets this work even when the tests themselves run inside tmux; the result is
    // system()'s raw status.
    return std::system(
        ("env -u TMUX tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
}

bool eventually(const std::function<bool()> &ready, std::chrono::steady_clock::duration patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
        // The deadline is checked only after a failed try, so ready is called at least once even
        // with zero patience, then again every 100 ms.
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace zelvo::test
