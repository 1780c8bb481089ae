/*
 * Keeps a 512 x 272 array of mode-converted pixel values for what the console should draw, plus a
 * copy of the framebuffer bytes past that area. The constructor seeds both from the device
 * framebuffer. print, put_char, set_xy, clear_line and clear update the pixels and the 68 x 34
 * cursor, drawing 8 x 8 font glyphs on a 7-pixel column advance and an 8-pixel row pitch. matches
 * reports the first pixel that differs or the first byte past the area that changed.
 */
#include "tests/console/screen_model.h"

#include "console/font.h"
#include "console/pixels.h"

#include <algorithm>
#include <cstddef>

namespace console_test {

namespace {
constexpr std::size_t screen_pixels = std::size_t{line_pixels} * screen_lines;
}

// Modes 0-2 go through their converters; mode 3 and any other value return the colour unchanged.
std::uint32_t pixel_of(int mode, std::uint32_t colour) {
    switch (mode) {
    case 0:
        return convert_8888_to_565(colour);
    case 1:
        return convert_8888_to_5551(colour);
    case 2:
        return convert_8888_to_4444(colour);
    default:
        return colour;
    }
}

// Masking with 0xFF keeps any code inside the 256-glyph table, so -1 reads glyph 0xFF.
bool glyph_bit(int code, int j, int k) {
    return (msx[(code & 0xFF) * 8 + k] >> (7 - j)) & 1;
}

ScreenModel::ScreenModel(const DeviceFramebuffer &framebuffer, int mode, std::uint32_t text,
                         std::uint32_t back, int x, int y)
    : mode_(mode), text_(text), back_(back), x_(x), y_(y), pixels_(screen_pixels) {
    for (int py = 0; py < screen_lines; ++py)
        for (int px = 0; px < line_pixels; ++px)
            pixels_[static_cast<std::size_t>(py * line_pixels + px)] =
                framebuffer.pixel(mode, px, py);
    // In 16-bit modes the pixels use 512 * 272 * 2 = 278528 bytes, so the other 278528 are kept;
    // in mode 3 nothing is kept.
    const auto bytes = framebuffer.bytes();
    const std::size_t used = screen_pixels * static_cast<std::size_t>(pixel_size(mode));
    beyond_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
}

void ScreenModel::draw(int x, int y, std::uint32_t colour, int code) {
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            pixels_.at(static_cast<std::size_t>((y + k) * line_pixels + x + j)) =
                pixel_of(mode_, glyph_bit(code, j, k) ? colour : back_);
}

void ScreenModel::new_row() {
    y_ = (y_ + 1) % grid_rows;
    clear_line(y_);
    x_ = 0;
}

// A byte wraps the cursor when it moves to column 68; the row after 33 is 0, and that row is
// cleared first.
void ScreenModel::print(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes) {
        if (byte == '\t') {
            // Up to five blank cells, never past column 67; reaching the edge starts a new row.
            for (int n = 0; n < 5 && x_ < grid_columns; ++n, ++x_)
                draw(x_ * 7, y_ * 8, text_, ' ');
            if (x_ == grid_columns)
                new_row();
        } else if (byte == '\n') {
            new_row();
        } else {
            draw(x_ * 7, y_ * 8, text_, byte);
            if (++x_ == grid_columns)
                new_row();
        }
    }
}

void ScreenModel::put_char(int x, int y, std::uint32_t colour, int ch) {
    draw(x, y, colour, ch);
}

void ScreenModel::set_xy(int column, int row) {
    // Each coordinate is checked on its own: set_xy(70, 5) moves only the row.
    if (column >= 0 && column < grid_columns)
        x_ = column;
    if (row >= 0 && row < grid_rows)
        y_ = row;
}

void ScreenModel::clear_line(int row) {
    for (int k = 0; k < 8; ++k)
        for (int px = 0; px < 477; ++px)
            pixels_.at(static_cast<std::size_t>((row * 8 + k) * line_pixels + px)) =
                pixel_of(mode_, back_);
}

void ScreenModel::clear() {
    // Unlike clear_line, this fills the whole 512-pixel width of every line.
    std::fill(pixels_.begin(), pixels_.end(), pixel_of(mode_, back_));
    x_ = 0;
    y_ = 0;
}

::testing::AssertionResult ScreenModel::matches(const DeviceFramebuffer &framebuffer) const {
    for (int py = 0; py < screen_lines; ++py)
        for (int px = 0; px < line_pixels; ++px) {
            const std::uint32_t want = pixels_[static_cast<std::size_t>(py * line_pixels + px)];
            const std::uint32_t got = framebuffer.pixel(mode_, px, py);
            if (got != want)
                return ::testing::AssertionFailure() << "pixel (" << px << ", " << py << ") is 0x"
                                                     << std::hex << got << ", expected 0x" << want;
        }
    const auto bytes = framebuffer.bytes();
    const std::size_t used = screen_pixels * static_cast<std::size_t>(pixel_size(mode_));
    // This loop has nothing to check in mode 3, because beyond_ is empty there.
    for (std::size_t i = 0; i < beyond_.size(); ++i)
        if (bytes[used + i] != beyond_[i])
            return ::testing::AssertionFailure()
                   << "byte " << used + i << " past the framebuffer was written";
    return ::testing::AssertionSuccess();
}

} // namespace console_test
