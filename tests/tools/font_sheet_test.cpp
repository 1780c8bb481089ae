// The font sheet puts every glyph, bit for bit, into its own grid cell.
#include "tools/fontsheet/font_sheet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using fontsheet::Canvas;
using fontsheet::Rgb;
using fontsheet::SheetColours;
using fontsheet::SheetLayout;

// A font in which each glyph is different and uses all its bits at least somewhere, so a
// mirrored bit order, a swapped row or a glyph in the wrong cell all change the picture.
std::array<unsigned char, 2048> scrambled_font() {
    std::array<unsigned char, 2048> font{};
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<unsigned char>((i * 73 + (i >> 3) * 29 + 1) & 0xFF);
    return font;
}

// Colours all different, so every pixel says which part of the sheet it belongs to.
const SheetColours colours{{1, 2, 3}, {10, 20, 30}, {0, 0, 0}, {250, 251, 252}, {200, 100, 50}};

TEST(FontSheet, EveryGlyphPixelIsOneEnlargedFontBit) {
    const auto font = scrambled_font();
    const Canvas sheet = fontsheet::render_font_sheet(font, colours);
    ASSERT_EQ(sheet.width(), SheetLayout::width);
    ASSERT_EQ(sheet.height(), SheetLayout::height);
    constexpr int scale = SheetLayout::glyph_scale;

    int mismatches = 0;
    for (int code = 0; code < 256 && mismatches < 10; ++code)
        for (int y = 0; y < 8 * scale; ++y)
            for (int x = 0; x < 8 * scale; ++x) {
                const bool set =
                    (font[static_cast<std::size_t>(code * 8 + y / scale)] >> (7 - x / scale)) & 1;
                const Rgb got =
                    sheet.at(SheetLayout::glyph_x(code) + x, SheetLayout::glyph_y(code) + y);
                if (got != (set ? colours.ink : colours.cell_back)) {
                    ADD_FAILURE() << "glyph 0x" << std::hex << code << std::dec << " pixel (" << x
                                  << ", " << y << ")";
                    ++mismatches;
                }
            }
}

TEST(FontSheet, CellsAreSeparatedByGridLines) {
    const auto font = scrambled_font();
    const Canvas sheet = fontsheet::render_font_sheet(font, colours);
    // The line just left of and just above each cell, and the closing lines on the far sides.
    for (int i = 0; i < 16; ++i) {
        const int line_x = SheetLayout::glyph_x(i) - 1;
        const int line_y = SheetLayout::glyph_y(i * 16) - 1;
        for (int along = SheetLayout::grid_top;
             along < SheetLayout::grid_top + SheetLayout::grid_size; ++along)
            ASSERT_EQ(sheet.at(line_x, along), colours.grid)
                << "column line " << i << " at y " << along;
        for (int along = SheetLayout::grid_left;
             along < SheetLayout::grid_left + SheetLayout::grid_size; ++along)
            ASSERT_EQ(sheet.at(along, line_y), colours.grid)
                << "row line " << i << " at x " << along;
    }
    const int last = SheetLayout::grid_left + SheetLayout::grid_size - 1;
    EXPECT_EQ(sheet.at(last, SheetLayout::glyph_y(0)), colours.grid);
    EXPECT_EQ(sheet.at(SheetLayout::glyph_x(0), SheetLayout::grid_top + SheetLayout::grid_size - 1),
              colours.grid);
}

// The labels are drawn with the font itself: a label area holds label-coloured pixels exactly
// when the label's glyphs have set bits, so a blank font leaves the margins empty.
TEST(FontSheet, LabelsAreDrawnWithTheFontInTheMargins) {
    const std::array<unsigned char, 2048> blank{};
    const Canvas empty = fontsheet::render_font_sheet(blank, colours);
    const Canvas labelled = fontsheet::render_font_sheet(scrambled_font(), colours);
    int label_pixels_in_blank = 0, label_pixels_in_left = 0, label_pixels_in_top = 0;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x) {
            label_pixels_in_blank += empty.at(x, y) == colours.label;
            if (labelled.at(x, y) == colours.label) {
                EXPECT_TRUE(x < SheetLayout::grid_left || y < SheetLayout::grid_top)
                    << "label pixel inside the grid at (" << x << ", " << y << ")";
                label_pixels_in_left += x < SheetLayout::grid_left;
                label_pixels_in_top += y < SheetLayout::grid_top;
            }
        }
    EXPECT_EQ(label_pixels_in_blank, 0);
    EXPECT_GT(label_pixels_in_left, 0);
    EXPECT_GT(label_pixels_in_top, 0);
}

TEST(Canvas, FillIsClippedToTheCanvas) {
    Canvas canvas(4, 3, {0, 0, 0});
    canvas.fill(-2, 1, 4, 10, {9, 8, 7});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(canvas.at(x, y), (x < 2 && y >= 1 ? Rgb{9, 8, 7} : Rgb{0, 0, 0}))
                << x << ", " << y;
    EXPECT_THROW(canvas.at(4, 0), std::out_of_range);
    EXPECT_THROW(Canvas(0, 1, {}), std::invalid_argument);
}

} // namespace
