// Renders the console font `msx` as a labelled 16 x 16 sheet of enlarged glyphs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fontsheet {

struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// An RGB image, rows top first, three bytes per pixel.
class Canvas {
  public:
    Canvas(int width, int height, Rgb fill);
    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    Rgb at(int x, int y) const;
    // Paints the rectangle, clipped to the canvas.
    void fill(int x, int y, int w, int h, Rgb colour);

  private:
    int width_;
    int height_;
    std::vector<std::uint8_t> bytes_;
};

// Where things are on the sheet; pixel positions of glyph cells and labels.
struct SheetLayout {
    static constexpr int glyph_scale = 4; // each font pixel becomes 4 x 4
    static constexpr int label_scale = 2;
    static constexpr int grid_line = 1;
    static constexpr int cell = 8 * glyph_scale;
    static constexpr int pitch = cell + grid_line;
    static constexpr int margin = 8;
    static constexpr int label_advance = 7 * label_scale; // the console's 7-pixel advance
    static constexpr int grid_left = margin + 4 * label_advance + margin; // "0xF0" fits left
    static constexpr int grid_top = margin + 8 * label_scale + margin;
    static constexpr int grid_size = 16 * pitch + grid_line;
    static constexpr int width = grid_left + grid_size + margin;
    static constexpr int height = grid_top + grid_size + margin;

    // Top-left pixel of the enlarged glyph for `code`.
    static constexpr int glyph_x(int code) { return grid_left + grid_line + (code % 16) * pitch; }
    static constexpr int glyph_y(int code) { return grid_top + grid_line + (code / 16) * pitch; }
};

struct SheetColours {
    Rgb page{0x20, 0x20, 0x28};
    Rgb grid{0x70, 0x70, 0x80};
    Rgb cell_back{0x00, 0x00, 0x00};
    Rgb ink{0xFF, 0xFF, 0xFF};
    Rgb label{0xFF, 0xD0, 0x40};
};

// Draws the glyph `code` of `font` (256 x 8 bytes) with its top-left pixel at (x, y), each font
// pixel `scale` x `scale`; set bits in `ink`, clear bits in `back`.
void draw_glyph(Canvas &canvas, std::span<const unsigned char, 2048> font, int code, int x, int y,
                int scale, Rgb ink, Rgb back);

// The whole sheet: grid, labels 0x00..0xF0 down the left and 0..F along the top, all 256 glyphs.
Canvas render_font_sheet(std::span<const unsigned char, 2048> font, const SheetColours &colours);

} // namespace fontsheet
