// The text console drawing into a framebuffer at the device's own address (0x44000000, guarded on
// both sides), through its default path: graphics memory from the graphics engine, uncached view.
//
// Glyph shapes are compared with the font table `msx` itself, so these tests hold whatever the
// font's bitmaps are; the font's shapes are tested on their own.
#include "console/console.h"
#include "console/font.h"
#include "console/pixels.h"
#include "tests/console/device_framebuffer.h"
#include "tests/console/screen_model.h"
#include "tests/console/system_fakes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace console_test;

constexpr std::uint32_t white = 0xFFFFFFFF;
constexpr std::uint32_t black = 0x00000000;
// SetUp fills every byte with this, so any byte that still holds it afterwards was never written
// by the console.
constexpr std::uint8_t sentinel = 0xA5; // never a pixel the tests draw
// The last cell, column 67, starts at 67 * 7 = 469 and is 8 pixels wide, so the grid ends at 469 +
// 8 = 477.
constexpr int grid_width = 477;         // pixels 0-476 of each line belong to the grid

DeviceFramebuffer &framebuffer() {
    return DeviceFramebuffer::instance();
}
SystemFakes &fakes() {
    return SystemFakes::instance();
}

struct Rect {
    int x;
    int y;
    int width;
    int height;
    // Right and bottom edges are exclusive: a rectangle {7, 0, 8, 8} holds x 7 to 14.
    [[nodiscard]] bool contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// The pixels of cell (column, row); `width` 7 leaves out the column the next cell overlaps.
Rect cell(int column, int row, int width = 8) {
    // Cells step 7 pixels across and 8 down while a glyph is 8 wide, so cell(2, 1) covers x 14-21,
    // y 8-15, and its last column is the first column of cell(3, 1).
    return {column * 7, row * 8, width, 8};
}
Rect grid_row(int row) {
    // Only the grid's width: pixels from 477 to the end of each line are left out, so a row clear
    // that painted them would fail unchanged_outside.
    return {0, row * 8, grid_width, 8};
}
// Every pixel of every line, the bytes past the grid's width included.
constexpr Rect whole_screen{0, 0, line_pixels, screen_lines};

// Every byte outside `changed` (pixel rectangles of a framebuffer in `mode` from byte 0) is as
// in `before`.
::testing::AssertionResult unchanged_outside(const std::vector<std::uint8_t> &before, int mode,
                                             std::span<const Rect> changed) {
    // The whole mapped region, so bytes past the last line are checked as well.
    const auto bytes = framebuffer().bytes();
    const std::size_t size = static_cast<std::size_t>(pixel_size(mode));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A byte's pixel number counts from byte 0 in the given mode's pixel size; the mode must
        // be the one the console drew in, or the rectangles land on the wrong bytes.
        const auto index = static_cast<int>(i / size);
        const int px = index % line_pixels;
        const int py = index / line_pixels;
        bool inside = false;
        for (const Rect &rect : changed)
            inside = inside || (py < screen_lines && rect.contains(px, py));
        if (!inside && bytes[i] != before[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " (pixel " << px << ", " << py << ") changed from 0x"
                   << std::hex << int{before[i]} << " to 0x" << int{bytes[i]};
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult unchanged_outside(const std::vector<std::uint8_t> &before, int mode,
                                             std::initializer_list<Rect> changed) {
    // Lets callers pass a braced list such as {whole_screen} or {{210, 160, 15, 8}}.
    return unchanged_outside(before, mode, std::span<const Rect>(changed.begin(), changed.size()));
}

::testing::AssertionResult region_is(int mode, Rect rect, std::uint32_t pixel,
                                     std::size_t origin = 0) {
    // `origin` is passed on to the framebuffer's pixel read, so a framebuffer that starts at a
    // byte other than 0 can be checked; the first mismatching pixel ends the check.
    for (int py = rect.y; py < rect.y + rect.height; ++py)
        for (int px = rect.x; px < rect.x + rect.width; ++px)
            if (const auto got = framebuffer().pixel(mode, px, py, origin); got != pixel)
                return ::testing::AssertionFailure() << "pixel (" << px << ", " << py << ") is 0x"
                                                     << std::hex << got << ", expected 0x" << pixel;
    return ::testing::AssertionSuccess();
}

// Glyph `code` with its top-left pixel at (x, y), its first `columns` pixel columns compared.
::testing::AssertionResult glyph_at(int mode, int x, int y, int code, std::uint32_t text,
                                    std::uint32_t back, int columns = 8) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < columns; ++j) {
            // Each bit of the font selects the text or the background pixel, so the glyph's
            // background is checked as well as its ink.
            const std::uint32_t want = glyph_bit(code, j, k) ? text : back;
            if (const auto got = framebuffer().pixel(mode, x + j, y + k); got != want)
                return ::testing::AssertionFailure()
                       << "glyph 0x" << std::hex << code << " at (" << std::dec << x << ", " << y
                       << "): pixel (" << j << ", " << k << ") is 0x" << std::hex << got
                       << ", expected 0x" << want;
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult glyph_in_cell(int column, int row, int code, std::uint32_t text,
                                         std::uint32_t back, int columns = 7) {
    // Always mode 3 at the cell's pixel position; 7 columns by default because the next printed
    // cell normally overwrites the eighth, and callers pass 8 for the last cell of a run.
    return glyph_at(3, column * 7, row * 8, code, text, back, columns);
}

// Printable ASCII 0x21-0x7E over and over, so that every cell's glyph tells its position apart
// from its neighbours'.
std::string printable_text(std::size_t length) {
    std::string text(length, ' ');
    // The pattern repeats every 94 characters: i = 0 gives '!' (0x21), i = 93 gives '~' (0x7E), i
    // = 94 gives '!' again; with 68 columns a row never matches the one above it.
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(0x21 + i % 94);
    return text;
}

int print(std::string_view text) {
    // The length comes from the view, so zero bytes inside it are printed rather than ending the
    // text.
    return pspDebugScreenPrintData(text.data(), static_cast<int>(text.size()));
}

struct Cursor {
    int x;
    int y;
    bool operator==(const Cursor &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Cursor &cursor) {
    return out << "(" << cursor.x << ", " << cursor.y << ")";
}
Cursor cursor() {
    // Read through the console's own getters, so the tests see exactly what it reports.
    return {pspDebugScreenGetX(), pspDebugScreenGetY()};
}

// Each test starts initialised through the default path in mode 3, white on black, the display
// calls forgotten, and the framebuffer filled with the sentinel byte.
class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        framebuffer().fill(sentinel); // mapped before the console first writes to it
        // Initialisation keeps the colours, so they are set here to undo whatever colours an
        // earlier test left.
        pspDebugScreenSetTextColor(white);
        pspDebugScreenSetBackColor(black);
        pspDebugScreenInitEx(nullptr, 3, 0);
        // The second fill wipes initialisation's own clear, so each test starts with every byte at
        // the sentinel.
        framebuffer().fill(sentinel);
        // Forgets the display calls and graphics memory query that this initialisation made, so
        // tests count only their own.
        fakes().reset();
        before_ = framebuffer().snapshot();
    }
    // The sentinel-filled framebuffer as every test starts from, for comparisons with
    // unchanged_outside.
    std::vector<std::uint8_t> before_;
};

// ---- colour conversion ----

struct WorkedColour {
    // Red in the low byte and alpha in the high byte: 0xFF0000FF is opaque red.
    std::uint32_t colour;
    std::uint16_t rgb565;
    std::uint16_t rgba5551;
    std::uint16_t rgba4444;
};

class Converters : public ::testing::TestWithParam<WorkedColour> {};

// The three conversions of one colour are checked together against the hand-worked values.
TEST_P(Converters, GiveTheWorkedValues) {
    const WorkedColour &c = GetParam();
    EXPECT_EQ(convert_8888_to_565(c.colour), c.rgb565);
    EXPECT_EQ(convert_8888_to_5551(c.colour), c.rgba5551);
    EXPECT_EQ(convert_8888_to_4444(c.colour), c.rgba4444);
}

// 0x12345678 worked through: R 0x78, G 0x56, B 0x34, A 0x12; 565 is (0x34 >> 3) << 11 | (0x56 >>
// 2) << 5 | 0x78 >> 3 = 0x32AF; 5551 adds the alpha bit, set for any non-zero alpha, to 0x194F,
// giving 0x994F; 4444 takes each top nibble: 0x1357.
INSTANTIATE_TEST_SUITE_P(
    Values, Converters,
    ::testing::Values(WorkedColour{0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                      WorkedColour{0xFF0000FF, 0x001F, 0x801F, 0xF00F}, // opaque red
                      WorkedColour{0xFFFF0000, 0xF800, 0xFC00, 0xFF00}, // opaque blue
                      WorkedColour{0xFF00FF00, 0x07E0, 0x83E0, 0xF0F0}, // opaque green
                      WorkedColour{0x12345678, 0x32AF, 0x994F, 0x1357},
                      WorkedColour{0x01000000, 0x0000, 0x8000, 0x0000}, // any alpha bit
                      WorkedColour{0x00FFFFFF, 0xFFFF, 0x7FFF, 0x0FFF},
                      WorkedColour{0x07070307, 0x0000, 0x8000, 0x0000})); // low bits dropped

// ---- the four pixel modes ----

struct ModeCase {
    // 0 is 565, 1 is 5551, 2 is 4444 and 3 keeps the 32-bit colour as it is, matching the
    // converters' values.
    int mode;
    std::uint32_t text_pixel; // of 0x12345678
    std::uint32_t back_pixel; // of 0xFF0000FF
};
constexpr std::uint32_t text_colour = 0x12345678;
constexpr std::uint32_t back_colour = 0xFF0000FF;

// Names each case by its mode in gtest's output.
void PrintTo(const ModeCase &c, std::ostream *out) {
    *out << "mode " << c.mode;
}

class ConsoleModes : public Console, public ::testing::WithParamInterface<ModeCase> {
  protected:
    void SetUp() override {
        // Base SetUp runs first and leaves mode 3; each test then re-initialises in its own mode,
        // which keeps these colours.
        Console::SetUp();
        pspDebugScreenSetTextColor(text_colour);
        pspDebugScreenSetBackColor(back_colour);
    }
};

TEST_P(ConsoleModes, InitialisationFillsTheWholeFramebufferInTheModesPixels) {
    const ModeCase &c = GetParam();
    pspDebugScreenInitEx(nullptr, c.mode, 0);
    // Initialisation clears in the background colour converted to the mode's pixel, and nothing
    // past the full screen is touched.
    EXPECT_TRUE(region_is(c.mode, whole_screen, c.back_pixel));
    EXPECT_TRUE(unchanged_outside(before_, c.mode, {whole_screen}));
}

TEST_P(ConsoleModes, GlyphsWriteTextAndBackgroundPixels) {
    const ModeCase &c = GetParam();
    pspDebugScreenInitEx(nullptr, c.mode, 0);
    // Wipes initialisation's clear, so only the glyph writes show.
    framebuffer().fill(sentinel);
    struct Placed {
        int x;
        int y;
        int code;
    };
    // (504, 264) puts the glyph's last pixel at (511, 271), far past the 477-pixel grid; 0x0D and
    // 0xA4 are drawn as glyphs like any other code.
    const Placed glyphs[] = {{0, 0, 'A'}, {100, 37, 0x0D}, {504, 264, 'g'}, {250, 3, 0xA4}};
    std::vector<Rect> drawn;
    for (const Placed &g : glyphs) {
        // The background pixels come from the colour set in SetUp, not from an argument.
        pspDebugScreenPutChar(g.x, g.y, text_colour, g.code);
        drawn.push_back({g.x, g.y, 8, 8});
    }
    for (const Placed &g : glyphs)
        EXPECT_TRUE(glyph_at(c.mode, g.x, g.y, g.code, c.text_pixel, c.back_pixel));
    EXPECT_TRUE(unchanged_outside(before_, c.mode, drawn));
}

TEST_P(ConsoleModes, PrintedCellsUseTheTextColourAndTheGrid) {
    const ModeCase &c = GetParam();
    pspDebugScreenInitEx(nullptr, c.mode, 0);
    framebuffer().fill(sentinel);
    // Cell (30, 20) starts at pixel (30 * 7, 20 * 8) = (210, 160).
    pspDebugScreenSetXY(30, 20);
    ASSERT_EQ(print("Hi"), 2);
    // Only 7 columns of 'H' are compared because 'i' at x 217 overwrites its eighth; together they
    // span 7 + 8 = 15 pixels.
    EXPECT_TRUE(glyph_at(c.mode, 210, 160, 'H', c.text_pixel, c.back_pixel, 7));
    EXPECT_TRUE(glyph_at(c.mode, 217, 160, 'i', c.text_pixel, c.back_pixel));
    EXPECT_TRUE(unchanged_outside(before_, c.mode, {{210, 160, 15, 8}}));
}

TEST_P(ConsoleModes, BackgroundColourShowsOnlyOnceSomethingIsDrawn) {
    const ModeCase &c = GetParam();
    pspDebugScreenInitEx(nullptr, c.mode, 0);
    ASSERT_EQ(print("texto"), 5);
    const auto drawn = framebuffer().snapshot();
    // Changing the background redraws nothing by itself.
    pspDebugScreenSetBackColor(0x80402010);
    EXPECT_EQ(framebuffer().snapshot(), drawn);
    pspDebugScreenSetXY(9, 9);
    // The clear fills the whole framebuffer with the new background and homes the cursor from (9,
    // 9) to (0, 0).
    pspDebugScreenClear();
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
    EXPECT_TRUE(region_is(c.mode, whole_screen, pixel_of(c.mode, 0x80402010)));
    EXPECT_TRUE(unchanged_outside(before_, c.mode, {whole_screen}));
}

// Each pair is what the converters give for text_colour and back_colour in that mode; mode 3
// stores them unchanged.
INSTANTIATE_TEST_SUITE_P(AllFour, ConsoleModes,
                         ::testing::Values(ModeCase{0, 0x32AF, 0x001F}, ModeCase{1, 0x994F, 0x801F},
                                           ModeCase{2, 0x1357, 0xF00F},
                                           ModeCase{3, 0x12345678, 0xFF0000FF}));

// ---- glyph overlap ----

TEST_F(Console, NextCellOverwritesTheEighthPixelColumn) {
    // With text and background alike a glyph is a solid 8 x 8 block, whatever its bitmap.
    constexpr std::uint32_t first = 0xFF112233;
    constexpr std::uint32_t second = 0xFF445566;
    pspDebugScreenSetTextColor(first);
    pspDebugScreenSetBackColor(first);
    // The cursor starts at (0, 0), so 'a' is at x 0-7 and 'b' at x 7-14.
    print("a");
    pspDebugScreenSetTextColor(second);
    pspDebugScreenSetBackColor(second);
    print("b");
    // Only columns 0-6 keep the first colour: 'b' replaced column 7.
    EXPECT_TRUE(region_is(3, {0, 0, 7, 8}, first));
    EXPECT_TRUE(region_is(3, {7, 0, 8, 8}, second));
    EXPECT_TRUE(unchanged_outside(before_, 3, {{0, 0, 15, 8}}));
}

struct OverlapCase {
    const char *text;
    int lit_columns;
};

class Overlap : public Console, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(Overlap, FullBlockThenAnotherGlyph) {
    const OverlapCase &c = GetParam();
    print(c.text);
    // The glyph comparisons hold for any font bitmaps, so they run before the skip below.
    EXPECT_TRUE(glyph_in_cell(0, 0, static_cast<unsigned char>(c.text[0]), white, black, 7));
    EXPECT_TRUE(glyph_in_cell(1, 0, static_cast<unsigned char>(c.text[1]), white, black, 8));
    EXPECT_TRUE(unchanged_outside(before_, 3, {{0, 0, 15, 8}}));

    bool full_block = true;
    // The pixel count depends on 0xDB being solid, so the test checks the font's eight rows of
    // that glyph first.
    for (int k = 0; k < 8; ++k)
        full_block = full_block && msx[0xDB * 8 + k] == 0xFF;
    if (!full_block)
        GTEST_SKIP() << "the font's full block 0xDB is not drawn yet";
    int lit = 0;
    for (int x = 0; x < 16; ++x)
        lit += framebuffer().pixel(3, x, 3) == white ? 1 : 0;
    EXPECT_EQ(lit, c.lit_columns);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Overlap,
                         ::testing::Values(OverlapCase{"\xDB\xDB", 15}, OverlapCase{"\xDB ", 7}));

// ---- printing: special bytes and lengths ----

struct ByteCase {
    unsigned char byte;
    // Here always the byte itself: no byte in these cases is treated as a control.
    int code; // the glyph drawn
};

class SingleBytes : public Console, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(SingleBytes, DrawItsGlyphAndAdvanceOneColumn) {
    const ByteCase &c = GetParam();
    // Column 20 row 7 is well inside the grid, so one advance cannot wrap.
    pspDebugScreenSetXY(20, 7);
    const char byte = static_cast<char>(c.byte);
    // Carriage return, zero, backspace and vertical tab each draw their own glyph and move one
    // column, the same as 'A'.
    EXPECT_EQ(pspDebugScreenPrintData(&byte, 1), 1);
    EXPECT_EQ(cursor(), (Cursor{21, 7}));
    EXPECT_TRUE(glyph_in_cell(20, 7, c.code, white, black, 8));
    EXPECT_TRUE(unchanged_outside(before_, 3, {cell(20, 7)}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, SingleBytes,
                         ::testing::Values(ByteCase{0x0D, 0x0D}, // carriage return: a note
                                           ByteCase{0x00, 0x00}, // zero: a blank cell
                                           ByteCase{'A', 'A'}, ByteCase{0x7F, 0x7F},
                                           ByteCase{0xA4, 0xA4}, ByteCase{0xFF, 0xFF},
                                           ByteCase{0x08, 0x08}, ByteCase{0x0B, 0x0B}));

TEST_F(Console, ZeroByteInsideTheLengthEndsNothing) {
    pspDebugScreenSetXY(3, 2);
    // The length, not the zero byte, ends the text: 'a', glyph 0 and 'b' fill columns 3-5 and the
    // cursor goes from 3 to 6.
    EXPECT_EQ(pspDebugScreenPrintData("a\0b", 3), 3);
    EXPECT_EQ(cursor(), (Cursor{6, 2}));
    EXPECT_TRUE(glyph_in_cell(3, 2, 'a', white, black));
    EXPECT_TRUE(glyph_in_cell(4, 2, 0x00, white, black));
    EXPECT_TRUE(glyph_in_cell(5, 2, 'b', white, black, 8));
}

class NothingPrinted : public Console, public ::testing::WithParamInterface<int> {};

TEST_P(NothingPrinted, LengthOfZeroOrLess) {
    pspDebugScreenSetXY(12, 13);
    // A zero or negative length, INT_MIN included, prints nothing, returns 0 and leaves the cursor
    // and every pixel as they were.
    EXPECT_EQ(pspDebugScreenPrintData("abc\n", GetParam()), 0);
    EXPECT_EQ(cursor(), (Cursor{12, 13}));
    EXPECT_EQ(framebuffer().snapshot(), before_);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NothingPrinted, ::testing::Values(0, -1, INT_MIN));

TEST_F(Console, PutsPrintsTheStringWithoutItsTerminator) {
    pspDebugScreenSetXY(1, 1);
    // "Hola" from column 1 fills columns 1-4, pixels x 7 to 7 + 3 * 7 + 8 = 36, which is the
    // 29-pixel rectangle below.
    EXPECT_EQ(pspDebugScreenPuts("Hola"), 4);
    EXPECT_EQ(cursor(), (Cursor{5, 1}));
    EXPECT_TRUE(glyph_in_cell(4, 1, 'a', white, black, 8));
    EXPECT_TRUE(unchanged_outside(before_, 3, {{7, 8, 29, 8}}));
    // An empty string prints nothing, returns 0 and moves nothing.
    EXPECT_EQ(pspDebugScreenPuts(""), 0);
    EXPECT_EQ(cursor(), (Cursor{5, 1}));
}

// ---- wrapping and row clears ----

class Wrap : public Console, public ::testing::WithParamInterface<int> {};

TEST_P(Wrap, SixtyEightCharactersMoveToTheNextRowAndClearIt) {
    const int row = GetParam();
    // Row 33 wraps to row 0, and 32 reaches row 0 on the second step.
    const int next = (row + 1) % 34;
    const int after = (row + 2) % 34;
    pspDebugScreenSetXY(0, row);
    const std::string text = printable_text(68);
    // The 68th character fills column 67, and the wrap sends the cursor to column 0 of the next
    // row.
    ASSERT_EQ(print(text), 68);
    EXPECT_EQ(cursor(), (Cursor{0, next}));
    for (int column = 0; column < 68; ++column)
        EXPECT_TRUE(glyph_in_cell(column, row, text[static_cast<std::size_t>(column)], white, black,
                                  column == 67 ? 8 : 7));
    // The new row is cleared to the background on arrival, here black over the sentinel.
    EXPECT_TRUE(region_is(3, grid_row(next), black));
    EXPECT_TRUE(unchanged_outside(before_, 3, {grid_row(row), grid_row(next)}));

    // A newline right after moves on once more and leaves the row it skipped empty.
    ASSERT_EQ(print("\n"), 1);
    // The skipped row stays cleared and the row now reached is cleared as well.
    EXPECT_EQ(cursor(), (Cursor{0, after}));
    EXPECT_TRUE(region_is(3, grid_row(next), black));
    EXPECT_TRUE(region_is(3, grid_row(after), black));
    EXPECT_TRUE(unchanged_outside(before_, 3, {grid_row(row), grid_row(next), grid_row(after)}));
}

// 31, 32 and 33 cover the wrap from the last row to row 0 at each of the two steps.
INSTANTIATE_TEST_SUITE_P(Rows, Wrap, ::testing::Values(0, 10, 31, 32, 33));

// There is no scrolling: the cursor goes back to row 0, only that row is cleared, and row 33 keeps
// its sentinel bytes.
TEST_F(Console, NewlineOnTheLastRowClearsRowZeroOnly) {
    pspDebugScreenSetXY(5, 33);
    ASSERT_EQ(print("\n"), 1);
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
    EXPECT_TRUE(region_is(3, grid_row(0), black));
    EXPECT_TRUE(unchanged_outside(before_, 3, {grid_row(0)}));
}

TEST_F(Console, SixtyEighthCharacterOfTheLastRowWrapsToRowZero) {
    // Column 67 of row 33 is the grid's last cell, so this one character takes the same wrap as a
    // newline there.
    pspDebugScreenSetXY(67, 33);
    ASSERT_EQ(print("Z"), 1);
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
    EXPECT_TRUE(glyph_in_cell(67, 33, 'Z', white, black, 8));
    EXPECT_TRUE(region_is(3, grid_row(0), black));
    EXPECT_TRUE(unchanged_outside(before_, 3, {cell(67, 33), grid_row(0)}));
}

TEST_F(Console, RowClearPaintsTheGridPartOfItsLines) {
    const int rows[] = {0, 17, 33};
    std::vector<Rect> cleared;
    pspDebugScreenSetXY(40, 4);
    pspDebugScreenSetBackColor(0xFF00FF00);
    for (int row : rows) {
        // Clears by row number, not the cursor's row, and in the background colour current at the
        // call.
        _pspDebugScreenClearLine(row);
        cleared.push_back(grid_row(row));
        EXPECT_TRUE(region_is(3, grid_row(row), 0xFF00FF00)) << "row " << row;
    }
    // A row clear never moves the cursor.
    EXPECT_EQ(cursor(), (Cursor{40, 4}));
    EXPECT_TRUE(unchanged_outside(before_, 3, cleared));
}

// ---- tabs ----

struct TabCase {
    int column;
    // Where the cursor is after one tab printed from `column` on row 6.
    Cursor after;
};

void PrintTo(const TabCase &c, std::ostream *out) {
    *out << "from column " << c.column;
}

class Tab : public Console, public ::testing::WithParamInterface<TabCase> {};

// Blank cells (glyph 0x20 in the text colour) from the column up to five cells, never past
// column 67; a tab that reaches the right edge takes the new-row step as a character there would.
TEST_P(Tab, DrawsBlankCellsAndMovesTheCursor) {
    const TabCase &c = GetParam();
    constexpr int row = 6;
    pspDebugScreenSetXY(c.column, row);
    ASSERT_EQ(print("\t"), 1);
    EXPECT_EQ(cursor(), c.after);
    // Five blanks at most, stopping at the grid's right edge: from column 65 only columns 65-67
    // are drawn.
    const int end = c.column + 5 < 68 ? c.column + 5 : 68;
    for (int column = c.column; column < end; ++column)
        EXPECT_TRUE(glyph_in_cell(column, row, ' ', white, black, column == end - 1 ? 8 : 7));
    // From column 0 the blanks run 4 * 7 + 8 = 36 pixels, the last one whole because nothing
    // follows it.
    const Rect blanks{c.column * 7, row * 8, (end - c.column - 1) * 7 + 8, 8};
    // The cursor left row 6 only when the blanks reached column 67; the row it moved to must have
    // been cleared.
    if (c.after.y == row) {
        EXPECT_TRUE(unchanged_outside(before_, 3, {blanks}));
    } else {
        EXPECT_TRUE(region_is(3, grid_row(row + 1), black));
        EXPECT_TRUE(unchanged_outside(before_, 3, {blanks, grid_row(row + 1)}));
    }
}

// From 62 the blanks fill columns 62-66 and stop at 67 without wrapping; from 63 they reach column
// 67 and wrap, as do 65 and 67.
INSTANTIATE_TEST_SUITE_P(Columns, Tab,
                         ::testing::Values(TabCase{0, {5, 6}}, TabCase{10, {15, 6}},
                                           TabCase{62, {67, 6}}, TabCase{63, {0, 7}},
                                           TabCase{65, {0, 7}}, TabCase{67, {0, 7}}));

TEST_F(Console, CharacterAfterATabFromColumn62IsDrawnInColumn67ThenWraps) {
    // The tab's blanks fill 62-66, leaving the cursor on column 67 for 'Q'.
    pspDebugScreenSetXY(62, 2);
    ASSERT_EQ(print("\tQ"), 2);
    // Drawing 'Q' in column 67 takes the wrap, so row 3 is cleared.
    EXPECT_EQ(cursor(), (Cursor{0, 3}));
    EXPECT_TRUE(glyph_in_cell(67, 2, 'Q', white, black, 8));
    EXPECT_TRUE(region_is(3, grid_row(3), black));
}

// ---- cursor ----

struct MoveCase {
    int column;
    int row;
    // The first SetXY puts the cursor at (20, 10); each coordinate outside the grid keeps the
    // value it had.
    Cursor after; // from (20, 10)
};

void PrintTo(const MoveCase &c, std::ostream *out) {
    *out << "SetXY(" << c.column << ", " << c.row << ")";
}

class SetXY : public Console, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SetXY, AppliesEachCoordinateOnTheGridAlone) {
    const MoveCase &c = GetParam();
    pspDebugScreenSetXY(20, 10);
    pspDebugScreenSetXY(c.column, c.row);
    EXPECT_EQ(cursor(), c.after);
    // Moving the cursor writes no pixel.
    EXPECT_EQ(framebuffer().snapshot(), before_);
}

// Column 68 and row 34 are one past the grid and rejected, -1 is rejected, and 67, 33 is the last
// accepted cell.
INSTANTIATE_TEST_SUITE_P(Moves, SetXY,
                         ::testing::Values(MoveCase{68, 5, {20, 5}}, MoveCase{-1, 34, {20, 10}},
                                           MoveCase{67, 33, {67, 33}}, MoveCase{0, 0, {0, 0}},
                                           MoveCase{5, -1, {5, 10}},
                                           MoveCase{INT_MIN, INT_MAX, {20, 10}}));

TEST_F(Console, PrintingAfterSetXYReplacesOnlyThoseCells) {
    pspDebugScreenSetXY(0, 5);
    // 67 characters end on column 67 without a wrap, so nothing clears a row.
    const std::string row = printable_text(67); // stays on row 5: no row clear
    ASSERT_EQ(print(row), 67);
    const auto shown = framebuffer().snapshot();
    // Moving back over printed cells and printing there replaces those cells' pixels only.
    pspDebugScreenSetXY(10, 5);
    ASSERT_EQ(print("xyz"), 3);
    EXPECT_EQ(cursor(), (Cursor{13, 5}));
    EXPECT_TRUE(glyph_in_cell(10, 5, 'x', white, black));
    EXPECT_TRUE(glyph_in_cell(11, 5, 'y', white, black));
    EXPECT_TRUE(glyph_in_cell(12, 5, 'z', white, black, 8));
    // Compared with the row as printed: only cells 10-12, pixels x 70 to 70 + 7 + 7 + 8 = 92, may
    // differ.
    EXPECT_TRUE(unchanged_outside(shown, 3, {{70, 40, 22, 8}}));
}

// ---- initialisation ----

struct InitCase {
    bool default_base;
    int mode;
    // Non-zero, 7 included, makes initialisation tell the display; zero leaves the display alone.
    int setup;
    // The mode the console draws in: an argument outside 0-3 falls back to 3.
    int shown_mode;
    // Display calls in order, as strings the fakes record.
    std::vector<std::string> display_calls;
};

void PrintTo(const InitCase &c, std::ostream *out) {
    *out << (c.default_base ? "default base" : "own base") << ", mode " << c.mode << ", setup "
         << c.setup;
}

constexpr std::uintptr_t own_base_offset = 0x40000; // room for a 16-bit framebuffer after it

class InitEx : public Console, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitEx, StoresBaseAndModeTellsTheDisplayAndClears) {
    const InitCase &c = GetParam();
    // Cursor, offset and background are set to values initialisation must reset or use.
    pspDebugScreenSetXY(30, 30);
    pspDebugScreenSetOffset(64);
    pspDebugScreenSetBackColor(back_colour);
    void *base =
        c.default_base ? nullptr : reinterpret_cast<void *>(uncached_framebuffer + own_base_offset);
    pspDebugScreenInitEx(base, c.mode, c.setup);

    EXPECT_EQ(fakes().display_calls(), c.display_calls);
    // The graphics engine is asked for its memory address only when the base is null.
    EXPECT_EQ(fakes().edram_queries(), c.default_base ? 1 : 0);
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
    const std::size_t origin = c.default_base ? 0 : own_base_offset; // offset back to 0
    const std::size_t size = static_cast<std::size_t>(pixel_size(c.shown_mode));
    const std::uint32_t back = pixel_of(c.shown_mode, back_colour);
    const auto bytes = framebuffer().bytes();
    // Exactly one screen of the shown mode's pixels from the origin; every byte before or after it
    // must still hold the sentinel.
    const std::size_t end = origin + std::size_t{line_pixels} * screen_lines * size;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inside = i >= origin && i < end;
        // Pixels are stored low byte first: in mode 0 the pixel 0x001F is the bytes 0x1F, 0x00.
        const auto want =
            inside ? static_cast<std::uint8_t>(back >> (8 * ((i - origin) % size))) : sentinel;
        ASSERT_EQ(bytes[i], want) << "byte " << i;
    }
}

const std::string set_mode = "sceDisplaySetMode(0, 480, 272)";
std::string set_frame_buf(std::uintptr_t base, int mode) {
    // Formats the call as the fakes record it: %#jx prints 0x44000000 for the device base, and
    // every case uses 512 pixels per line.
    char call[80];
    std::snprintf(call, sizeof call, "sceDisplaySetFrameBuf(%#jx, 512, %d, 1)",
                  static_cast<std::uintmax_t>(base), mode);
    return call;
}

// A null base takes the graphics engine's address 0x44000000; modes 4 and -1 fall back to 3 and
// the display is told 3; setup 0 makes no display call, even with mode 99.
INSTANTIATE_TEST_SUITE_P(
    Arguments, InitEx,
    ::testing::Values(InitCase{true, 3, 1, 3, {set_mode, set_frame_buf(0x44000000, 3)}},
                      InitCase{true, 0, 1, 0, {set_mode, set_frame_buf(0x44000000, 0)}},
                      InitCase{true, 1, 1, 1, {set_mode, set_frame_buf(0x44000000, 1)}},
                      InitCase{true, 2, 7, 2, {set_mode, set_frame_buf(0x44000000, 2)}},
                      InitCase{true, 4, 1, 3, {set_mode, set_frame_buf(0x44000000, 3)}},
                      InitCase{true, -1, 1, 3, {set_mode, set_frame_buf(0x44000000, 3)}},
                      InitCase{true, 3, 0, 3, {}}, InitCase{true, 99, 0, 3, {}},
                      InitCase{false, 0, 1, 0, {set_mode, set_frame_buf(0x44040000, 0)}},
                      InitCase{false, 2, 0, 2, {}}));

TEST_F(Console, InitIsTheDefaultBaseMode3AndDisplaySetUp) {
    // An own base in mode 1 without display setup, so the plain Init below must replace each of
    // them.
    pspDebugScreenInitEx(reinterpret_cast<void *>(uncached_framebuffer + own_base_offset), 1, 0);
    pspDebugScreenInit();
    // Init is the default base, mode 3 and display setup, whatever InitEx set before.
    EXPECT_EQ(fakes().display_calls(),
              (std::vector<std::string>{set_mode, set_frame_buf(0x44000000, 3)}));
    EXPECT_TRUE(region_is(3, whole_screen, black));
}

TEST_F(Console, RepeatedInitialisationKeepsTheColours) {
    pspDebugScreenSetTextColor(text_colour);
    pspDebugScreenSetBackColor(back_colour);
    pspDebugScreenInit();
    // Colours set before initialisation are the ones it clears and draws with.
    EXPECT_TRUE(region_is(3, whole_screen, back_colour));
    print("A");
    EXPECT_TRUE(glyph_in_cell(0, 0, 'A', text_colour, back_colour, 8));
}

TEST_F(Console, SetColorModeStoresTheModeWithoutTellingTheDisplay) {
    const struct {
        int mode;
        int used;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {-1, 3}, {INT_MIN, 3}};
    pspDebugScreenSetBackColor(back_colour);
    for (const auto &c : cases) {
        framebuffer().fill(sentinel);
        // Only the stored mode changes: the next clear fills in the new mode's pixel size and the
        // display hears nothing.
        pspDebugScreenSetColorMode(c.mode);
        pspDebugScreenClear();
        EXPECT_TRUE(region_is(c.used, whole_screen, pixel_of(c.used, back_colour)))
            << "mode " << c.mode;
        EXPECT_TRUE(unchanged_outside(before_, c.used, {whole_screen})) << "mode " << c.mode;
    }
    EXPECT_TRUE(fakes().display_calls().empty());
}

// ---- framebuffer base and offset ----

struct OffsetCase {
    int mode;
    std::size_t base; // bytes from 0x44000000
    int offset;
    // The base plus the offset taken down to a multiple of the pixel size, toward minus infinity:
    // in mode 3 (4 bytes) 7 gives 4 and -5 gives -8; in the 2-byte modes 5 gives 4 and -3 gives
    // -4.
    std::size_t origin; // where pixel (0, 0) lands
};

void PrintTo(const OffsetCase &c, std::ostream *out) {
    *out << "mode " << c.mode << ", offset " << c.offset;
}

class Offset : public Console, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(Offset, IsTakenDownToAWholePixel) {
    const OffsetCase &c = GetParam();
    // Initialisation resets the offset, so base and offset are set after it, and the offset is
    // then applied to the new base.
    pspDebugScreenInitEx(reinterpret_cast<void *>(uncached_framebuffer), c.mode, 0);
    pspDebugScreenSetBase(reinterpret_cast<void *>(uncached_framebuffer + c.base));
    pspDebugScreenSetOffset(c.offset);
    framebuffer().fill(sentinel);
    // With text and background alike the glyph is a solid block: exactly 8 x 8 pixels change.
    pspDebugScreenSetBackColor(back_colour);
    pspDebugScreenPutChar(0, 0, back_colour, 'W');
    const std::size_t size = static_cast<std::size_t>(pixel_size(c.mode));
    const std::uint32_t back = pixel_of(c.mode, back_colour);
    const auto bytes = framebuffer().bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A byte is inside when it lies on one of the first 8 lines from the origin and within the
        // first 8 pixels of that line.
        const bool inside = i >= c.origin && (i - c.origin) % (line_pixels * size) < 8 * size &&
                            (i - c.origin) / (line_pixels * size) < 8;
        const auto want =
            inside ? static_cast<std::uint8_t>(back >> (8 * ((i - c.origin) % size))) : sentinel;
        ASSERT_EQ(bytes[i], want) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, Offset,
    ::testing::Values(OffsetCase{3, 0x100, 0, 0x100}, OffsetCase{3, 0x100, 4, 0x104},
                      OffsetCase{3, 0x100, 7, 0x104}, OffsetCase{3, 0x100, -1, 0xFC},
                      OffsetCase{3, 0x100, -4, 0xFC}, OffsetCase{3, 0x100, -5, 0xF8},
                      OffsetCase{0, 0x100, 1, 0x100}, OffsetCase{0, 0x100, 5, 0x104},
                      OffsetCase{1, 0x100, -1, 0xFE}, OffsetCase{2, 0x100, -3, 0xFC}));

TEST_F(Console, ClearStartsAtTheAlignedOffset) {
    const struct {
        int mode;
        int offset;
        std::size_t origin;
    } cases[] = {{0, 0x1001, 0x1000}, {1, -3, 0x1FFC}, {2, 0x802, 0x802}};
    pspDebugScreenSetBackColor(0xFF00FF00);
    for (const auto &c : cases) {
        // Initialisation would reset the offset, so it comes first and the base and offset are set
        // after it.
        pspDebugScreenInitEx(reinterpret_cast<void *>(uncached_framebuffer + 0x2000), c.mode, 0);
        pspDebugScreenSetBase(
            reinterpret_cast<void *>(uncached_framebuffer + (c.offset < 0 ? 0x2000 : 0)));
        pspDebugScreenSetOffset(c.offset);
        framebuffer().fill(sentinel);
        pspDebugScreenClear();
        const auto bytes = framebuffer().bytes();
        // The clear covers one screen of 2-byte pixels from the aligned origin, no more.
        const std::size_t end = c.origin + std::size_t{line_pixels} * screen_lines * 2;
        const std::uint32_t pixel = pixel_of(c.mode, 0xFF00FF00);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= c.origin && i < end;
            const auto want =
                inside ? static_cast<std::uint8_t>(pixel >> (8 * ((i - c.origin) % 2))) : sentinel;
            ASSERT_EQ(bytes[i], want) << "mode " << c.mode << ", byte " << i;
        }
    }
}

// ---- drawing one glyph anywhere ----

struct PutCharCase {
    int x;
    int y;
    int ch;
    // The low byte of ch: 0x141 draws 'A' and -1 draws 0xFF.
    int code; // ch & 0xFF
};

class PutChar : public Console, public ::testing::WithParamInterface<PutCharCase> {};

TEST_P(PutChar, DrawsTheLowByteGlyphAtAnyPixel) {
    const PutCharCase &c = GetParam();
    pspDebugScreenSetBackColor(back_colour);
    pspDebugScreenPutChar(c.x, c.y, text_colour, c.ch);
    EXPECT_TRUE(glyph_at(3, c.x, c.y, c.code, text_colour, back_colour));
    EXPECT_TRUE(unchanged_outside(before_, 3, {{c.x, c.y, 8, 8}}));
    // PutChar works in pixels, not cells, and never moves the cursor.
    EXPECT_EQ(cursor(), (Cursor{0, 0}));
}

// (480, 100) lies past the grid's width and (469, 264) is the last cell's pixel position on the
// bottom line.
INSTANTIATE_TEST_SUITE_P(Places, PutChar,
                         ::testing::Values(PutCharCase{0, 0, 'A', 'A'},
                                           PutCharCase{504, 264, 'g', 'g'},
                                           PutCharCase{3, 5, 0x141, 'A'},
                                           PutCharCase{480, 100, -1, 0xFF},
                                           PutCharCase{469, 264, 0x0D, 0x0D}));

// ---- formatted print ----

TEST_F(Console, PrintfFormatsThenPrints) {
    pspDebugScreenSetXY(2, 3);
    // "-42|ok!" is 7 characters from column 2, so the cursor ends on column 9.
    EXPECT_EQ(pspDebugScreenPrintf("%d|%s%c", -42, "ok", '!'), 7);
    const std::string_view shown = "-42|ok!";
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(glyph_in_cell(2 + static_cast<int>(i), 3, shown[i], white, black,
                                  i + 1 == shown.size() ? 8 : 7));
    EXPECT_EQ(cursor(), (Cursor{9, 3}));
    // An empty formatted text prints nothing and returns 0.
    EXPECT_EQ(pspDebugScreenPrintf("%s", ""), 0);
    EXPECT_EQ(cursor(), (Cursor{9, 3}));
}

TEST_F(Console, PrintfCutsFormattedTextAt2047Characters) {
    const std::string text = printable_text(3000);
    EXPECT_EQ(pspDebugScreenPrintf("%s", text.c_str()), 2047);
    // 2047 = 30 * 68 + 7, and the text starts at (0, 0) after SetUp.
    EXPECT_EQ(cursor(), (Cursor{7, 30})); // 30 full rows and 7 characters
    std::vector<Rect> rows;
    for (int row = 0; row <= 30; ++row)
        rows.push_back(grid_row(row));
    // Character i sits in cell (i % 68, i / 68); a row's last cell and the very last character are
    // compared whole.
    for (int i = 0; i < 2047; ++i)
        ASSERT_TRUE(glyph_in_cell(i % 68, i / 68, text[static_cast<std::size_t>(i)], white, black,
                                  i % 68 == 67 || i == 2046 ? 8 : 7))
            << "character " << i;
    // Row 30 was cleared when the cursor wrapped onto it, so its pixels past the seven printed
    // cells are still the background.
    EXPECT_TRUE(region_is(3, {56, 240, grid_width - 56, 8}, black)); // rest of row 30: cleared
    // Row 31 is never reached, so nothing past row 30 may change.
    EXPECT_TRUE(unchanged_outside(before_, 3, rows));
}

// ---- before initialisation (each in a fresh process: the state must never have been set) ----

// Runs `checks` in a child that starts the test program anew, so the console is in its initial
// state whatever ran before; the child exits 0 when every check held, else 1 after naming them.
template <typename Checks> void in_fresh_process(Checks checks) {
    // The threadsafe style starts the child by running the test program again for just this test,
    // so the console's static state is that of a new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = 0;
            checks([&](const auto &held, const char *what) {
                // Failures are counted, not stopped at, so the child names every check that failed
                // before it exits.
                if (!static_cast<bool>(held)) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ++failures;
                }
            });
            std::exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleFresh, InitialColoursAreWhiteOnBlackInMode3) {
    in_fresh_process([](auto check) {
        framebuffer().fill(sentinel);
        pspDebugScreenInit();
        // The clear before any colour is set fills the screen with 0, the initial background.
        check(region_is(3, whole_screen, 0x00000000), "the screen cleared to 0");
        check(fakes().display_calls() ==
                  std::vector<std::string>{set_mode, set_frame_buf(0x44000000, 3)},
              "display set up in mode 3 at 0x44000000");
        check(pspDebugScreenPrintf("A") == 1, "one character printed");
        check(glyph_at(3, 0, 0, 'A', 0xFFFFFFFF, 0x00000000), "'A' drawn 0xFFFFFFFF on 0");
        bool inked = false;
        // Guards the 'A' comparison: a font whose 'A' had no set pixels would match a plain black
        // cell.
        for (int k = 0; k < 8; ++k)
            inked = inked || msx['A' * 8 + k] != 0;
        check(inked, "the font's 'A' has set pixels");
    });
}

TEST(ConsoleFresh, NothingIsDrawnBeforeInitialisation) {
    in_fresh_process([](auto check) {
        framebuffer().fill(sentinel);
        const auto before = framebuffer().snapshot();
        // Setters and getters work; drawing, printing and clearing change nothing. A write to
        // the initial base 0x04000000, which is not mapped, would end the child with a fault.
        pspDebugScreenSetXY(5, 6);
        check(cursor() == Cursor{5, 6}, "SetXY works before initialisation");
        pspDebugScreenClear();
        // Clearing before initialisation homes nothing.
        check(cursor() == Cursor{5, 6}, "Clear leaves the cursor");
        check(pspDebugScreenPrintf("abc%d", 1) == 0, "Printf returns 0");
        check(pspDebugScreenPrintData("abc", 3) == 0, "PrintData returns 0");
        check(pspDebugScreenPuts("abc\n") == 0, "Puts returns 0");
        // Drawing a glyph and clearing a row do nothing yet, which the snapshot check below shows.
        pspDebugScreenPutChar(0, 0, 0xFFFFFFFF, 'A');
        _pspDebugScreenClearLine(0);
        check(cursor() == Cursor{5, 6}, "printing leaves the cursor");
        check(framebuffer().snapshot() == before, "no pixel changed");

        // The first initialisation replaces cursor, base, mode and offset; colours stay.
        pspDebugScreenSetTextColor(0xFF123456);
        pspDebugScreenSetBackColor(0xFF654321);
        pspDebugScreenSetColorMode(1);
        pspDebugScreenSetOffset(8);
        pspDebugScreenSetBase(reinterpret_cast<void *>(0x12340000));
        pspDebugScreenInitEx(nullptr, 3, 0);
        check(cursor() == Cursor{0, 0}, "initialisation homes the cursor");
        // A clear in mode 3 from byte 0 shows that the mode 1, the offset 8 and the base set
        // before were all replaced.
        check(region_is(3, whole_screen, 0xFF654321), "cleared in mode 3 to the set background");
        check(pspDebugScreenPrintf("A") == 1, "printing works once initialised");
        check(glyph_at(3, 0, 0, 'A', 0xFF123456, 0xFF654321), "'A' in the colours set before");
    });
}

// ---- a long random run against a plain model of the screen ----

struct RandomRun {
    unsigned seed;
    int mode;
};

void PrintTo(const RandomRun &c, std::ostream *out) {
    *out << "seed " << c.seed << ", mode " << c.mode;
}

class RandomText : public Console, public ::testing::WithParamInterface<RandomRun> {};

// Bytes of every value with many tabs and newlines, cursor moves on and off the grid, colour
// changes, glyphs and row clears: the framebuffer and cursor follow the model, and no write
// leaves the framebuffer (the guard pages and the sanitizers would stop the run).
TEST_P(RandomText, FollowsTheModelAndStaysInTheFramebuffer) {
    const RandomRun &c = GetParam();
    std::mt19937 random(c.seed);
    // A uniform integer from 0 to n - 1, drawn from the seeded generator, so each seed replays the
    // same run.
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    pspDebugScreenInitEx(nullptr, c.mode, 0);
    // The model starts from the console's state after SetUp and this initialisation: the run's
    // mode, white on black, nothing on screen.
    ScreenModel model(framebuffer(), c.mode, white, black, 0, 0);
    const std::uint32_t palette[] = {white, black, text_colour, back_colour, 0x80FF8040};
    for (int step = 0; step < 1500; ++step) {
        // Cases 0-3 each come one time in ten; the other six in ten print.
        switch (below(10)) {
        case 0: {
            // Columns -2 to 69 and rows -2 to 35, so some moves are off the grid and must be
            // ignored by both.
            const int column = below(72) - 2;
            const int row = below(38) - 2;
            pspDebugScreenSetXY(column, row);
            model.set_xy(column, row);
            break;
        }
        case 1: {
            const std::uint32_t colour = palette[below(5)];
            if (below(2) == 0) {
                pspDebugScreenSetTextColor(colour);
                model.set_text_color(colour);
            } else {
                pspDebugScreenSetBackColor(colour);
                model.set_back_color(colour);
            }
            break;
        }
        case 2: {
            // x up to 504 and y up to 264 keep the whole glyph on the framebuffer, its last pixel
            // at most (511, 271).
            const int x = below(505);
            const int y = below(265);
            // Values from -128 to 383 exercise the low-byte rule.
            const int ch = below(512) - 128;
            const std::uint32_t colour = palette[below(5)];
            pspDebugScreenPutChar(x, y, colour, ch);
            model.put_char(x, y, colour, ch);
            break;
        }
        case 3: {
            const int row = below(34);
            _pspDebugScreenClearLine(row);
            model.clear_line(row);
            break;
        }
        default: {
            // Up to 149 bytes, zero included.
            std::vector<unsigned char> bytes(static_cast<std::size_t>(below(150)));
            for (unsigned char &byte : bytes) {
                const int pick = below(10);
                // Tab and newline one time in ten each; the other bytes can be any value, tab and
                // newline again among them.
                byte = pick == 0 ? '\t' : pick == 1 ? '\n' : static_cast<unsigned char>(below(256));
            }
            const int printed = pspDebugScreenPrintData(
                reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
            ASSERT_EQ(printed, static_cast<int>(bytes.size()));
            model.print(bytes);
            break;
        }
        }
        // The cursor is compared after every step, the framebuffer at every 250th step and at the
        // end.
        ASSERT_EQ(cursor(), (Cursor{model.x(), model.y()})) << "step " << step;
        if (step % 250 == 0) {
            ASSERT_TRUE(model.matches(framebuffer())) << "step " << step;
        }
    }
    EXPECT_TRUE(model.matches(framebuffer()));
    // Decided by the generator, so whether a clear ends the run is fixed for each seed.
    if (below(2) == 0) {
        pspDebugScreenClear();
        model.clear();
        EXPECT_TRUE(model.matches(framebuffer()));
    }
}

// Mode 3 runs with three seeds and each other mode with one.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomText,
                         ::testing::Values(RandomRun{1, 3}, RandomRun{2, 3}, RandomRun{3, 0},
                                           RandomRun{4, 1}, RandomRun{5, 2}, RandomRun{6, 3}));

} // namespace
