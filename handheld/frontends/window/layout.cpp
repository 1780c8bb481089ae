#include "handheld/frontends/window/layout.h"

#include <algorithm>

namespace zelvo {

WindowLayout WindowLayout::at(int scale, int width, int height) {
    WindowLayout l;
    l.scale = scale;
    const int w = kLayoutWidth * scale, h = kLayoutHeight * scale;
    l.whole = {std::max(0, (width - w) / 2), std::max(0, (height - h) / 2), w, h};
    l.screen = {l.whole.x + kWindowMargin * scale, l.whole.y + kWindowMargin * scale,
                kScreenWidth * scale, kScreenHeight * scale};
    l.side = {l.screen.x + l.screen.w + kWindowMargin * scale, l.screen.y, kSideWidth * scale,
              kScreenHeight * scale};
    return l;
}

WindowLayout WindowLayout::fitting(int width, int height) {
    const int scale = std::max(1, std::min(width / kLayoutWidth, height / kLayoutHeight));
    return at(scale, width, height);
}

} // namespace zelvo
