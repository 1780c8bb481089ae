// The X screen as another program sees it: a window found by its title, and the screen's pixels
// read back with XGetImage, for tests of what the window really shows and for the README's
// picture of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xshot {

struct WindowPlace {
    unsigned long id = 0; // the X window
    int x = 0, y = 0;     // its top-left pixel on the screen
    int width = 0, height = 0;
};

// Pixels as 0xRRGGBB, rows top first.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The first mapped window on `display` (":N") whose title contains `title`; nullopt when none
// (or the display does not answer).
std::optional<WindowPlace> find_window(const std::string &display, const std::string &title);

// The screen's pixels in the rectangle (from the root window, as a screen grabber reads them).
// Throws std::runtime_error when the display does not answer or the rectangle is off the screen.
Capture capture_screen(const std::string &display, int x, int y, int width, int height);

} // namespace xshot
