// Where the window puts things: the handheld's screen at an integer scale, and the side column
// (folder panel, key help, status) beside it or below it at a scale of its own, no larger than the
// screen's, with a margin (at the side column's scale) around both. The side column grows with the
// screen, narrower in characters where the window has no room for its whole width, so that scale
// 2 with its side column at 2 fits an ordinary desktop (1280 x 720). A window larger than its
// layout shows it centred, the rest plain (letterboxed).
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
inline constexpr int kSideColumns = 36;    // characters per side-column line, at most
inline constexpr int kSideMinColumns = 19; // and at least: "Memory Stick (ms0:)"
inline constexpr int kSideRows = kScreenHeight / kGlyphHeight;
inline constexpr int kWindowMargin = 8;

// A side column's width at scale 1: the last glyph's 8th column too.
constexpr int side_width(int columns) {
    return columns * kGlyphAdvance + 1;
}

// The side column and the whole layout at scale 1, the side column beside the screen: the
// smallest window.
inline constexpr int kSideWidth = side_width(kSideColumns);
inline constexpr int kSideHeight = kSideRows * kGlyphHeight;
inline constexpr int kLayoutWidth =
    kWindowMargin + kScreenWidth + kWindowMargin + kSideWidth + kWindowMargin;
inline constexpr int kLayoutHeight = kWindowMargin + kScreenHeight + kWindowMargin;

enum class SidePlace { Beside, Below };

struct WindowLayout {
    int scale = 1;      // the screen's: each handheld pixel a square of scale x scale
    int side_scale = 1; // the side column's text and the margins
    int side_columns = kSideColumns;
    SidePlace place = SidePlace::Beside;
    Rect screen; // the handheld's 480 x 272 pixels
    Rect side;   // lines of side_columns characters: as tall as the screen beside it, kSideRows
                 // lines below it
    Rect whole;  // all of it, margins included

    // This arrangement in a window of `width` x `height`, centred when the window is larger.
    static WindowLayout at(int scale, int side_scale, SidePlace place, int width, int height,
                           int side_columns = kSideColumns);
    // The arrangement that fits `width` x `height` with the largest screen scale (at most
    // `largest`), then the largest side scale, the side column beside the screen before below it,
    // as many characters wide as fit (at least kSideMinColumns); centred. When nothing fits,
    // scale 1 from the top left.
    static WindowLayout fitting(int width, int height, int largest = 64);

    // The side column's lines (at least kSideRows).
    int side_rows() const { return side.h / (kGlyphHeight * side_scale); }
};

} // namespace zelvo
