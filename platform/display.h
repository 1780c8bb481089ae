// sceDisplay: the picture the display shows.
#pragma once

#include "platform/types.h"

extern "C" {
// Display mode (0 is the LCD) and the picture size.
int sceDisplaySetMode(int mode, int width, int height);
// Shows the framebuffer at `topaddr`, `bufferwidth` pixels per line, in `pixelformat` (0-3),
// from the next frame when `sync` is 1.
int sceDisplaySetFrameBuf(void *topaddr, int bufferwidth, int pixelformat, int sync);
}
