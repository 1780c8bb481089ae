// fontsheet OUT.png: draws every glyph of the console font on one labelled sheet, for people to
// check the drawings by eye.
#include "console/font.h"
#include "tools/fontsheet/font_sheet.h"
#include "tools/png/png_writer.h"

#include <cstdio>
#include <exception>
#include <span>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argc > 0 ? argv[0] : "fontsheet");
        return 2;
    }
    try {
        const fontsheet::Canvas sheet =
            fontsheet::render_font_sheet(std::span<const unsigned char, 2048>(msx), {});
        write_png(argv[1], sheet.width(), sheet.height(), sheet.bytes());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fontsheet: %s\n", error.what());
        return 1;
    }
    return 0;
}
