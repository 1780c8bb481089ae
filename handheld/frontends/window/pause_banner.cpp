/*
 * Places and draws the pause box over the screen. The text is centred on the screen's character
 * grid, and the box reaches one cell beyond it on every side. Both use cells scaled by the layout.
 */
#include "handheld/frontends/window/pause_banner.h"

#include "handheld/frontends/window/side_column.h"
#include "handheld/screen/text_reader.h"

namespace zelvo {

namespace {

constexpr Colour kBannerInk = 0xFFD040;

// On the 68-column grid, the 18-character text starts at column (68 - 18) / 2 = 25.
constexpr int kTextColumn = (kTextColumns - static_cast<int>(kPauseText.size())) / 2;
constexpr int kTextRow = kTextRows / 2;

} // namespace

Rect pause_banner(const WindowLayout &layout) {
    const int cell_w = kCellWidth * layout.scale, cell_h = kCellHeight * layout.scale;
    // Starts one cell up and left of the text, is len + 2 cells wide and 3 cells tall, so the text
    // sits in its middle row.
    return {layout.screen.x + (kTextColumn - 1) * cell_w, layout.screen.y + (kTextRow - 1) * cell_h,
            (static_cast<int>(kPauseText.size()) + 2) * cell_w, 3 * cell_h};
}

void draw_pause_banner(PixelCanvas &canvas, const WindowLayout &layout) {
    // The box is filled before the text is drawn, so the text lands on it.
    canvas.fill(pause_banner(layout), kSideBackground);
    canvas.text(kPauseText, layout.screen.x + kTextColumn * kCellWidth * layout.scale,
                layout.screen.y + kTextRow * kCellHeight * layout.scale, layout.scale, kBannerInk,
                kSideBackground);
}

} // namespace zelvo
