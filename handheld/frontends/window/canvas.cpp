/*
 * Draws on a borrowed 32-bit pixel buffer, turning 0xRRGGBB colours into the surface's channel
 * layout with pack and back with at. Rows are found by byte offset through pitch, so any padding
 * at the end of a row is never touched. fill and blit_scaled clip to the canvas before writing.
 * text writes straight into rows when a whole glyph fits, and otherwise goes through fill so that
 * each font pixel is clipped.
 */
#include "handheld/frontends/window/canvas.h"

#include "console/font.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelvo {

PixelCanvas::PixelCanvas(void *pixels, int pitch, int width, int height, ChannelShifts shifts)
    : pixels_(static_cast<std::uint8_t *>(pixels)), pitch_(pitch), width_(width), height_(height),
      shifts_(shifts) {}

std::uint32_t PixelCanvas::pack(Colour c) const {
    return ((c >> 16) & 0xFF) << shifts_.red | ((c >> 8) & 0xFF) << shifts_.green |
           (c & 0xFF) << shifts_.blue;
}

std::uint32_t *PixelCanvas::row(int y) const {
    // pitch counts bytes, so the offset is added to the byte pointer before the cast. The
    // ptrdiff_t product keeps y * pitch from overflowing int.
    return reinterpret_cast<std::uint32_t *>(pixels_ + static_cast<std::ptrdiff_t>(y) * pitch_);
}

Colour PixelCanvas::at(int x, int y) const {
    const std::uint32_t p = row(y)[x];
    return ((p >> shifts_.red) & 0xFF) << 16 | ((p >> shifts_.green) & 0xFF) << 8 |
           ((p >> shifts_.blue) & 0xFF);
}

void PixelCanvas::fill(Rect a, Colour colour) {
    const int x0 = std::max(a.x, 0), x1 = std::min(a.x + a.w, width_);
    const int y0 = std::max(a.y, 0), y1 = std::min(a.y + a.h, height_);
    // An empty vertical range needs no check here: the row loop simply does not run.
    if (x0 >= x1)
        return;
    const std::uint32_t packed = pack(colour);
    for (int y = y0; y < y1; ++y)
        std::fill(row(y) + x0, row(y) + x1, packed);
}

void PixelCanvas::blit_scaled(const RgbImage &image, int x, int y, int scale) {
    // The visible part, in destination pixels.
    const int x0 = std::max(x, 0), x1 = std::min(x + image.width * scale, width_);
    const int y0 = std::max(y, 0), y1 = std::min(y + image.height * scale, height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    // Each source row is scaled once into a line, then copied to its `scale` destination rows.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(x1 - x0));
    // Starts at -1 so that the first destination row always builds the line.
    int source_row = -1;
    for (int dy = y0; dy < y1; ++dy) {
        // y0 >= y, so dy - y is never negative. For example, with y = -5 and scale 3, dy = 0 gives
        // source row 5 / 3 = 1.
        const int sy = (dy - y) / scale;
        if (sy != source_row) {
            source_row = sy;
            const std::uint8_t *src =
                image.rgb.data() + static_cast<std::size_t>(sy) * image.width * 3;
            std::uint32_t *out = line.data();
            const std::uint8_t *p = src + static_cast<std::size_t>((x0 - x) / scale) * 3;
            // The first source pixel may be cut by the left edge, the last by the right one.
            int run = scale - (x0 - x) % scale;
            for (int left = x1 - x0; left > 0; left -= run, run = scale, p += 3) {
                const std::uint32_t packed = std::uint32_t{p[0]} << shifts_.red |
                                             std::uint32_t{p[1]} << shifts_.green |
                                             std::uint32_t{p[2]} << shifts_.blue;
                // min(run, left) trims the last source pixel at the right edge.
                out = std::fill_n(out, std::min(run, left), packed);
            }
        }
        std::memcpy(row(dy) + x0, line.data(), line.size() * sizeof(std::uint32_t));
    }
}

void PixelCanvas::text(std::string_view text, int x, int y, int scale, Colour ink, Colour paper) {
    const std::uint32_t packed_ink = pack(ink), packed_paper = pack(paper);
    for (const char ch : text) {
        // Checked for the full 8-column cell, so a glyph that fits skips per-pixel clipping.
        const bool inside =
            x >= 0 && y >= 0 && x + 8 * scale <= width_ && y + kGlyphHeight * scale <= height_;
        for_each_glyph_pixel(msx, static_cast<unsigned char>(ch), [&](int column, int r, bool set) {
            if (!inside) {
                fill({x + column * scale, y + r * scale, scale, scale}, set ? ink : paper);
                return;
            }
            for (int dy = 0; dy < scale; ++dy)
                std::fill_n(row(y + r * scale + dy) + x + column * scale, scale,
                            set ? packed_ink : packed_paper);
        });
        // Moves on by kGlyphAdvance font pixels, not the 8 columns tested in `inside`, so the next
        // glyph may cover this one's last column.
        x += kGlyphAdvance * scale;
    }
}

} // namespace zelvo
