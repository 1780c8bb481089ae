/*
 * Starts Xvfb as a child process and learns which display it chose through a pipe: -displayfd
 * makes Xvfb pick a free display number and write it, ending with a newline, to the given
 * descriptor. The constructor waits up to 30 seconds for that line, and kills and reaps the child
 * when it does not come; the destructor stops the server with SIGTERM and waits for it. xdotool
 * runs as its own child with DISPLAY naming this server.
 */
#include "tests/support/xvfb.h"

#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::test {

VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end's number goes on Xvfb's command line; the descriptor survives exec because
    // pipe() sets no close-on-exec flag.
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        // The child's standard streams go to /dev/null so Xvfb's messages stay out of the test's
        // output, and setpgid gives it a process group of its own.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setpgid(0, 0);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                 "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    // The parent has closed its copy of the write end, so if Xvfb dies before writing, read
    // returns 0 and the loop stops at once instead of waiting out the deadline.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        // The time left is recomputed each turn, so several partial reads share one 30-second
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // No newline means a timeout, an early exit or a read error; killing and reaping the child
    // leaves no stray server or zombie behind.
    if (number.find('\n') == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    // The digits before the newline get a leading colon: Xvfb writing "99\n" gives ":99".
    name_ = number.substr(0, number.find('\n')).insert(0, 1, ':');
}

VirtualDisplay::~VirtualDisplay() {
    // Waiting after SIGTERM reaps the child, so the server is gone when the object is.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool VirtualDisplay::xdotool(const std::vector<std::string> &arguments) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // DISPLAY in the child's environment points xdotool at this server; run_child gets a 30-second
    // limit.
    options.environment = {environment()};
    options.limit = std::chrono::seconds(30);
    const ChildRun run = run_child(argv, options);
    // Only a zero status counts as success.
    return run.status == 0;
}

} // namespace zelvo::test
