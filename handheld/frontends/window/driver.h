// The window front-end: the handheld's real pixels at an integer scale, the folder panel, key help
// and status beside or below them in the console's own font, the keyboard and gamepads as the
// buttons with true key releases, and an emulator's conveniences (pause, fast, full screen,
// screenshot).
//
// At every frame of the virtual clock (60 Hz) the screen shows the framebuffer the module last
// set, converted by render() (the one conversion, shared with --screenshot), each pixel a square
// of `scale` x `scale`. The window opens at the scale asked for when the desktop has room for it,
// else at the largest that fits, and says so; resizing picks the largest integer scale that fits,
// the rest plain; F11 toggles full screen. Drawn straight into the window's own surface, so what a
// pixel shows is exactly what render() gave, on any display, with or without a GPU.
//
// Leaving (closing the window, Ctrl-Q, Ctrl-C, or SIGINT/SIGTERM, which SDL turns into a quit
// event) ends the run with kExitInterrupted between two system calls, never inside a rename.
#pragma once

#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/window/full_screen.h"
#include "handheld/frontends/window/gamepads.h"
#include "handheld/frontends/window/keys.h"
#include "handheld/frontends/window/layout.h"
#include "handheld/frontends/window/sdl.h"
#include "handheld/frontends/window/side_column.h"
#include "handheld/frontends/window/window_module.h"
#include "handheld/input/controller.h"
#include "handheld/machine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

// The file name F12 gives a screenshot taken at `when` (local time):
// zelvorandikast-YYYYMMDD-HHMMSS.png.
std::string screenshot_name(std::chrono::system_clock::time_point when);

// The window's first layout: the scale asked for (at least 1) when it fits the desktop's room for
// a window, else the largest that does, and then a note that says why.
struct FirstLayout {
    WindowLayout layout;
    std::string note; // empty when the scale asked for fits
};
FirstLayout first_layout(int scale, int usable_width, int usable_height);

class WindowDriver : public WindowFrontEnd {
  public:
    // Opens the window; throws WindowUnavailable when it cannot (no display, SDL's video does not
    // start).
    explicit WindowDriver(WindowOptions options);

    // The next frame, or an input that belongs to an earlier virtual time.
    std::optional<std::uint64_t> next_event() override;
    // At each frame: the screen shown as it now is.
    void act(Machine &machine) override;
    // The window's events; while paused, does not return until unpaused or left.
    void poll(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override {
        return controller_.sample(now);
    }

    // One displayed frame whose picture changed: converted and sent to the display (what the
    // window costs per frame at most, as the benchmark measures it).
    void present_frame(Machine &machine);

    Controller &controller() override { return controller_; }
    const RunState &state() const { return state_; }

  private:
    using Clock = std::chrono::steady_clock;

    void handle(const SDL_Event &event, Machine &machine);
    // Key and gamepad events take effect at the virtual time of the moment they came, later when
    // the machine runs behind the wall clock.
    void take_input(const SDL_Event &event, Machine &machine);
    void apply_input(const SDL_Event &event, Machine &machine);
    void apply_due_input(Machine &machine, bool all);
    void command(WindowCommand command, Machine &machine);
    void apply_buttons();
    void stop_fast(Machine &machine);
    void take_screenshot(Machine &machine);
    void refresh(Machine &machine);
    void draw();

    WindowOptions options_;
    std::optional<SdlSubsystems> pads_subsystem_;
    WindowHandle window_;
    FullScreen full_screen_;
    KeyboardButtons keyboard_;
    Gamepads gamepads_;
    Controller controller_;
    std::uint32_t applied_ = 0; // the buttons the keyboard and pads hold, as last given

    struct PendingInput {
        std::uint64_t at; // virtual time
        SDL_Event event;
    };
    std::deque<PendingInput> pending_;

    RunState state_;
    bool paced_before_fast_ = true;
    std::uint64_t next_frame_ = 0;
    Clock::time_point refreshed_at_{};
    Clock::time_point message_until_{};

    // What is on the window, and what must be drawn again.
    std::optional<RgbImage> image_;
    std::vector<FolderStatus> folders_;
    std::optional<std::uint64_t> renames_seen_;
    std::uint64_t surveyed_at_ = 0;
    std::vector<SideLine> side_;
    int side_rows_ = kSideRows;
    int side_columns_ = kSideColumns;
    bool screen_dirty_ = true, side_dirty_ = true, all_dirty_ = true;
};

} // namespace zelvo
