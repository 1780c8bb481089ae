/*
 * Maps SDL key codes to handheld buttons and emulator commands through two fixed tables. It also
 * records which button keys are down, so buttons() rebuilds the mask from held keys rather than
 * counting presses.
 */
#include "handheld/frontends/window/keys.h"

#include "handheld/input/buttons.h"

#include <string_view>

namespace zelvo {

namespace {

struct KeyButton {
    SDL_Keycode key;
    std::string_view button;
};

constexpr KeyButton kKeyButtons[] = {
    {SDLK_UP, "up"},
    {SDLK_DOWN, "down"},
    {SDLK_LEFT, "left"},
    {SDLK_RIGHT, "right"},
    {SDLK_x, "cross"},
    {SDLK_o, "circle"},
    {SDLK_s, "square"},
    {SDLK_t, "triangle"},
    {SDLK_q, "l"},
    {SDLK_e, "r"},
    {SDLK_RETURN, "start"},
    {SDLK_KP_ENTER, "start"},
    {SDLK_BACKSPACE, "select"},
};

struct KeyCommand {
    SDL_Keycode key;
    bool with_ctrl;
    WindowCommand command;
};

// q appears in both tables: without Ctrl it is L, and with Ctrl it is Quit, because key_button
// gives 0 whenever Ctrl is held.
constexpr KeyCommand kKeyCommands[] = {
    {SDLK_p, false, WindowCommand::Pause},        {SDLK_TAB, false, WindowCommand::Fast},
    {SDLK_F11, false, WindowCommand::FullScreen}, {SDLK_F12, false, WindowCommand::Screenshot},
    {SDLK_q, true, WindowCommand::Quit},          {SDLK_c, true, WindowCommand::Quit},
};

bool ctrl_held(Uint16 modifiers) {
    return (modifiers & KMOD_CTRL) != 0;
}

} // namespace

std::uint32_t key_button(SDL_Keycode key, Uint16 modifiers) {
    if (ctrl_held(modifiers))
        return 0;
    for (const KeyButton &k : kKeyButtons)
        if (k.key == key)
            return button_mask(k.button).value_or(0);
    return 0;
}

WindowCommand key_command(SDL_Keycode key, Uint16 modifiers) {
    // with_ctrl must match the Ctrl state exactly, so Ctrl-P or Ctrl-Tab gives None.
    for (const KeyCommand &k : kKeyCommands)
        if (k.key == key && k.with_ctrl == ctrl_held(modifiers))
            return k.command;
    return WindowCommand::None;
}

bool KeyboardButtons::key_down(SDL_Keycode key, Uint16 modifiers) {
    // Only keys that are buttons under the current modifiers are recorded, so Ctrl-Q is never held
    // as L.
    if (key_button(key, modifiers) == 0)
        return false;
    held_.insert(key);
    return true;
}

bool KeyboardButtons::key_up(SDL_Keycode key) {
    return held_.erase(key) > 0;
}

std::uint32_t KeyboardButtons::buttons() const {
    std::uint32_t mask = 0;
    // Modifiers are passed as 0 so a key held since before Ctrl went down still counts as its
    // button.
    for (const SDL_Keycode key : held_)
        mask |= key_button(key, 0);
    return mask;
}

} // namespace zelvo
