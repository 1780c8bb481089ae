// xshot DISPLAY TITLE OUT.png: the window whose title contains TITLE, as the X screen shows it,
// written as a PNG (the README's picture of the window is taken so).
#include "tools/png/png_writer.h"
#include "tools/xshot/x_capture.h"

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: xshot DISPLAY TITLE OUT.png\n");
        return 1;
    }
    try {
        const auto place = xshot::find_window(argv[1], argv[2]);
        if (!place) {
            std::fprintf(stderr, "xshot: no window titled \"%s\" on %s\n", argv[2], argv[1]);
            return 1;
        }
        const xshot::Capture c =
            xshot::capture_screen(argv[1], place->x, place->y, place->width, place->height);
        std::vector<std::uint8_t> rgb;
        rgb.reserve(c.pixels.size() * 3);
        for (const std::uint32_t p : c.pixels) {
            rgb.push_back(static_cast<std::uint8_t>(p >> 16));
            rgb.push_back(static_cast<std::uint8_t>(p >> 8));
            rgb.push_back(static_cast<std::uint8_t>(p));
        }
        write_png(argv[3], c.width, c.height, rgb);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xshot: %s\n", e.what());
        return 1;
    }
    return 0;
}
