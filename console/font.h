// The console's font: 256 glyphs of 8 x 8 pixels, 8 bytes each, top row first, bit 7 leftmost.
#pragma once

extern "C" {
extern const unsigned char msx[2048];
}

// Glyph `code`'s 64 pixels of `font`, row by row from the top, each row left to right:
// plot(column, row, set).
template <typename Plot> void for_each_glyph_pixel(const unsigned char *font, int code, Plot plot) {
    const unsigned char *glyph = font + (code & 0xFF) * 8;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            plot(column, row, ((glyph[row] >> (7 - column)) & 1) != 0);
}
