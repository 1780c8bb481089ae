// Drawing on the window's pixels: the handheld's screen scaled by an integer factor (nearest
// neighbour: each pixel a square of the same colour), filled rectangles, and text in the console's
// own font `msx`, so that the window needs no font of the host's.
#pragma once

#include "handheld/frontends/window/layout.h"
#include "handheld/screen/screen.h"

#include <cstdint>
#include <string_view>

namespace zelvo {

// 0xRRGGBB.
using Colour = std::uint32_t;

// 32-bit pixels with 8-bit channels at these bit positions (the rest unused), as SDL describes a
// surface's format.
struct ChannelShifts {
    int red = 16, green = 8, blue = 0;
};

// A view of `width` x `height` pixels at `pixels`, rows `pitch` bytes apart; it owns nothing.
// Everything drawn is clipped to it.
class PixelCanvas {
  public:
    PixelCanvas(void *pixels, int pitch, int width, int height, ChannelShifts shifts = {});

    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel at (x, y) as 0xRRGGBB; (x, y) inside the canvas.
    Colour at(int x, int y) const;

    void fill(Rect area, Colour colour);
    // `image` with its top-left pixel at (x, y), each pixel `scale` x `scale`.
    void blit_scaled(const RgbImage &image, int x, int y, int scale);
    // `text` from (x, y), each glyph 8 x 8 font pixels 7 apart (the next glyph covers the eighth
    // column, as on the console), each font pixel `scale` x `scale`.
    void text(std::string_view text, int x, int y, int scale, Colour ink, Colour paper);

  private:
    std::uint32_t pack(Colour colour) const;
    std::uint32_t *row(int y) const;

    std::uint8_t *pixels_;
    int pitch_;
    int width_, height_;
    ChannelShifts shifts_;
};

} // namespace zelvo
