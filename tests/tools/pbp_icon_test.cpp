// ICON0 and the page's home-screen icons: text drawn with the console's font on the console's
// 7 x 8 grid, centred, white on black.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/font.h"
#include "tools/pbp/icon.h"

namespace {

struct BlockCase {
    const char *name;
    std::vector<std::string> rows;
    int width;
    int height;
    int left; // where the block's top-left pixel lands, worked out by hand
    int top;
};

bool glyph_bit(unsigned char code, int row, int column) {
    return msx[code * 8 + row] & (0x80 >> column);
}

// What pixel (x, y) shows, found from the pixel's side: the cell it falls in, or the last pixel
// column of the cell before when no glyph follows to cover it.
bool expected_white(const BlockCase &c, int x, int y) {
    const int u = x - c.left;
    const int v = y - c.top;
    if (u < 0 || v < 0 || v >= 8 * static_cast<int>(c.rows.size()))
        return false;
    const std::string &row = c.rows[v / 8];
    const int cell = u / 7;
    const int row_count = static_cast<int>(row.size());
    if (cell < row_count)
        return glyph_bit(static_cast<unsigned char>(row[cell]), v % 8, u % 7);
    if (cell == row_count && u % 7 == 0 && row_count > 0)
        return glyph_bit(static_cast<unsigned char>(row[cell - 1]), v % 8, 7);
    return false;
}

void expect_block(const BlockCase &c, const std::vector<std::uint8_t> &rgb) {
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t want = expected_white(c, x, y) ? 0xFF : 0x00;
            const auto at = (static_cast<std::size_t>(y) * c.width + x) * 3;
            if ((rgb[at] != want || rgb[at + 1] != want || rgb[at + 2] != want) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{rgb[at]} << ","
                              << int{rgb[at + 1]} << "," << int{rgb[at + 2]} << ", expected "
                              << int{want};
        }
    EXPECT_EQ(wrong, 0);
}

std::string all_codes_from(int first, int count) {
    std::string text;
    for (int code = first; code < first + count; ++code)
        text += static_cast<char>(code);
    return text;
}

std::vector<std::string> every_code() {
    std::vector<std::string> rows;
    for (int first = 0; first < 256; first += 32)
        rows.push_back(all_codes_from(first, 32));
    return rows;
}

void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.name;
}

class TextBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(TextBlock, MatchesTheFontOnTheConsoleGrid) {
    const auto &c = GetParam();
    const std::vector<std::string_view> rows(c.rows.begin(), c.rows.end());
    expect_block(c, zelvo::pbp::draw_text_block(rows, c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextBlock,
    ::testing::Values(
        // 8 x 8 glyph on 16 x 16: (16 - 8) / 2 = 4 both ways.
        BlockCase{"OneGlyph", {"A"}, 16, 16, 4, 4},
        // Two cells are 2 * 7 + 1 = 15 pixels wide, two rows 16 high.
        BlockCase{"OverlappingCellsAndAShortRow", {"AB", "C"}, 20, 20, 2, 2},
        // Every code, 32 a row: 225 x 64 on 240 x 70.
        BlockCase{"EveryCode", every_code(), 240, 70, 7, 3},
        // 29 cells (204 pixels) on 144: clipped 30 pixels each side.
        BlockCase{"WiderThanTheImage", {"Zelvorandikast Zelvorandikast"}, 144, 8, -30, 0},
        BlockCase{"TallerThanTheImage", {"#", "#", "#"}, 2, 2, -3, -11},
        BlockCase{"NoRows", {}, 10, 10, 0, 0}, BlockCase{"NoPixels", {"A"}, 0, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Icon, IsTheMenusTitleBlockCentred) {
    // The menu's rows 0 to 2: 19 cells, 134 x 24 pixels, centred on 144 x 80 at (5, 28).
    const BlockCase icon{
        "Icon", {"###################", "Zelvorandikast v1.0", "###################"}, 144, 80, 5,
        28};
    ASSERT_EQ(zelvo::pbp::icon_width, 144);
    ASSERT_EQ(zelvo::pbp::icon_height, 80);
    expect_block(icon, zelvo::pbp::draw_icon());
}

// A title of one's own in the same block: framed by as many '#', cut to the 20 cells a row of the
// icon holds, each character beyond ASCII a '?' (the font draws bytes).
TEST(Icon, ShowsATitleOfItsOwnInTheSameBlock) {
    const struct {
        const char *title;
        BlockCase block;
    } cases[] = {
        // 5 cells, 36 x 24 pixels, at ((144 - 36) / 2, 28).
        {"Hello", {"Hello", {"#####", "Hello", "#####"}, 144, 80, 54, 28}},
        {"M\xC3\xBAsica", {"Utf8", {"######", "M?sica", "######"}, 144, 80, 50, 28}},
        // 20 cells, 141 pixels, at (1, 28).
        {"A title longer than the icon is wide",
         {"Cut",
          {std::string(20, '#'), "A title longer than ", std::string(20, '#')},
          144,
          80,
          1,
          28}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.block.name);
        expect_block(c.block, zelvo::pbp::draw_icon(c.title));
    }
}

struct SquareCase {
    int size;
    bool maskable;
    int scale; // worked out by hand: the largest whole scale of the block that fits, at least 1
    int left;
    int top;
};

void PrintTo(const SquareCase &c, std::ostream *os) {
    *os << c.size << (c.maskable ? " maskable" : "");
}

class SquareIcon : public ::testing::TestWithParam<SquareCase> {};

// The name in three rows, framed (36 x 40) or, maskable, not (36 x 24), scaled whole and centred
// on black; a maskable one's every lit pixel within its safe zone.
TEST_P(SquareIcon, IsTheTitleInThreeRowsScaledWholeAndCentredOnBlack) {
    const SquareCase &c = GetParam();
    const std::vector<std::string_view> framed = {"#####", "Zelvo", "randi", "kast", "#####"};
    const std::vector<std::string_view> rows =
        c.maskable ? std::vector(framed.begin() + 1, framed.end() - 1) : framed;
    const int width = 36, height = static_cast<int>(rows.size()) * 8;
    const std::vector<std::uint8_t> block = zelvo::pbp::draw_text_block(rows, width, height);
    const std::vector<std::uint8_t> square = zelvo::pbp::draw_square_icon(c.size, c.maskable);
    ASSERT_EQ(square.size(), static_cast<std::size_t>(c.size) * c.size * 3);
    int wrong = 0;
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x) {
            const int u = x - c.left;
            const int v = y - c.top;
            const bool inside = u >= 0 && v >= 0 && u < width * c.scale && v < height * c.scale;
            const std::uint8_t want =
                inside ? block[((v / c.scale) * width + u / c.scale) * 3] : std::uint8_t{0};
            const auto at = (static_cast<std::size_t>(y) * c.size + x) * 3;
            if ((square[at] != want || square[at + 1] != want || square[at + 2] != want) &&
                ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{square[at]}
                              << ", expected " << int{want};
            if (c.maskable && want != 0)
                EXPECT_LE(std::hypot(x + 0.5 - c.size / 2.0, y + 0.5 - c.size / 2.0), 0.4 * c.size)
                    << "(" << x << ", " << y << ") outside the safe zone";
        }
    EXPECT_EQ(wrong, 0);
}

// The manifest's two (192, and 512 maskable), the others for their scales, and a square smaller
// than the block (clipped).
INSTANTIATE_TEST_SUITE_P(
    Sizes, SquareIcon,
    ::testing::Values(SquareCase{192, false, 4, 24, 16}, SquareCase{512, true, 9, 94, 148},
                      SquareCase{512, false, 11, 58, 36}, SquareCase{192, true, 3, 42, 60},
                      SquareCase{30, false, 1, -3, -5}),
    [](const auto &info) {
        return std::to_string(info.param.size) + (info.param.maskable ? "Maskable" : "");
    });

} // namespace
