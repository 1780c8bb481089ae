/*
 * Keeps the buttons and stick between samples, with two masks that hold a quick tap down until a
 * sample has seen it.
 */
#include "handheld/input/controller.h"

namespace zelvo {

void Controller::down(std::uint32_t buttons) {
    // Only buttons not already down count as unseen; pressing again cancels a pending let-go.
    unseen_ |= buttons & ~state_.buttons;
    let_go_ &= ~buttons;
    state_.buttons |= buttons;
}

void Controller::up(std::uint32_t buttons) {
    state_.buttons &= ~buttons;
    unseen_ &= ~buttons;
    let_go_ &= ~buttons;
}

void Controller::release(std::uint32_t buttons) {
    // A button that went down and is released before any sample stays down; only the others go up
    // now.
    const std::uint32_t kept = buttons & unseen_;
    up(buttons & ~kept);
    let_go_ |= kept;
}

void Controller::move_stick(std::uint8_t x, std::uint8_t y) {
    state_.stick_x = x;
    state_.stick_y = y;
}

ControllerSample Controller::sample(std::uint64_t now) {
    const ControllerSample taken = state_;
    unseen_ = 0;
    // Let-go buttons go up only after this sample has reported them down.
    state_.buttons &= ~let_go_;
    let_go_ = 0;
    if (observer_ != nullptr)
        observer_->observe(now, taken);
    return taken;
}

} // namespace zelvo
