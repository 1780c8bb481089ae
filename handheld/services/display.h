// sceDisplay: the display mode and the framebuffer it shows, switched at the next frame.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/system.h"

#include <optional>
#include <tuple>

namespace zelvo {

struct FramebufferSetting {
    std::uint32_t address = 0; // 0: nothing shown
    std::int32_t width = 512;  // pixels per line
    std::int32_t format = 3;   // 0-3, as the console's modes

    auto fields() const { return std::tie(address, width, format); }
};

class DisplayService {
  public:
    explicit DisplayService(System &system) : system_(system) {}

    std::int32_t set_mode(std::int32_t mode, std::int32_t width, std::int32_t height);
    std::int32_t set_frame_buf(GuestPtr address, std::int32_t width, std::int32_t format,
                               std::int32_t sync);

    // The framebuffer shown at the current virtual time.
    FramebufferSetting shown();

    struct State {
        FramebufferSetting shown;
        std::optional<FramebufferSetting> pending; // shown from pending_from on
        std::uint64_t pending_from = 0;
        auto fields() const { return std::tie(shown, pending, pending_from); }
    };
    const State &state() const { return s_; }
    void restore(const State &state) { s_ = state; }

  private:
    System &system_;
    State s_;
};

} // namespace zelvo
