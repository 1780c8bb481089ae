// The page's driver: the virtual clock's frames for the canvas, and what a person holds on the
// page (keys, gamepads, on-screen buttons, combined there into one state) as the controller's
// buttons, each change counting at the virtual time of the moment it came, as in the window.
//
// The page's thread owns the wall clock's events; they reach the machine between its turns
// (Machine::resume), so nothing here waits. A frame is looked at only when guest code ran since
// the last look, and pictured only when the framebuffer changed: a module that waits (for a
// delay, for the controller) costs the machine nothing between its wake-ups.
#pragma once

#include "handheld/input/controller.h"
#include "handheld/machine.h"
#include "handheld/screen/frame_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace zelvo {

class WebDriver : public Driver {
  public:
    // Starts the run: unpaced up to its first picture that is not black (nothing is shown before
    // it, so nobody waits for that virtual time), then paced by the wall clock.
    explicit WebDriver(Machine &machine);

    // The next frame to look at, or an input that belongs to an earlier virtual time.
    std::optional<std::uint64_t> next_event() override;
    // At each frame: the input due by then applied, the picture taken for the page when it
    // changed (on a paced clock at every frame; fast, at most every kDrawInterval of wall-clock
    // time).
    void act(Machine &machine) override;
    std::optional<ControllerSample> sample(std::uint64_t now) override {
        return controller_.sample(now);
    }

    // What the page holds since `when` (wall-clock): buttons and the stick's two bytes. Paused,
    // it counts at once.
    void hold(const ControllerSample &held, std::chrono::steady_clock::time_point when);
    // P: while paused the page gives the machine no turns; going on, paced time goes on from
    // where it stood.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // Tab held: the clock runs as fast as the CPU goes.
    void set_fast(bool fast);

    // The picture of the last frame taken since the last call, if any.
    std::optional<RgbImage> take_frame();
    // The screen as it is now, pictured when it changed since the last look: for the last frame
    // of a run.
    void look();
    // How long the last picture took (render()), for the page's figures.
    double picture_ms() const { return picture_ms_; }
    // Whether the picture stood still over this much virtual time, up to `now`, with no input
    // waiting to be applied nor applied meanwhile: the module has yet to answer an input, at its
    // next read of the controller, and its picture must not wait for a still menu's wake.
    bool still(std::uint64_t now, std::uint64_t us) const {
        return pending_.empty() && now >= std::max(pictured_at_virtual_, applied_at_virtual_) + us;
    }

    // The controller the page moves, for a recorder to watch.
    Controller &controller() { return controller_; }

  private:
    using Clock = std::chrono::steady_clock;

    struct PendingInput {
        std::uint64_t at; // virtual time
        ControllerSample held;
    };
    void apply(const ControllerSample &held);
    void apply_due(bool all);
    void take_picture();
    // Paced from now on, unless fast.
    void pace();

    Machine &machine_;
    Controller controller_;
    std::uint32_t applied_ = 0; // the buttons as last applied
    std::deque<PendingInput> pending_;
    std::uint64_t next_frame_ = 0;
    std::uint64_t looked_at_ = 0; // the guest's instructions at the last look
    FrameWatch watch_;
    std::optional<RgbImage> picture_;
    Clock::time_point pictured_at_{};
    std::uint64_t pictured_at_virtual_ = 0;
    std::uint64_t applied_at_virtual_ = 0; // the last input's
    double picture_ms_ = 0;
    bool starting_ = true; // unpaced until the first picture
    bool paused_ = false;
    bool fast_ = false;
};

} // namespace zelvo
