// The window's keyboard: keys that are the handheld's buttons (held as long as the key is), and
// keys that work the emulator (pause, fast, full screen, screenshot, quit).
//
// Buttons: arrows = directional pad, x cross, o circle, s square, t triangle, q L, e R,
// Enter START, Backspace SELECT (the terminal's map plus SELECT). Letters are matched by the
// character the key types, as the terminal reads them. Emulator: P pause, Tab (held) fast,
// F11 full screen, F12 screenshot, Ctrl-Q (or Ctrl-C) quit; with Ctrl held no letter is a button.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <set>

namespace zelvo {

enum class WindowCommand { None, Pause, Fast, FullScreen, Screenshot, Quit };

// The button of `key`, or 0.
std::uint32_t key_button(SDL_Keycode key, Uint16 modifiers);
// The emulator command of `key`.
WindowCommand key_command(SDL_Keycode key, Uint16 modifiers);

// The keys held down and so the buttons they hold: two keys of one button (Enter and keypad
// Enter) hold it until both are up.
class KeyboardButtons {
  public:
    // A key went down or up; false when it is no button.
    bool key_down(SDL_Keycode key, Uint16 modifiers);
    bool key_up(SDL_Keycode key);
    // Every key let go (the window lost the keyboard: no key-up will come).
    void clear() { held_.clear(); }
    std::uint32_t buttons() const;

  private:
    std::set<SDL_Keycode> held_;
};

} // namespace zelvo
