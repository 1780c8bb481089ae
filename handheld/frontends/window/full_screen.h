// Full screen on and off (F11), with a window manager or without one. With one, SDL asks it for
// the desktop's own full screen. Without one (a bare X server, a kiosk) nobody would carry that
// request out, and SDL would lay the window out for the whole display while it keeps its size: so
// there the window itself takes the display's bounds. Either way, off again puts the window back
// where it was, at the size it had.
#pragma once

#include <SDL.h>

namespace zelvo {

class FullScreen {
  public:
    // Whether it worked; the reason is said on stderr when it did not.
    bool toggle(SDL_Window *window);
    bool on() const { return on_; }

  private:
    bool on_ = false;
    bool by_hand_ = false; // no window manager: moved and sized by the window itself
    SDL_Rect before_{};    // where the window was, and its size
};

} // namespace zelvo
