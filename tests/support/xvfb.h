// A virtual X server of a test's own: Xvfb on a display number it picks itself (-displayfd), so
// tests can run in parallel and where no display exists; stopped when the object goes.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace zelvo::test {

class VirtualDisplay {
  public:
    // Throws std::runtime_error when Xvfb cannot start.
    explicit VirtualDisplay(int width = 1920, int height = 1080);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // ":N", as DISPLAY names it.
    const std::string &name() const { return name_; }
    // DISPLAY=:N, for a child's environment.
    std::string environment() const { return "DISPLAY=" + name_; }

    // Runs xdotool with `arguments` on this display (real X events, as a person's keys give);
    // true when it succeeded.
    bool xdotool(const std::vector<std::string> &arguments) const;

  private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace zelvo::test
