// What the window asks of an X display itself, beyond SDL: whether the display named can be
// opened at all (so that a dead DISPLAY is said as such), and whether a window manager runs on
// it (without one, nobody carries out SDL's full-screen request).
#pragma once

#include <SDL.h>

#include <optional>
#include <string>

namespace zelvo {

// Why the X display DISPLAY names cannot be opened ("cannot open display :99"); nullopt when it
// opens.
std::optional<std::string> x_display_unreachable();

// Whether a window manager that follows the desktop conventions (EWMH) manages `window`'s display;
// false too for a window that is not on X.
bool x_window_manager_runs(SDL_Window *window);

} // namespace zelvo
