/*
 * Starts a program with fork and execvpe in a process group of its own, its standard input, output
 * and error on three pipes, and drives it by polling those pipes. pump() appends what arrives on
 * output and error to run_ and feeds input_ to the child a chunk at a time, closing each
 * descriptor once its stream ends. wait_for_error() and finish() both loop on pump() against the
 * deadline fixed at start; finish() then reaps the child and records how it ended. The destructor
 * kills and reaps a child that finish() never reaped.
 */
#include "tests/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, which the child gets a copy of with options.environment appended after
// it.
extern char **environ;

namespace zelvo::test {

namespace {

// Resetting to -1 lets a second call do nothing and makes poll() skip this descriptor, since poll
// ignores negative ones.
void close_fd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Both ends of a pipe, closed when dropped unless taken.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // O_CLOEXEC keeps these ends out of exec'd programs; dup2 in the child makes 0, 1 and 2
        // without the flag, so only those survive the exec.
        if (::pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        close_fd(fd[0]);
        close_fd(fd[1]);
    }
    // Hands this end to the caller, so the destructor no longer closes it.
    int take(int i) {
        const int taken = fd[i];
        fd[i] = -1;
        return taken;
    }
};

} // namespace

Child::Child(const std::vector<std::string> &argv, const ChildOptions &options)
    : input_(options.input) {
    if (argv.empty())
        throw std::runtime_error("run_child: no program");
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), options.environment.begin(), options.environment.end());
    std::vector<char *> env;
    for (std::string &e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    // A child that stops reading its input must not end the test by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // When these go out of scope the parent's copies of the child's ends close, so reads on out_
    // and err_ see end of file once the child and its descendants exit.
    Pipe in, out, err;
    start_ = Clock::now();
    deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(options.limit);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // setpgid puts the child in its own group so kill(-pid_) also reaches what it starts; 126
    // marks a failed chdir and 127 a failed exec.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(in.fd[0], 0);
        ::dup2(out.fd[1], 1);
        ::dup2(err.fd[1], 2);
        if (options.directory && ::chdir(options.directory->c_str()) != 0)
            ::_exit(126);
        ::execvpe(args[0], args.data(), env.data());
        ::_exit(127);
    }
    in_ = in.take(1);
    out_ = out.take(0);
    err_ = err.take(0);
    // With no input the child's standard input is closed at once and reads end of file.
    if (input_.empty())
        close_fd(in_);
}

Child::~Child() {
    // Kills the group and the child, then reaps it, retrying waitpid when a signal interrupts it,
    // so no zombie is left.
    if (!ended_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

bool Child::pump(Clock::time_point until) {
    if (out_ < 0 && err_ < 0)
        return false;
    // The time left may be negative; clamping to 0..100 ms makes each pump return within 100 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(until, deadline_) - Clock::now());
    pollfd p[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
    if (::poll(p, 3, static_cast<int>(std::clamp<long long>(left.count(), 0, 100))) < 0 &&
        errno != EINTR)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[65536];
        // n == 0 is end of file; any error other than EINTR also closes that stream.
        const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n > 0)
            (i == 0 ? run_.out : run_.err).append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            close_fd(i == 0 ? out_ : err_);
    }
    if (p[2].fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
        // Writes may be partial, so written_ tracks progress; a failed write (EPIPE, as SIGPIPE is
        // ignored) closes input.
        const ssize_t n = ::write(in_, input_.data() + written_, input_.size() - written_);
        if (n > 0)
            written_ += static_cast<std::size_t>(n);
        if (n < 0 || written_ == input_.size())
            close_fd(in_);
    }
    // False once both output streams are closed, even while input is still open.
    return out_ >= 0 || err_ >= 0;
}

bool Child::wait_for_error(std::string_view text, std::chrono::duration<double> wait) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    while (run_.err.find(text) == std::string::npos) {
        const Clock::time_point now = Clock::now();
        if (now >= until || now >= deadline_ || !pump(until))
            break;
    }
    return run_.err.find(text) != std::string::npos;
}

ChildRun Child::finish() {
    while (!ended_) {
        if (Clock::now() >= deadline_) {
            run_.timed_out = true;
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            break;
        }
        // pump() returns false only when both output streams are closed, after which waitpid below
        // blocks until the child exits.
        if (!pump(deadline_))
            break;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    run_.elapsed = Clock::now() - start_;
    // status stays empty after a timeout or when a signal ended the child.
    if (!run_.timed_out && WIFEXITED(raw))
        run_.status = WEXITSTATUS(raw);
    return run_;
}

ChildRun run_child(const std::vector<std::string> &argv, const ChildOptions &options) {
    return Child(argv, options).finish();
}

} // namespace zelvo::test
