/*
 * Paints an RGB image of a 256-glyph 8 × 8 font. Canvas owns the pixel bytes and clips every
 * rectangle it fills, and draw_glyph turns each font pixel into a scale × scale fill.
 * render_font_sheet lays out the grid, the hex labels and all glyphs at positions taken from
 * SheetLayout. The grid colour is painted first over the whole grid, so the one-pixel gaps that
 * glyph cells leave between them stay as grid lines.
 */
#include "tools/fontsheet/font_sheet.h"

#include "console/font.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace fontsheet {

Canvas::Canvas(int width, int height, Rgb fill_colour) : width_(width), height_(height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("canvas size must be positive");
    // Multiplied in size_t, so a large canvas does not overflow int; the fill that follows sets
    // every pixel.
    bytes_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    fill(0, 0, width, height, fill_colour);
}

Rgb Canvas::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("pixel outside the canvas");
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(x)) *
                          3;
    return {bytes_[i], bytes_[i + 1], bytes_[i + 2]};
}

void Canvas::fill(int x, int y, int w, int h, Rgb colour) {
    // Clips to the canvas; a rectangle wholly outside gives an empty range and paints nothing.
    const int x0 = std::max(x, 0), x1 = std::min(x + w, width_);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, height_);
    for (int row = y0; row < y1; ++row) {
        for (int col = x0; col < x1; ++col) {
            const std::size_t i =
                (static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                 static_cast<std::size_t>(col)) *
                3;
            bytes_[i] = colour.r;
            bytes_[i + 1] = colour.g;
            bytes_[i + 2] = colour.b;
        }
    }
}

void draw_glyph(Canvas &canvas, std::span<const unsigned char, 2048> font, int code, int x, int y,
                int scale, Rgb ink, Rgb back) {
    for_each_glyph_pixel(font.data(), code, [&](int column, int row, bool set) {
        // Each font pixel at (column, row) covers scale × scale canvas pixels starting at (x +
        // column·scale, y + row·scale).
        canvas.fill(x + column * scale, y + row * scale, scale, scale, set ? ink : back);
    });
}

namespace {

// Text in the font itself, on the console's 7-pixel advance; later characters overwrite the
// previous one's eighth column, exactly as on the handheld.
void draw_text(Canvas &canvas, std::span<const unsigned char, 2048> font, std::string_view text,
               int x, int y, int scale, Rgb ink, Rgb back) {
    for (char ch : text) {
        draw_glyph(canvas, font, static_cast<unsigned char>(ch), x, y, scale, ink, back);
        x += 7 * scale;
    }
}

constexpr std::string_view hex_digits = "0123456789ABCDEF";

} // namespace

Canvas render_font_sheet(std::span<const unsigned char, 2048> font, const SheetColours &colours) {
    using L = SheetLayout;
    Canvas canvas(L::width, L::height, colours.page);
    canvas.fill(L::grid_left, L::grid_top, L::grid_size, L::grid_size, colours.grid);

    for (int i = 0; i < 16; ++i) {
        // The terminating zero lets the array convert to a one-character string_view.
        const char digit[] = {hex_digits[static_cast<std::size_t>(i)], '\0'};
        // Centres a 5-pixel-wide digit at scale 2 in the 32-pixel cell: (32 − 10) / 2 = 11 pixels
        // in.
        const int column_label_x = L::glyph_x(i) + (L::cell - 5 * L::label_scale) / 2;
        draw_text(canvas, font, digit, column_label_x, L::margin, L::label_scale, colours.label,
                  colours.page);
        const char row_label[] = {'0', 'x', digit[0], '0', '\0'};
        // The 16-pixel-high label sits (32 − 16) / 2 = 8 pixels below the top of its row's cells.
        const int row_label_y = L::glyph_y(i * 16) + (L::cell - 8 * L::label_scale) / 2;
        draw_text(canvas, font, row_label, L::margin, row_label_y, L::label_scale, colours.label,
                  colours.page);
    }
    for (int code = 0; code < 256; ++code)
        draw_glyph(canvas, font, code, L::glyph_x(code), L::glyph_y(code), L::glyph_scale,
                   colours.ink, colours.cell_back);
    return canvas;
}

} // namespace fontsheet
