// The page's driver: the virtual clock's frames for the canvas, and what a person holds on the
// page (keys, gamepads, on-screen buttons, combined there into one state) as the controller's
// buttons, each change counting at the virtual time of the moment it came, as in the window.
//
// The page's thread owns the wall clock's events; they reach the machine between its turns
// (Machine::resume), so nothing here waits.
#pragma once

#include "handheld/input/controller.h"
#include "handheld/machine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace zelvo {

class WebDriver : public Driver {
  public:
    // The next frame, or an input that belongs to an earlier virtual time.
    std::optional<std::uint64_t> next_event() override;
    // At each frame: the input due by then applied, the picture taken for the page (every frame
    // on a paced clock; fast, at most every kDrawInterval of wall-clock time).
    void act(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override {
        return controller_.sample(now);
    }

    // What the page holds since `when` (wall-clock): buttons and the stick's two bytes. Paused,
    // it counts at once.
    void hold(Machine &machine, const ControllerSample &held,
              std::chrono::steady_clock::time_point when);
    // P: while paused the page gives the machine no turns; going on, paced time goes on from
    // where it stood.
    void set_paused(Machine &machine, bool paused);
    bool paused() const { return paused_; }
    // Tab held: the clock runs as fast as the CPU goes.
    void set_fast(Machine &machine, bool fast);

    // The picture of the last frame taken since the last call, if any.
    std::optional<RgbImage> take_frame();
    // A picture of the screen as it is now, for the last frame of a run.
    void take_picture(Machine &machine);
    // How long the last picture took (render()), for the page's figures.
    double picture_ms() const { return picture_ms_; }

    // The controller the page moves, for a recorder to watch.
    Controller &controller() { return controller_; }

  private:
    struct PendingInput {
        std::uint64_t at; // virtual time
        ControllerSample held;
    };
    void apply(const ControllerSample &held);
    void apply_due(Machine &machine, bool all);

    Controller controller_;
    std::uint32_t applied_ = 0; // the buttons as last applied
    std::deque<PendingInput> pending_;
    std::uint64_t next_frame_ = 0;
    std::optional<RgbImage> picture_;
    std::chrono::steady_clock::time_point pictured_at_{};
    double picture_ms_ = 0;
    bool paused_ = false;
    bool fast_ = false;
};

} // namespace zelvo
