// The framebuffer text console: a cursor on a 68 x 34 grid of 7 x 8 pixel cells, glyphs of the
// font `msx` written pixel by pixel into the framebuffer in one of four pixel formats.
//
// The framebuffer is the only record of the text: nothing is kept or redrawn. Colours are turned
// into the current pixel format once per glyph or fill; a glyph row is then written from a small
// table of ready-made pixels, four per nibble of the font byte, so the inner loop only copies.
#include "console/console.h"
#include "console/font.h"
#include "console/pixels.h"
#include "libc/libc.h"
#include "platform/display.h"
#include "platform/ge.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace {

constexpr int columns = 68;
constexpr int rows = 34;
constexpr int cell_width = 7;  // the advance; a glyph is one pixel wider and overlaps the next
constexpr int cell_height = 8; // glyph rows
constexpr int glyph_width = 8;
constexpr int line_pixels = 512; // pixels per framebuffer line, in every mode
constexpr int screen_lines = 272;
constexpr int grid_pixels = (columns - 1) * cell_width + glyph_width; // 477: x = 0-476
constexpr int tab_cells = 5;
constexpr int format_buffer_size = 2048;
constexpr uintptr_t uncached_view = 0x40000000; // graphics memory seen without the data cache
constexpr int display_mode_lcd = 0;
constexpr int display_width = 480;
constexpr int display_sync_next_frame = 1;
constexpr int default_mode = 3;

// Console state: module-level, constant-initialised, living for the whole run.
constinit int X = 0;
constinit int Y = 0;
constinit uint32_t fg_col = 0xFFFFFFFF;
constinit uint32_t bg_col = 0;
constinit uintptr_t g_vram_base = 0x04000000;
constinit int g_vram_mode = default_mode;
constinit int32_t g_vram_offset = 0;
constinit uint32_t init = 0;

// Four pixels for each value of a font nibble (bit 3 leftmost), for one pair of text and
// background pixels. Kept between glyphs: text is mostly printed in one pair of colours.
struct NibblePixels {
    bool ready;
    uint32_t text;
    uint32_t back;
    uint32_t pixels[16][4];
};
constinit NibblePixels nibble_pixels{};

using NibbleTable = const uint32_t (*)[4];

NibbleTable nibble_table(uint32_t text, uint32_t back) {
    NibblePixels &table = nibble_pixels;
    if (!table.ready || table.text != text || table.back != back) {
        for (unsigned nibble = 0; nibble < 16; ++nibble)
            for (unsigned j = 0; j < 4; ++j)
                table.pixels[nibble][j] = (nibble & (8u >> j)) != 0 ? text : back;
        table.text = text;
        table.back = back;
        table.ready = true;
    }
    return table.pixels;
}

// What drawing needs, taken once per glyph or per print: where pixel (0, 0) is, the background
// pixel and the nibble table for the text and background pixels.
struct Canvas {
    uintptr_t origin;
    uint32_t back;
    NibbleTable pixels;
};

// Address of pixel (x, y); unsigned arithmetic so that no position is undefined behaviour.
template <typename Pixel> Pixel *pixel_at(uintptr_t origin, int x, int y) {
    const uintptr_t index = static_cast<uintptr_t>(static_cast<intptr_t>(x)) +
                            static_cast<uintptr_t>(static_cast<intptr_t>(y)) * line_pixels;
    return reinterpret_cast<Pixel *>(origin + index * sizeof(Pixel));
}

// `count` stores of `value` from `at`, unrolled: a fill is then stores and little else.
template <int count, typename Pixel> void store_run(Pixel *at, Pixel value) {
#pragma GCC unroll 32
    for (int i = 0; i < count; ++i)
        at[i] = value;
}

template <typename Pixel> void draw_glyph(const Canvas &canvas, int x, int y, unsigned code) {
    const unsigned char *glyph = &msx[code * 8];
    Pixel *line = pixel_at<Pixel>(canvas.origin, x, y);
    // Taken into locals: the stores below could otherwise be feared to change them.
    const NibbleTable pixels = canvas.pixels;
    const Pixel back = static_cast<Pixel>(canvas.back);
    // Unrolled, every row's pixels lie at fixed offsets from the first: no loop counter, no
    // pointer steps, only the loads and the stores.
#pragma GCC unroll 8
    for (int k = 0; k < cell_height; ++k, line += line_pixels) {
        if (glyph[k] == 0) { // a blank row, common in text: the background pixel straight away
            store_run<glyph_width>(line, back);
            continue;
        }
        const uint32_t *left = pixels[glyph[k] >> 4];
        const uint32_t *right = pixels[glyph[k] & 0xF];
        // All eight read before any is written, so they can move as whole blocks.
        const Pixel p0 = static_cast<Pixel>(left[0]), p1 = static_cast<Pixel>(left[1]),
                    p2 = static_cast<Pixel>(left[2]), p3 = static_cast<Pixel>(left[3]),
                    p4 = static_cast<Pixel>(right[0]), p5 = static_cast<Pixel>(right[1]),
                    p6 = static_cast<Pixel>(right[2]), p7 = static_cast<Pixel>(right[3]);
        line[0] = p0;
        line[1] = p1;
        line[2] = p2;
        line[3] = p3;
        line[4] = p4;
        line[5] = p5;
        line[6] = p6;
        line[7] = p7;
    }
}

// `lines` lines of `width` pixels from pixel (0, y), 512 pixels apart. Thirty-two stores a turn
// (a whole line is sixteen turns), so the loop's own work is small beside the stores; the rest of
// a line goes sixteen, eight, then one at a time.
template <typename Pixel>
void fill_lines(uintptr_t origin, int y, int width, int lines, uint32_t pixel) {
    Pixel *line = pixel_at<Pixel>(origin, 0, y);
    const Pixel value = static_cast<Pixel>(pixel);
    for (int l = 0; l < lines; ++l, line += line_pixels) {
        Pixel *at = line;
        Pixel *const blocks_end = line + (width & ~31);
        if (at != blocks_end) {
            do { // tested at the bottom only: one branch a turn
                store_run<32>(at, value);
                at += 32;
            } while (at != blocks_end);
        }
        if ((width & 16) != 0) {
            store_run<16>(at, value);
            at += 16;
        }
        if ((width & 8) != 0) {
            store_run<8>(at, value);
            at += 8;
        }
        for (Pixel *const end = line + width; at != end; ++at)
            *at = value;
    }
}

// A row clear draws glyph 0xDB in the background colour in all 68 cells: with text and
// background alike every pixel of the cells gets that colour, whatever the glyph's bits, so it
// is one fill of pixels 0-476 over the row's eight lines.
template <typename Pixel> void clear_row(uintptr_t origin, int row, uint32_t back) {
    fill_lines<Pixel>(origin, row * cell_height, grid_pixels, cell_height, back);
}

// The cursor rules of one print, on a copy of the cursor written back at its end.
template <typename Pixel> struct Printer {
    const Canvas &canvas;
    int x;
    int y;

    void draw_cell(unsigned code) const {
        draw_glyph<Pixel>(canvas, x * cell_width, y * cell_height, code);
    }
    void new_row() {
        y = y + 1 == rows ? 0 : y + 1;
        clear_row<Pixel>(canvas.origin, y, canvas.back);
        x = 0;
    }
    void printable(unsigned code) {
        draw_cell(code);
        if (++x == columns)
            new_row();
    }
    // Five blank cells. Near the right edge only the cells up to column 67 are drawn and the
    // cursor then takes the new-row step, as after a printable character in column 67: the
    // column stays on the grid and nothing is drawn past it.
    void tab() {
        const int end = x + tab_cells < columns ? x + tab_cells : columns;
        for (; x < end; ++x)
            draw_cell(' ');
        if (x == columns)
            new_row();
    }
};

template <typename Pixel> void print_bytes(const Canvas &canvas, const char *data, int size) {
    Printer<Pixel> printer{canvas, X, Y};
    for (int i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        switch (byte) {
        case '\t':
            printer.tab();
            break;
        case '\n':
            printer.new_row();
            break;
        default: // every other byte, zero and carriage return included, is a glyph
            printer.printable(byte);
            break;
        }
    }
    X = printer.x;
    Y = printer.y;
}

uint32_t keep_8888(uint32_t colour) {
    return colour;
}
uint32_t to_565(uint32_t colour) {
    return convert_8888_to_565(colour);
}
uint32_t to_5551(uint32_t colour) {
    return convert_8888_to_5551(colour);
}
uint32_t to_4444(uint32_t colour) {
    return convert_8888_to_4444(colour);
}

struct PixelFormat {
    uint32_t (*convert)(uint32_t colour);
    void (*draw)(const Canvas &canvas, int x, int y, unsigned code);
    void (*fill)(uintptr_t origin, int y, int width, int lines, uint32_t pixel);
    void (*clear_row)(uintptr_t origin, int row, uint32_t back);
    void (*print)(const Canvas &canvas, const char *data, int size);
    int32_t size; // bytes per pixel, a power of two
};

template <typename Pixel> constexpr PixelFormat pixel_format(uint32_t (*convert)(uint32_t colour)) {
    return {convert,          draw_glyph<Pixel>,  fill_lines<Pixel>,
            clear_row<Pixel>, print_bytes<Pixel>, static_cast<int32_t>(sizeof(Pixel))};
}

// Indexed by the mode number, which is also the display's pixel-format number.
constexpr PixelFormat pixel_formats[4] = {
    pixel_format<uint16_t>(to_565),
    pixel_format<uint16_t>(to_5551),
    pixel_format<uint16_t>(to_4444),
    pixel_format<uint32_t>(keep_8888),
};

int mode_or_default(int mode) {
    return static_cast<unsigned>(mode) < sizeof pixel_formats / sizeof pixel_formats[0]
               ? mode
               : default_mode;
}

const PixelFormat &current_format() {
    return pixel_formats[g_vram_mode];
}

// The base plus the offset taken down to a whole pixel (towards minus infinity: two's complement
// masking of a negative offset rounds down).
uintptr_t framebuffer_origin(const PixelFormat &format) {
    const int32_t aligned = g_vram_offset & ~(format.size - 1);
    return g_vram_base + static_cast<uintptr_t>(static_cast<intptr_t>(aligned));
}

Canvas canvas_for(const PixelFormat &format, uint32_t text_colour) {
    const uint32_t back = format.convert(bg_col);
    return {framebuffer_origin(format), back, nibble_table(format.convert(text_colour), back)};
}

void clear_screen(uint32_t colour) {
    const PixelFormat &format = current_format();
    format.fill(framebuffer_origin(format), 0, line_pixels, screen_lines, format.convert(colour));
}

} // namespace

extern "C" {

void pspDebugScreenInitEx(void *vram_base, int mode, int setup) {
    X = 0;
    Y = 0;
    const uintptr_t base = vram_base != nullptr
                               ? reinterpret_cast<uintptr_t>(vram_base)
                               : reinterpret_cast<uintptr_t>(sceGeEdramGetAddr()) | uncached_view;
    mode = mode_or_default(mode);
    g_vram_base = base;
    g_vram_mode = mode;
    g_vram_offset = 0;
    if (setup != 0) {
        sceDisplaySetMode(display_mode_lcd, display_width, screen_lines);
        sceDisplaySetFrameBuf(reinterpret_cast<void *>(base), line_pixels, mode,
                              display_sync_next_frame);
    }
    clear_screen(bg_col);
    init = 1;
}

void pspDebugScreenInit(void) {
    pspDebugScreenInitEx(nullptr, default_mode, 1);
}

void pspDebugScreenClear(void) {
    if (init == 0)
        return;
    clear_screen(bg_col);
    X = 0;
    Y = 0;
}

int pspDebugScreenPrintData(const char *data, int size) {
    if (init == 0 || size <= 0)
        return 0;
    const PixelFormat &format = current_format();
    format.print(canvas_for(format, fg_col), data, size);
    return size;
}

int pspDebugScreenPrintf(const char *format, ...) {
    char buffer[format_buffer_size];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const int longest = format_buffer_size - 1;
    return pspDebugScreenPrintData(buffer, length < longest ? length : longest);
}

int pspDebugScreenPuts(const char *text) {
    return pspDebugScreenPrintData(text, static_cast<int>(strlen(text)));
}

void pspDebugScreenPutChar(int x, int y, uint32_t colour, int ch) {
    if (init == 0)
        return;
    const PixelFormat &format = current_format();
    format.draw(canvas_for(format, colour), x, y, static_cast<unsigned>(ch) & 0xFF);
}

void pspDebugScreenSetXY(int column, int row) {
    if (column >= 0 && column < columns)
        X = column;
    if (row >= 0 && row < rows)
        Y = row;
}

int pspDebugScreenGetX(void) {
    return X;
}

int pspDebugScreenGetY(void) {
    return Y;
}

void pspDebugScreenSetTextColor(uint32_t colour) {
    fg_col = colour;
}

void pspDebugScreenSetBackColor(uint32_t colour) {
    bg_col = colour;
}

void pspDebugScreenSetColorMode(int mode) {
    g_vram_mode = mode_or_default(mode);
}

void pspDebugScreenSetBase(void *vram_base) {
    g_vram_base = reinterpret_cast<uintptr_t>(vram_base);
}

void pspDebugScreenSetOffset(int offset) {
    g_vram_offset = offset;
}

void _pspDebugScreenClearLine(int row) {
    if (init == 0)
        return;
    const PixelFormat &format = current_format();
    format.clear_row(framebuffer_origin(format), row, format.convert(bg_col));
}

} // extern "C"
