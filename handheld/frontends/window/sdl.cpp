#include "handheld/frontends/window/sdl.h"

#include <cstdlib>
#include <new>

namespace zelvo {

SdlError::SdlError(const std::string &what) : std::runtime_error(what + ": " + SDL_GetError()) {}

SdlSubsystems::SdlSubsystems(Uint32 flags) : flags_(flags) {
    if (SDL_InitSubSystem(flags) != 0)
        throw SdlError("SDL cannot start");
}

SdlSubsystems::~SdlSubsystems() {
    SDL_QuitSubSystem(flags_);
}

void start_video() {
    // Only a desktop's display: where none answers, SDL must not take the console instead (its
    // KMS driver) unless asked to through SDL_VIDEODRIVER.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
    // Built in static storage and never destroyed: no destructor runs at exit.
    alignas(SdlSubsystems) static unsigned char storage[sizeof(SdlSubsystems)];
    [[maybe_unused]] static const SdlSubsystems *video =
        new (storage) SdlSubsystems(SDL_INIT_VIDEO);
}

std::optional<std::string> no_display_named() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return std::nullopt;
    }
    return "neither DISPLAY nor WAYLAND_DISPLAY names a display";
}

} // namespace zelvo
