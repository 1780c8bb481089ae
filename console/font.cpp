// The font `msx`, drawn as bitmap art and packed to bytes by the compiler.
//
// Each glyph is eight rows of eight cells, '#' for a set pixel and '.' for a clear one; the art
// lives in two files of 128 glyphs each, in code order.
#include "console/font.h"

namespace {

struct GlyphArt {
    int code;
    const char *name;
    const char *rows[8];
};

constexpr GlyphArt font_art[] = {
#include "console/font_glyphs_00_7f.inc"
#include "console/font_glyphs_80_ff.inc"
};

constexpr bool art_is_complete() {
    if (sizeof(font_art) / sizeof(font_art[0]) != 256)
        return false;
    for (int code = 0; code < 256; ++code) {
        if (font_art[code].code != code)
            return false;
        for (const char *row : font_art[code].rows) {
            int cells = 0;
            for (; row[cells] != '\0'; ++cells)
                if (row[cells] != '#' && row[cells] != '.')
                    return false;
            if (cells != 8)
                return false;
        }
    }
    return true;
}
static_assert(art_is_complete(), "every code 0-255 in order, each row eight cells of '#' or '.'");

constexpr unsigned char packed(int index) {
    const char *row = font_art[index / 8].rows[index % 8];
    unsigned char byte = 0;
    for (int cell = 0; cell < 8; ++cell)
        byte = static_cast<unsigned char>(byte << 1 | (row[cell] == '#'));
    return byte;
}

} // namespace

#define ZELVO_BYTES_8(i)                                                                           \
    packed(i), packed(i + 1), packed(i + 2), packed(i + 3), packed(i + 4), packed(i + 5),          \
        packed(i + 6), packed(i + 7)
#define ZELVO_BYTES_64(i)                                                                          \
    ZELVO_BYTES_8(i), ZELVO_BYTES_8(i + 8), ZELVO_BYTES_8(i + 16), ZELVO_BYTES_8(i + 24),          \
        ZELVO_BYTES_8(i + 32), ZELVO_BYTES_8(i + 40), ZELVO_BYTES_8(i + 48), ZELVO_BYTES_8(i + 56)
#define ZELVO_BYTES_512(i)                                                                         \
    ZELVO_BYTES_64(i), ZELVO_BYTES_64(i + 64), ZELVO_BYTES_64(i + 128), ZELVO_BYTES_64(i + 192),   \
        ZELVO_BYTES_64(i + 256), ZELVO_BYTES_64(i + 320), ZELVO_BYTES_64(i + 384),                 \
        ZELVO_BYTES_64(i + 448)

extern "C" constinit const unsigned char msx[2048] = {ZELVO_BYTES_512(0), ZELVO_BYTES_512(512),
                                                      ZELVO_BYTES_512(1024), ZELVO_BYTES_512(1536)};
