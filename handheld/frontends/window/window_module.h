// The window front-end as the command sees it: a module (handheld-window.so, beside the command)
// loaded only when a window may open, so that a run without one maps no SDL or X library at all.
// Nothing here needs SDL: the module brings it.
#pragma once

#include "handheld/input/controller.h"
#include "handheld/machine.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelvo {

struct WindowOptions {
    int scale = 2;                  // the screen's first scale, if the desktop has room for it
    std::string title = "handheld"; // the window's title
    std::filesystem::path screenshots = "."; // where F12 writes
};

// Why no window can open: no display answers, SDL's video does not start, the module cannot load.
class WindowUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A window playing the machine.
class WindowFrontEnd : public Driver {
  public:
    // The controller the keys and pads move, for a recorder to watch.
    virtual Controller &controller() = 0;
};

// Whether the environment variable (DISPLAY, WAYLAND_DISPLAY) names a display.
bool display_named(const char *variable);

// Why no window can be shown here when neither DISPLAY nor WAYLAND_DISPLAY names a display;
// nullopt when one does (whether it answers is for the window to find out).
std::optional<std::string> no_display_named();

// Loads the module (once) and opens the window; throws WindowUnavailable.
std::unique_ptr<WindowFrontEnd> open_window(const WindowOptions &options);

// The module's entry point, by this name: opens a window (a WindowDriver) or throws
// WindowUnavailable.
inline constexpr const char *kOpenWindowEntry = "zelvo_open_window";
using OpenWindowEntry = WindowFrontEnd *(*)(const WindowOptions *options);

} // namespace zelvo
