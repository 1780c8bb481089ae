// xshot DISPLAY TITLE OUT.png: the window whose title contains TITLE, as the X screen shows it,
// written as a PNG (the README's picture of the window is taken so).
#include "tools/cli/command_line.h"
#include "tools/png/png_writer.h"
#include "tools/xshot/x_capture.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    CLI::App app{"Writes a window of an X display, as the screen shows it, as a PNG.", "xshot"};
    app.set_version_flag("--version", "xshot 1.0");
    std::string display, title, out;
    app.add_option("DISPLAY", display, "the X display, :N")->required();
    app.add_option("TITLE", title, "a part of the window's title")->required();
    app.add_option("OUT.png", out, "the PNG file to write")->required();
    // A status from the command-line parse ends the program before any display is opened.
    if (const std::optional<int> status = zelvo::parse_command_line(app, argc, argv))
        return *status;
    try {
        // The window's place is read once, over its own connection; if the window moves before
        // capture_screen runs, the old rectangle is captured.
        const auto place = xshot::find_window(display, title);
        if (!place) {
            std::fprintf(stderr, "xshot: no window titled \"%s\" on %s\n", title.c_str(),
                         display.c_str());
            return 1;
        }
        const xshot::Capture c =
            xshot::capture_screen(display, place->x, place->y, place->width, place->height);
        // Each 0xRRGGBB pixel becomes three bytes in row order: 0x336699 gives 0x33, 0x66, 0x99,
        // since each cast keeps only the low eight bits of the shifted value.
        std::vector<std::uint8_t> rgb;
        rgb.reserve(c.pixels.size() * 3);
        for (const std::uint32_t p : c.pixels) {
            rgb.push_back(static_cast<std::uint8_t>(p >> 16));
            rgb.push_back(static_cast<std::uint8_t>(p >> 8));
            rgb.push_back(static_cast<std::uint8_t>(p));
        }
        write_png(out, c.width, c.height, rgb);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xshot: %s\n", e.what());
        return 1;
    }
    return 0;
}
