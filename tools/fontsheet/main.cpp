// fontsheet OUT.png: draws every glyph of the console font on one labelled sheet, for people to
// check the drawings by eye.
#include "console/font.h"
#include "tools/cli/command_line.h"
#include "tools/fontsheet/font_sheet.h"
#include "tools/png/png_writer.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string>

int main(int argc, char **argv) {
    CLI::App app{"Draws every glyph of the console font msx on one labelled sheet.", "fontsheet"};
    app.set_version_flag("--version", "fontsheet 1.0");
    std::string out;
    app.add_option("OUT.png", out, "the PNG file to write (-- before a name that starts with -)")
        ->required();
    if (const std::optional<int> status = zelvo::parse_command_line(app, argc, argv))
        return *status;
    try {
        const fontsheet::Canvas sheet =
            fontsheet::render_font_sheet(std::span<const unsigned char, 2048>(msx), {});
        write_png(out, sheet.width(), sheet.height(), sheet.bytes());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "fontsheet: %s\n", error.what());
        return 1;
    }
    return 0;
}
