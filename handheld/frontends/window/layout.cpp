/*
 * Computes window arrangements from the fixed screen and side-column sizes. extent() gives an
 * arrangement's total size, and at() centres it in a window and places the screen and side column
 * inside. fitting() searches scales, placement and column count from largest down for the first
 * that fits.
 */
#include "handheld/frontends/window/layout.h"

#include <algorithm>

namespace zelvo {

namespace {

// The size of an arrangement, margins included.
Rect extent(int scale, int side_scale, SidePlace place, int columns) {
    // Margins follow the side scale, not the screen's. For example, Beside at scale 2, side 2, 36
    // columns: margin 16, screen 960 x 544, side column 253 x 2 = 506 wide and 272 x 2 = 544 tall,
    // so the whole is 1514 x 576.
    const int margin = kWindowMargin * side_scale;
    const int screen_w = kScreenWidth * scale, screen_h = kScreenHeight * scale;
    const int side_w = side_width(columns) * side_scale, side_h = kSideHeight * side_scale;
    if (place == SidePlace::Beside)
        return {0, 0, margin + screen_w + margin + side_w + margin,
                margin + std::max(screen_h, side_h) + margin};
    return {0, 0, margin + std::max(screen_w, side_w) + margin,
            margin + screen_h + margin + side_h + margin};
}

// The most characters the side column can have in a window `width` wide: kSideColumns when all
// of them fit, fewer than kSideMinColumns when not even those do.
int columns_fitting(int scale, int side_scale, SidePlace place, int width) {
    int columns = kSideColumns;
    // The loop stops once columns drops below kSideMinColumns, so a result of 18 means no width
    // fits.
    while (columns >= kSideMinColumns && extent(scale, side_scale, place, columns).w > width)
        --columns;
    return columns;
}

} // namespace

WindowLayout WindowLayout::at(int scale, int side_scale, SidePlace place, int width, int height,
                              int side_columns) {
    WindowLayout l;
    l.scale = scale;
    l.side_scale = side_scale;
    l.side_columns = side_columns;
    l.place = place;
    const Rect size = extent(scale, side_scale, place, side_columns);
    // A window smaller than the arrangement clamps the offset to 0, so the layout starts at the
    // top left and runs past the right or bottom.
    l.whole = {std::max(0, (width - size.w) / 2), std::max(0, (height - size.h) / 2), size.w,
               size.h};
    const int margin = kWindowMargin * side_scale;
    l.screen = {l.whole.x + margin, l.whole.y + margin, kScreenWidth * scale,
                kScreenHeight * scale};
    const int side_w = side_width(side_columns) * side_scale, side_h = kSideHeight * side_scale;
    l.side = place == SidePlace::Beside
                 ? Rect{l.screen.x + l.screen.w + margin, l.screen.y, side_w,
                        std::max(l.screen.h, side_h)}
                 : Rect{l.screen.x, l.screen.y + l.screen.h + margin, side_w, side_h};
    return l;
}

WindowLayout WindowLayout::fitting(int width, int height, int largest) {
    // The scale starts no higher than the width allows for the screen alone; height and side
    // column are checked inside.
    for (int scale = std::min(largest, width / kScreenWidth); scale >= 1; --scale)
        for (int side_scale = scale; side_scale >= 1; --side_scale)
            for (const SidePlace place : {SidePlace::Beside, SidePlace::Below}) {
                const int columns = columns_fitting(scale, side_scale, place, width);
                if (columns >= kSideMinColumns &&
                    extent(scale, side_scale, place, columns).h <= height)
                    return at(scale, side_scale, place, width, height, columns);
            }
    // When nothing fits, this is scale 1 with all 36 columns beside the screen.
    return at(1, 1, SidePlace::Beside, width, height);
}

} // namespace zelvo
