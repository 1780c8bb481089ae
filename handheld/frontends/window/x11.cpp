#include "handheld/frontends/window/x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace zelvo {

namespace {

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// The window a property of `owner` names, if it has it.
std::optional<Window> window_property(Display *display, Window owner, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, owner, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) != Success)
        return std::nullopt;
    std::optional<Window> found;
    if (type == XA_WINDOW && format == 32 && count == 1 && data != nullptr)
        found = *reinterpret_cast<Window *>(data);
    if (data != nullptr)
        XFree(data);
    return found;
}

int ignore_error(Display *, XErrorEvent *) {
    return 0;
}

} // namespace

std::optional<std::string> x_display_unreachable() {
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (display)
        return std::nullopt;
    const char *name = std::getenv("DISPLAY");
    return "cannot open display " + std::string(name != nullptr ? name : "");
}

bool x_window_manager_runs(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display *display = info.info.x11.display;
    // The manager names a window of its own on the root window, and names it again on that
    // window: a stale name left by one that has gone does not count.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    const std::optional<Window> manager =
        window_property(display, DefaultRootWindow(display), check);
    if (!manager)
        return false;
    // Asking a window that has gone is an X error, which Xlib's own handler would end the process
    // for: here it only means that there is no manager.
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignore_error);
    const std::optional<Window> again = window_property(display, *manager, check);
    XSync(display, False);
    XSetErrorHandler(previous);
    return again == manager;
}

} // namespace zelvo
