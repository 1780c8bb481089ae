/*
 * Finds a window on an X display by part of its title and reads back the screen's pixels in a
 * rectangle. find_window walks the window tree from the root and turns the match's origin into
 * root coordinates; capture_screen reads that rectangle from the root window, so whatever covers
 * the window is captured too. Each call opens its own connection, which DisplayHandle closes when
 * it leaves scope.
 */
#include "tools/xshot/x_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>

namespace xshot {

namespace {

struct DisplayCloser {
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open(const std::string &name) {
    return DisplayHandle(XOpenDisplay(name.c_str()));
}

// Depth first, a window before its children: a window is returned only when its name contains
// `title` and it is viewable, and the children are searched in XQueryTree's order, stopping at the
// first match.
std::optional<Window> search(Display *d, Window w, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        const bool match = std::string(name).find(title) != std::string::npos;
        XFree(name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i)
        found = search(d, children[i], title);
    // The child list is freed only when the query produced one.
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

std::optional<WindowPlace> find_window(const std::string &display, const std::string &title) {
    const DisplayHandle d = open(display);
    if (!d)
        return std::nullopt;
    const Window root = DefaultRootWindow(d.get());
    const std::optional<Window> w = search(d.get(), root, title);
    if (!w)
        return std::nullopt;
    XWindowAttributes a;
    // XTranslateCoordinates maps the window's (0,0) into root coordinates: a window at 10,20
    // inside a frame at 100,50 gives 110,70.
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d.get(), *w, &a) ||
        !XTranslateCoordinates(d.get(), *w, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    return WindowPlace{*w, x, y, a.width, a.height};
}

Capture capture_screen(const std::string &display, int x, int y, int width, int height) {
    const DisplayHandle d = open(display);
    if (!d)
        throw std::runtime_error("the display " + display + " does not answer");
    XImage *image =
        XGetImage(d.get(), DefaultRootWindow(d.get()), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("XGetImage failed: the rectangle is off the screen?");
    Capture capture{width, height, {}};
    capture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The shift is the position of the mask's lowest set bit, and eight bits are taken from there:
    // with red_mask 0xFF0000 the shift is 16, so pixel 0x336699 gives 0x33.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<std::uint32_t>((pixel >> shift) & 0xFF);
    };
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long p = XGetPixel(image, column, row);
            capture.pixels.push_back(channel(p, image->red_mask) << 16 |
                                     channel(p, image->green_mask) << 8 |
                                     channel(p, image->blue_mask));
        }
    // The pixels are already copied into capture, so the image can be freed before returning.
    XDestroyImage(image);
    return capture;
}

} // namespace xshot
