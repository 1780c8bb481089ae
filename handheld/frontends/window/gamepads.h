// Gamepads through SDL's game controller API, matched by position whatever their labels: bottom
// face button = cross, right = circle, left = square, top = triangle; shoulders = L and R; the
// D-pad; Start = START; Back = SELECT; the left stick = the analog stick, centred inside a dead
// zone. Pads are picked up and let go as they come and go during a run; the buttons of several
// pads combine, and the stick pushed furthest from the centre counts.
#pragma once

#include "handheld/frontends/window/sdl.h"
#include "handheld/input/controller.h"

#include <cstdint>
#include <map>

namespace zelvo {

// The button of an SDL game controller button, or 0.
std::uint32_t pad_button(SDL_GameControllerButton button);

// A stick axis (-32768 left or up .. 32767 right or down) as the sample's byte (0 .. 255, 128
// centred). Pushed less than kStickDeadZone from the centre (both axes together), a stick reads as
// centred: worn sticks never rest exactly there.
inline constexpr int kStickDeadZone = 8000;
std::uint8_t stick_byte(int axis);
bool in_dead_zone(int x, int y);

class Gamepads {
  public:
    // Handles SDL's controller events (device added or removed, buttons, axes); false for any
    // other event.
    bool handle(const SDL_Event &event);
    // Buttons held on any pad.
    std::uint32_t buttons() const;
    // The stick pushed furthest, as sample bytes; centred when none is out of its dead zone.
    std::pair<std::uint8_t, std::uint8_t> stick() const;
    std::size_t count() const { return pads_.size(); }

  private:
    struct Pad {
        GameControllerHandle handle;
        std::uint32_t buttons = 0;
        int x = 0, y = 0;
    };
    void open(int device_index);

    std::map<SDL_JoystickID, Pad> pads_;
};

} // namespace zelvo
