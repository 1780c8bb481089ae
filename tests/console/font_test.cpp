// The font `msx` as the console draws it: the glyphs with fixed bitmaps and the shape rules that
// every glyph follows.
#include "console/font.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

using Rows = std::array<std::uint8_t, 8>;

// Glyph `code` is the 8 bytes starting at msx[code * 8], one byte for each row from the top.
Rows glyph(int code) {
    Rows rows{};
    for (int k = 0; k < 8; ++k)
        rows[static_cast<std::size_t>(k)] = msx[code * 8 + k];
    return rows;
}

// The format "0x%02X" gives at most four characters for codes 0-0xFF, so 8 bytes leave room for
// the terminator.
std::string hex(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

bool is_blank(int code) {
    for (std::uint8_t row : glyph(code))
        if (row != 0x00)
            return false;
    return true;
}

bool is_full(int code) {
    for (std::uint8_t row : glyph(code))
        if (row != 0xFF)
            return false;
    return true;
}

// Column 0 is the byte's top bit: in 'A' (0x41), row 0 is 0x20, which sets only column 2.
bool pixel(int code, int row, int column) {
    return (msx[code * 8 + row] >> (7 - column)) & 1;
}

// ---- glyphs whose bitmaps are fixed ----

struct FixedGlyph {
    int code;
    const char *name;
    Rows rows;
};

// Google Test uses this overload to print the parameter in failure output, so only the code is
// shown and not the whole array.
void PrintTo(const FixedGlyph &fixed, std::ostream *out) {
    *out << hex(fixed.code);
}

class FixedGlyphTest : public testing::TestWithParam<FixedGlyph> {};

TEST_P(FixedGlyphTest, HasExactlyItsBitmap) {
    const FixedGlyph &fixed = GetParam();
    const Rows actual = glyph(fixed.code);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(actual[k], fixed.rows[k])
            << hex(fixed.code) << " (" << fixed.name << ") row " << k;
}

// The name generator turns each code into the test's name, such as 0x41. The three blank entries
// also pin down the exact set that OnlyTheThreeBlankCodesAreBlank requires.
INSTANTIATE_TEST_SUITE_P(
    Font, FixedGlyphTest,
    testing::Values(
        FixedGlyph{0x00, "blank", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        FixedGlyph{0x20, "space", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        FixedGlyph{0xFF, "blank", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        FixedGlyph{0xDB, "full block", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        FixedGlyph{0xDC, "lower half block", {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        FixedGlyph{0x30, "slashed zero", {0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70, 0x00}},
        FixedGlyph{0x41, "A", {0x20, 0x50, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x00}},
        FixedGlyph{0x61, "a", {0x00, 0x00, 0x70, 0x08, 0x78, 0x88, 0x78, 0x00}},
        FixedGlyph{0x67, "g", {0x00, 0x00, 0x68, 0x98, 0x98, 0x68, 0x08, 0x70}},
        FixedGlyph{0xA4, "n with tilde", {0x50, 0xA0, 0x00, 0xA0, 0xD0, 0x90, 0x90, 0x00}},
        FixedGlyph{
            0xA8, "inverted question mark", {0x20, 0x00, 0x20, 0x40, 0x80, 0x88, 0x70, 0x00}},
        FixedGlyph{0x0D, "eighth note", {0x30, 0x28, 0x24, 0x24, 0x28, 0x20, 0xE0, 0xC0}}),
    [](const testing::TestParamInfo<FixedGlyph> &info) { return hex(info.param.code); });

// ---- rules over the whole table ----

TEST(FontTable, OnlyTheThreeBlankCodesAreBlank) {
    for (int code = 0; code < 256; ++code) {
        // The test fails both ways: a blank glyph outside these three codes, and a drawn glyph at
        // one of them.
        const bool should_be_blank = code == 0x00 || code == 0x20 || code == 0xFF;
        EXPECT_EQ(is_blank(code), should_be_blank) << hex(code);
    }
}

TEST(FontTable, OnlyTheFullBlockIsFull) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(is_full(code), code == 0xDB) << hex(code);
}

// Each unordered pair is compared once (b > a). A blank a is skipped, so the blanks are never
// compared with each other. A drawn glyph is still compared with a later blank.
TEST(FontTable, EveryGlyphDiffersFromEveryOtherExceptTheBlanks) {
    for (int a = 0; a < 256; ++a) {
        if (is_blank(a))
            continue;
        for (int b = a + 1; b < 256; ++b)
            EXPECT_NE(glyph(a), glyph(b)) << hex(a) << " and " << hex(b) << " are the same glyph";
    }
}

// Printable ASCII keeps two clear columns for spacing and stays above row 7, except the
// characters with descenders, which must use it.
TEST(FontTable, PrintableAsciiKeepsToFiveColumnsAndSevenRows) {
    // These are the only printable characters allowed to draw on row 7.
    const std::string descenders = ",;gjpqy";
    for (int code = 0x21; code <= 0x7E; ++code) {
        // All three columns 5-7 must stay clear. Column 7 is the one the next cell's column 0
        // covers on a 7-pixel advance.
        for (int row = 0; row < 8; ++row)
            for (int column = 5; column < 8; ++column)
                EXPECT_FALSE(pixel(code, row, column))
                    << hex(code) << " '" << static_cast<char>(code) << "' sets row " << row
                    << " column " << column;
        const bool descends = descenders.find(static_cast<char>(code)) != std::string::npos;
        // The check runs both ways: a descender with an empty row 7 fails just as any other
        // character that uses row 7 does.
        EXPECT_EQ(msx[code * 8 + 7] != 0, descends)
            << hex(code) << " '" << static_cast<char>(code) << "' row 7 is 0x" << std::hex
            << int{msx[code * 8 + 7]};
    }
}

// The box-drawing pieces 0x10-0x1A join their neighbours only if every piece crosses the cell
// edges on one shared row (left and right) and one shared column (top and bottom). The right
// edge is column 7, which the next cell on a 7-pixel advance overlaps with its column 0.
TEST(FontTable, BoxDrawingPiecesMeetOnSharedLines) {
    // Each flag says whether the piece has an arm reaching that edge of the cell.
    struct Piece {
        int code;
        bool up, down, left, right;
    };
    const Piece pieces[] = {
        {0x10, true, true, true, true},   {0x11, true, false, true, true},
        {0x12, false, true, true, true},  {0x13, true, true, true, false},
        {0x14, true, true, false, true},  {0x15, true, true, false, false},
        {0x16, false, false, true, true}, {0x17, false, true, false, true},
        {0x18, false, true, true, false}, {0x19, true, false, false, true},
        {0x1A, true, false, true, false},
    };
    // The straight pieces set the shared lines.
    const int line_row = [] {
        // The horizontal straight piece 0x16 defines the shared row: its first row that is 0xFF.
        for (int row = 0; row < 8; ++row)
            if (msx[0x16 * 8 + row] == 0xFF)
                return row;
        return -1;
    }();
    // The vertical straight piece 0x15 defines the shared column from its top byte. For example, a
    // top byte of 0x10 equals 0x80 >> 3, giving column 3.
    const int line_column = [] {
        for (int column = 0; column < 8; ++column)
            if (msx[0x15 * 8] == (0x80 >> column))
                return column;
        return -1;
    }();
    // ASSERT stops the test here, because the loops below would otherwise index rows or columns
    // with -1.
    ASSERT_NE(line_row, -1) << "0x16 has no full-width row";
    ASSERT_NE(line_column, -1) << "0x15 has no single top pixel";

    for (const Piece &piece : pieces) {
        // k walks the columns along the top and bottom edges and the rows down the left and right
        // edges.
        for (int k = 0; k < 8; ++k) {
            // Edge pixels: only where the shared line crosses, and only on the piece's own arms.
            EXPECT_EQ(pixel(piece.code, 0, k), piece.up && k == line_column)
                << hex(piece.code) << " top edge column " << k;
            EXPECT_EQ(pixel(piece.code, 7, k), piece.down && k == line_column)
                << hex(piece.code) << " bottom edge column " << k;
            EXPECT_EQ(pixel(piece.code, k, 0), piece.left && k == line_row)
                << hex(piece.code) << " left edge row " << k;
            EXPECT_EQ(pixel(piece.code, k, 7), piece.right && k == line_row)
                << hex(piece.code) << " right edge row " << k;
        }
        // Each arm is unbroken from the edge to the centre.
        for (int row = 0; row <= line_row; ++row)
            EXPECT_EQ(pixel(piece.code, row, line_column), piece.up || row == line_row)
                << hex(piece.code) << " upper arm row " << row;
        // The centre pixel (line_row, line_column) must be set even for a piece with no arm in
        // that direction, so every piece has a centre for its arms to join.
        for (int row = line_row; row < 8; ++row)
            EXPECT_EQ(pixel(piece.code, row, line_column), piece.down || row == line_row)
                << hex(piece.code) << " lower arm row " << row;
        for (int column = 0; column <= line_column; ++column)
            EXPECT_EQ(pixel(piece.code, line_row, column), piece.left || column == line_column)
                << hex(piece.code) << " left arm column " << column;
        // This range reaches column 7, which has to be set where the next cell's column 0 overlaps
        // it.
        for (int column = line_column; column < 8; ++column)
            EXPECT_EQ(pixel(piece.code, line_row, column), piece.right || column == line_column)
                << hex(piece.code) << " right arm column " << column;
    }
}

} // namespace
