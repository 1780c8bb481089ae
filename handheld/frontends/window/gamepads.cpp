/*
 * Keeps one Pad record per SDL joystick instance ID, fed through handle(). An added device is
 * opened and its current buttons and left stick are read at once. Button events set or clear bits
 * in that pad's mask, axis events store raw left-stick values, and removal drops the record.
 * buttons() and stick() fold every pad into one mask and one stick position.
 */
#include "handheld/frontends/window/gamepads.h"

#include "handheld/input/buttons.h"

#include <iostream>
#include <string_view>

namespace zelvo {

namespace {

struct PadButton {
    SDL_GameControllerButton button;
    std::string_view name;
};

// SDL names the face buttons by position (A bottom, B right, X left, Y top), so the cross is
// where a player's thumb expects it on any pad.
constexpr PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, "cross"},        {SDL_CONTROLLER_BUTTON_B, "circle"},
    {SDL_CONTROLLER_BUTTON_X, "square"},       {SDL_CONTROLLER_BUTTON_Y, "triangle"},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "l"}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "r"},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, "up"},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "down"},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "left"}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "right"},
    {SDL_CONTROLLER_BUTTON_START, "start"},    {SDL_CONTROLLER_BUTTON_BACK, "select"},
};

} // namespace

// Goes through button_mask by name, so a name it does not know gives 0, as does any SDL button
// missing from the table (right stick, guide, paddles).
std::uint32_t pad_button(SDL_GameControllerButton button) {
    for (const PadButton &b : kPadButtons)
        if (b.button == button)
            return button_mask(b.name).value_or(0);
    return 0;
}

bool in_dead_zone(int x, int y) {
    // Squared in long long: two axes at -32768 give 2 x 32768^2 = 2,147,483,648, one more than a
    // 32-bit int holds.
    const long long squared = static_cast<long long>(x) * x + static_cast<long long>(y) * y;
    return squared < static_cast<long long>(kStickDeadZone) * kStickDeadZone;
}

// Shifts the axis into 0..65535 and keeps its high byte: -32768 gives 0, 0 gives 32768 >> 8 = 128,
// and 32767 gives 65535 >> 8 = 255.
std::uint8_t stick_byte(int axis) {
    return static_cast<std::uint8_t>((axis + 32768) >> 8);
}

void Gamepads::open(int device_index) {
    if (!SDL_IsGameController(device_index))
        return; // a joystick SDL has no mapping for: its buttons mean nothing known
    GameControllerHandle handle(SDL_GameControllerOpen(device_index));
    if (!handle) {
        std::cerr << "handheld: a gamepad cannot be opened: " << SDL_GetError() << '\n';
        return;
    }
    // Pads are keyed by instance ID rather than device index, because the later button, axis and
    // removal events carry the instance ID in `which`.
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle.get()));
    if (pads_.contains(id))
        return; // announced again: SDL reports the pads present at start-up as added
    Pad pad;
    // A button already held as the pad arrives counts at once.
    for (const PadButton &b : kPadButtons)
        if (SDL_GameControllerGetButton(handle.get(), b.button))
            pad.buttons |= pad_button(b.button);
    pad.x = SDL_GameControllerGetAxis(handle.get(), SDL_CONTROLLER_AXIS_LEFTX);
    pad.y = SDL_GameControllerGetAxis(handle.get(), SDL_CONTROLLER_AXIS_LEFTY);
    pad.handle = std::move(handle);
    pads_.emplace(id, std::move(pad));
}

bool Gamepads::handle(const SDL_Event &event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        open(event.cdevice.which);
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        pads_.erase(event.cdevice.which); // its buttons go up with it
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const auto pad = pads_.find(event.cbutton.which);
        // Events from a pad that was never opened, such as one with no mapping or one that failed
        // to open, are consumed but change nothing.
        if (pad == pads_.end())
            return true;
        const std::uint32_t mask =
            pad_button(static_cast<SDL_GameControllerButton>(event.cbutton.button));
        if (event.type == SDL_CONTROLLERBUTTONDOWN)
            pad->second.buttons |= mask;
        else
            pad->second.buttons &= ~mask;
        return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
        const auto pad = pads_.find(event.caxis.which);
        if (pad == pads_.end())
            return true;
        // Only the left stick is tracked; other axes such as the right stick and triggers are
        // swallowed.
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
            pad->second.x = event.caxis.value;
        else if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
            pad->second.y = event.caxis.value;
        return true;
    }
    default:
        return false;
    }
}

std::uint32_t Gamepads::buttons() const {
    std::uint32_t mask = 0;
    for (const auto &[id, pad] : pads_)
        mask |= pad.buttons;
    return mask;
}

// Only a strictly larger squared distance replaces the current pick, so when two pads tie, the one
// with the lower ID wins. With no pads, or all inside the dead zone, the stick reads centred.
std::pair<std::uint8_t, std::uint8_t> Gamepads::stick() const {
    const Pad *furthest = nullptr;
    long long furthest_squared = 0;
    for (const auto &[id, pad] : pads_) {
        const long long squared =
            static_cast<long long>(pad.x) * pad.x + static_cast<long long>(pad.y) * pad.y;
        if (!in_dead_zone(pad.x, pad.y) && squared > furthest_squared) {
            furthest = &pad;
            furthest_squared = squared;
        }
    }
    if (furthest == nullptr)
        return {kStickCentre, kStickCentre};
    return {stick_byte(furthest->x), stick_byte(furthest->y)};
}

} // namespace zelvo
