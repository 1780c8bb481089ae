// Where the window puts things, in the handheld's own pixels times an integer scale: the screen at
// the top left, the side column (folder panel, key help, status) beside it, a margin around both.
// A window larger than the layout at its scale shows it centred, the rest plain (letterboxed).
#pragma once

#include "handheld/screen/screen.h"

namespace zelvo {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect &, const Rect &) = default;
};

// Text in the side column is drawn with the console's font on the console's grid: 8 x 8 glyphs,
// 7 pixels apart.
inline constexpr int kGlyphAdvance = 7;
inline constexpr int kGlyphHeight = 8;
inline constexpr int kSideColumns = 36; // characters per side-column line
inline constexpr int kSideRows = kScreenHeight / kGlyphHeight;
inline constexpr int kWindowMargin = 8;

// The layout at scale 1.
inline constexpr int kSideWidth = kSideColumns * kGlyphAdvance + 1; // the last glyph's 8th column
inline constexpr int kLayoutWidth =
    kWindowMargin + kScreenWidth + kWindowMargin + kSideWidth + kWindowMargin;
inline constexpr int kLayoutHeight = kWindowMargin + kScreenHeight + kWindowMargin;

struct WindowLayout {
    int scale = 1;
    Rect screen; // the handheld's 480 x 272 pixels, `scale` x `scale` each
    Rect side;   // kSideRows lines of kSideColumns characters
    Rect whole;  // all of it, margins included

    // The layout at `scale` in a window of `width` x `height`, centred when it is larger.
    static WindowLayout at(int scale, int width, int height);
    // The largest integer scale whose layout fits `width` x `height` (at least 1), centred.
    static WindowLayout fitting(int width, int height);
};

} // namespace zelvo
