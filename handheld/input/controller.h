// The one input model: the controller's buttons going down and up and its stick moving, at points
// of virtual time, sampled by the controller service. Scripts, the terminal's keys and the
// window's keys and gamepads all feed a Controller; a recorder watches its samples.
#pragma once

#include <cstdint>

namespace zelvo {

inline constexpr std::uint8_t kStickCentre = 128;

// What one controller sample holds: the buttons down and the analog stick's two bytes (0 left or
// up, 128 centred, 255 right or down).
struct ControllerSample {
    std::uint32_t buttons = 0;
    std::uint8_t stick_x = kStickCentre;
    std::uint8_t stick_y = kStickCentre;

    ControllerSample() = default;
    // Buttons alone, the stick centred: what a source without a stick gives.
    ControllerSample(std::uint32_t down) : buttons(down) {}
    ControllerSample(std::uint32_t down, std::uint8_t x, std::uint8_t y)
        : buttons(down), stick_x(x), stick_y(y) {}

    friend bool operator==(const ControllerSample &, const ControllerSample &) = default;
};

// Sees every sample the module takes, in order.
class SampleObserver {
  public:
    virtual ~SampleObserver() = default;
    virtual void observe(std::uint64_t now, const ControllerSample &sample) = 0;
};

class Controller {
  public:
    // Buttons go down or up at once.
    void down(std::uint32_t buttons);
    void up(std::uint32_t buttons);
    // A person letting go: a button that went down since the last sample stays down for the next
    // one, so that a tap shorter than a sample period is not lost; others go up at once.
    void release(std::uint32_t buttons);
    void move_stick(std::uint8_t x, std::uint8_t y);

    // The state as it stands (no sample taken).
    const ControllerSample &state() const { return state_; }
    // The sample the module takes at `now`; the observer sees it.
    ControllerSample sample(std::uint64_t now);

    void observe_samples(SampleObserver *observer) { observer_ = observer; }

  private:
    ControllerSample state_;
    std::uint32_t unseen_ = 0; // down since the last sample
    std::uint32_t let_go_ = 0; // released before a sample saw them: up after the next one
    SampleObserver *observer_ = nullptr;
};

} // namespace zelvo
