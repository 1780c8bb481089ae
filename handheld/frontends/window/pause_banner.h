// What the window shows over the handheld's screen while it is paused: a line of text in a box,
// on the screen's own 68 x 34 character grid (the text reader reads it as part of the screen),
// where the person looks.
#pragma once

#include "handheld/frontends/window/canvas.h"
#include "handheld/frontends/window/layout.h"

#include <string_view>

namespace zelvo {

inline constexpr std::string_view kPauseText = "PAUSED (P resumes)";

// The box, a cell of the grid around the text on every side, centred on the screen.
Rect pause_banner(const WindowLayout &layout);

// Draws the box and its text over the screen, as `layout` places it.
void draw_pause_banner(PixelCanvas &canvas, const WindowLayout &layout);

} // namespace zelvo
