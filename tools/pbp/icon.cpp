#include "tools/pbp/icon.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/font.h"

namespace zelvo::pbp {

namespace {

// The console's grid: columns advance by 7 pixels, rows by 8, a glyph is 8 x 8.
constexpr int cell_width = 7;
constexpr int cell_height = 8;
constexpr std::uint8_t white = 0xFF;

// The most characters a row of the icon holds.
constexpr std::size_t icon_columns = (icon_width - 1) / cell_width;

void draw_glyph(std::vector<std::uint8_t> &rgb, int width, int height, int x, int y,
                unsigned char code) {
    for_each_glyph_pixel(msx, code, [&](int column, int row, bool set) {
        const int px = x + column;
        const int py = y + row;
        if (px < 0 || py < 0 || px >= width || py >= height)
            return;
        const auto at = (static_cast<std::size_t>(py) * width + px) * 3;
        std::fill_n(rgb.begin() + at, 3, set ? white : std::uint8_t{0});
    });
}

} // namespace

std::vector<std::uint8_t> draw_text_block(std::span<const std::string_view> rows, int width,
                                          int height) {
    std::vector<std::uint8_t> rgb(
        static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 3, 0);
    std::size_t columns = 0;
    for (const auto row : rows)
        columns = std::max(columns, row.size());
    // The block's extent: the last glyph reaches one pixel past its cell.
    const int block_width = columns == 0 ? 0 : static_cast<int>(columns) * cell_width + 1;
    const int block_height = static_cast<int>(rows.size()) * cell_height;
    const int left = (width - block_width) / 2;
    const int top = (height - block_height) / 2;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            draw_glyph(rgb, width, height, left + static_cast<int>(c) * cell_width,
                       top + static_cast<int>(r) * cell_height,
                       static_cast<unsigned char>(rows[r][c]));
    return rgb;
}

std::vector<std::uint8_t> draw_icon(std::string_view title) {
    // The font draws bytes: each character beyond ASCII (a UTF-8 sequence) shows as '?'.
    std::string row;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            row += c;
        else if (byte >= 0xC0)
            row += '?';
    }
    row.resize(std::min(row.size(), icon_columns));
    const std::string rule(row.size(), '#');
    const std::array<std::string_view, 3> block = {rule, row, rule};
    return draw_text_block(block, icon_width, icon_height);
}

std::vector<std::uint8_t> draw_square_icon(int size, bool maskable) {
    size = std::max(size, 0);
    // The title block's name in three rows, framed as the menu frames it: a square-ish block that
    // can be large enough to read on a home screen. Unframed where it must fit the safe zone, to
    // be as large as it can.
    constexpr std::array<std::string_view, 5> framed = {"#####", "Zelvo", "randi", "kast", "#####"};
    const std::span<const std::string_view> block =
        maskable ? std::span(framed).subspan(1, 3) : std::span(framed);
    const int width = 5 * cell_width + 1, height = static_cast<int>(block.size()) * cell_height;
    // The largest whole scale at which the block fills at most 90 % of the square, or for a
    // maskable icon lies in its safe zone: the circle of 40 % of the size about its centre.
    const auto fits = [&](int scale) {
        const double half_width = scale * width / 2.0, half_height = scale * height / 2.0;
        return maskable ? half_width * half_width + half_height * half_height <= 0.16 * size * size
                        : scale * std::max(width, height) <= 0.9 * size;
    };
    int scale = 1;
    while (fits(scale + 1))
        ++scale;
    const std::vector<std::uint8_t> drawn = draw_text_block(block, width, height);
    const int left = (size - width * scale) / 2;
    const int top = (size - height * scale) / 2;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3, 0);
    for (int y = std::max(top, 0); y < std::min(top + height * scale, size); ++y)
        for (int x = std::max(left, 0); x < std::min(left + width * scale, size); ++x) {
            const auto from = (static_cast<std::size_t>((y - top) / scale) * width +
                               static_cast<std::size_t>((x - left) / scale)) *
                              3;
            std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>(from), 3,
                        rgb.begin() + (static_cast<std::ptrdiff_t>(y) * size + x) * 3);
        }
    return rgb;
}

} // namespace zelvo::pbp
