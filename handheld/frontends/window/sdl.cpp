#include "handheld/frontends/window/sdl.h"

#include "handheld/frontends/window/x11.h"

#include <new>
#include <string_view>

namespace zelvo {

SdlError::SdlError(const std::string &what) : WindowUnavailable(what + ": " + SDL_GetError()) {}

SdlSubsystems::SdlSubsystems(Uint32 flags) : flags_(flags) {
    if (SDL_InitSubSystem(flags) != 0)
        throw SdlError("SDL cannot start");
}

SdlSubsystems::~SdlSubsystems() {
    SDL_QuitSubSystem(flags_);
}

void start_video() {
    // Only the desktop displays named: where none answers, SDL must not take the console instead
    // (its KMS driver) unless asked to through SDL_VIDEODRIVER, nor try Wayland with no Wayland
    // display (whose library then complains of XDG_RUNTIME_DIR).
    const bool x = display_named("DISPLAY"), wayland = display_named("WAYLAND_DISPLAY");
    const char *drivers = x && wayland ? "x11,wayland" : x ? "x11" : "wayland";
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers, SDL_HINT_DEFAULT);
    // X alone: a display that does not answer is said as such, not as SDL's "x11 not available".
    const char *chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (chosen != nullptr && std::string_view(chosen) == "x11")
        if (const std::optional<std::string> why = x_display_unreachable())
            throw WindowUnavailable(*why);
    // Built in static storage and never destroyed: no destructor runs at exit.
    alignas(SdlSubsystems) static unsigned char storage[sizeof(SdlSubsystems)];
    [[maybe_unused]] static const SdlSubsystems *video =
        new (storage) SdlSubsystems(SDL_INIT_VIDEO);
}

} // namespace zelvo
