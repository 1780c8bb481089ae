/*
 * Toggles full screen one F11 press at a time. Going in, it saves the window's position and size
 * in before_. It then either asks SDL for desktop full screen or, on X11 with no window manager,
 * moves and sizes the window to its display's bounds. Coming out undoes whichever of the two on_
 * and by_hand_ recorded.
 */
#include "handheld/frontends/window/full_screen.h"

#include "handheld/frontends/window/x11.h"

#include <algorithm>
#include <iostream>
#include <string_view>

namespace zelvo {

namespace {

bool failed(const char *what) {
    std::cerr << "handheld: full screen: " << what << ": " << SDL_GetError() << '\n';
    return false;
}

} // namespace

bool FullScreen::toggle(SDL_Window *window) {
    if (on_) {
        if (by_hand_) {
            SDL_SetWindowSize(window, before_.w, before_.h);
            SDL_SetWindowPosition(window, before_.x, before_.y);
        } else if (SDL_SetWindowFullscreen(window, 0) != 0) {
            return failed("cannot leave it");
        }
        on_ = false;
        return true;
    }
    SDL_GetWindowPosition(window, &before_.x, &before_.y);
    SDL_GetWindowSize(window, &before_.w, &before_.h);
    by_hand_ =
        std::string_view(SDL_GetCurrentVideoDriver()) == "x11" && !x_window_manager_runs(window);
    if (by_hand_) {
        SDL_Rect display{};
        // A negative display index means SDL could not tell which display holds the window, so the
        // first display is used instead.
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &display) != 0)
            return failed("no display bounds");
        SDL_SetWindowPosition(window, display.x, display.y);
        SDL_SetWindowSize(window, display.w, display.h);
    } else if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        return failed("cannot enter it");
    }
    on_ = true;
    return true;
}

} // namespace zelvo
