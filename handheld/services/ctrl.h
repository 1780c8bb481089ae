// sceCtrl: the controller, sampled at the display's 60 Hz.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/system.h"

#include <string_view>

namespace zelvo {

// What a thread waiting in a read of the controller waits for: the next frame's sample.
inline constexpr std::string_view kSampleWait = "controller sample";

class CtrlService {
  public:
    static constexpr std::uint32_t kSampleSize = 16;
    static constexpr std::int32_t kMaxSamples = 64;

    explicit CtrlService(System &system) : system_(system) {}

    std::int32_t set_sampling_cycle(std::int32_t cycle);
    std::int32_t set_sampling_mode(std::int32_t mode);
    // Blocks until the next sample, then fills `count` records with it.
    std::int32_t read_buffer_positive(GuestPtr buffer, std::int32_t count);

    std::int32_t cycle() const { return cycle_; }
    std::int32_t mode() const { return mode_; }

  private:
    System &system_;
    std::int32_t cycle_ = 0;
    std::int32_t mode_ = 0;
};

} // namespace zelvo
