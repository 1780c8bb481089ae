// The framebuffer text console: 8-bit text on a 68 x 34 grid of 7 x 8 pixel cells, drawn straight
// into the display framebuffer with the built-in font `msx`.
#pragma once

#include <stdint.h>

extern "C" {
// Initialises with graphics memory's uncached view, 32-bit pixels, and sets up the display.
void pspDebugScreenInit(void);
// Initialises with `vram_base` (null: graphics memory's uncached view) and pixel `mode` (0-3,
// anything else is 3); tells the display when `setup` is not 0.
void pspDebugScreenInitEx(void *vram_base, int mode, int setup);
// Fills the framebuffer with the background colour; the cursor goes to column 0, row 0.
void pspDebugScreenClear(void);
// Formats into a 2048-byte buffer and prints at most 2047 characters; returns how many printed.
int pspDebugScreenPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints `size` bytes at the cursor; returns `size`, or 0 when nothing can be printed.
int pspDebugScreenPrintData(const char *data, int size);
int pspDebugScreenPuts(const char *text);
// Draws the glyph of `ch & 0xFF` with its top-left pixel at (x, y).
void pspDebugScreenPutChar(int x, int y, uint32_t colour, int ch);
// Moves the cursor; a coordinate off the grid is left as it was.
void pspDebugScreenSetXY(int column, int row);
int pspDebugScreenGetX(void);
int pspDebugScreenGetY(void);
// Colours are 0xAABBGGRR whatever the pixel mode.
void pspDebugScreenSetTextColor(uint32_t colour);
void pspDebugScreenSetBackColor(uint32_t colour);
void pspDebugScreenSetColorMode(int mode);
void pspDebugScreenSetBase(void *vram_base);
void pspDebugScreenSetOffset(int offset);
// Paints row `row` (0-33) of the grid in the background colour.
void _pspDebugScreenClearLine(int row);
}
