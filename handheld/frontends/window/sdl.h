// SDL's resources as RAII: the subsystems a window needs, windows and game controllers, each given
// back to SDL when its owner goes.
#pragma once

#include "handheld/frontends/window/window_module.h"

#include <SDL.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelvo {

class SdlError : public WindowUnavailable {
  public:
    // `what` followed by SDL's own reason.
    explicit SdlError(const std::string &what);
};

// SDL's subsystems (SDL_INIT_VIDEO, SDL_INIT_GAMECONTROLLER, ...) started for as long as this
// lives; SDL counts them, so several may overlap. Throws SdlError when they cannot start.
class SdlSubsystems {
  public:
    explicit SdlSubsystems(Uint32 flags);
    ~SdlSubsystems();
    SdlSubsystems(const SdlSubsystems &) = delete;
    SdlSubsystems &operator=(const SdlSubsystems &) = delete;

  private:
    Uint32 flags_;
};

// SDL's video, started on first use and kept to the end of the process, on the displays DISPLAY
// and WAYLAND_DISPLAY name (X first). Stopping it makes libdbus (which SDL loads for the screen
// saver and input methods) drop memory it keeps for the life of the process, which then shows as a
// leak. Throws WindowUnavailable when video cannot start ("cannot open display :99" when the only
// display named does not answer); a later call tries again.
void start_video();

struct WindowDeleter {
    void operator()(SDL_Window *window) const { SDL_DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<SDL_Window, WindowDeleter>;

struct GameControllerDeleter {
    void operator()(SDL_GameController *pad) const { SDL_GameControllerClose(pad); }
};
using GameControllerHandle = std::unique_ptr<SDL_GameController, GameControllerDeleter>;

struct SurfaceDeleter {
    void operator()(SDL_Surface *surface) const { SDL_FreeSurface(surface); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

} // namespace zelvo
