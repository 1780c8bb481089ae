// The console's font: 256 glyphs of 8 x 8 pixels, 8 bytes each, top row first, bit 7 leftmost.
#pragma once

extern "C" {
extern const unsigned char msx[2048];
}
