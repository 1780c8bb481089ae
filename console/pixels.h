// The console's pixel formats: a colour value 0xAABBGGRR turned into a 16-bit pixel. Each channel
// keeps its top bits (truncation), from bit 0 up: red, green, blue, then alpha where there is one.
#pragma once

#include <stdint.h>

// Mode 0: red 0-4, green 5-10, blue 11-15; alpha dropped.
inline constexpr uint16_t convert_8888_to_565(uint32_t colour) {
    const uint32_t red = (colour >> 3) & 0x1F;
    const uint32_t green = (colour >> 10) & 0x3F;
    const uint32_t blue = (colour >> 19) & 0x1F;
    return static_cast<uint16_t>(red | green << 5 | blue << 11);
}

// Mode 1: red 0-4, green 5-9, blue 10-14; bit 15 set for any alpha other than 0.
inline constexpr uint16_t convert_8888_to_5551(uint32_t colour) {
    const uint32_t red = (colour >> 3) & 0x1F;
    const uint32_t green = (colour >> 11) & 0x1F;
    const uint32_t blue = (colour >> 19) & 0x1F;
    const uint32_t alpha = (colour >> 24) != 0 ? 1 : 0;
    return static_cast<uint16_t>(red | green << 5 | blue << 10 | alpha << 15);
}

// Mode 2: the top four bits of red, green, blue and alpha, in that order from bit 0.
inline constexpr uint16_t convert_8888_to_4444(uint32_t colour) {
    const uint32_t red = (colour >> 4) & 0xF;
    const uint32_t green = (colour >> 12) & 0xF;
    const uint32_t blue = (colour >> 20) & 0xF;
    const uint32_t alpha = (colour >> 28) & 0xF;
    return static_cast<uint16_t>(red | green << 4 | blue << 8 | alpha << 12);
}
