// sceDisplay: the display mode and the framebuffer it shows, switched at the next frame.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/system.h"

namespace zelvo {

struct FramebufferSetting {
    std::uint32_t address = 0; // 0: nothing shown
    std::int32_t width = 512;  // pixels per line
    std::int32_t format = 3;   // 0-3, as the console's modes
};

class DisplayService {
  public:
    explicit DisplayService(System &system) : system_(system) {}

    std::int32_t set_mode(std::int32_t mode, std::int32_t width, std::int32_t height);
    std::int32_t set_frame_buf(GuestPtr address, std::int32_t width, std::int32_t format,
                               std::int32_t sync);

    // The framebuffer shown at the current virtual time.
    FramebufferSetting shown();

  private:
    System &system_;
    FramebufferSetting shown_;
    std::optional<FramebufferSetting> pending_;
    std::uint64_t pending_from_ = 0;
};

} // namespace zelvo
