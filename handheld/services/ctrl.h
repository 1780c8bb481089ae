// sceCtrl: the controller, sampled at the display's 60 Hz.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/system.h"

#include <string_view>
#include <tuple>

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

    std::int32_t cycle() const { return s_.cycle; }
    std::int32_t mode() const { return s_.mode; }

    struct State {
        std::int32_t cycle = 0;
        std::int32_t mode = 0;
        auto fields() const { return std::tie(cycle, mode); }
    };
    const State &state() const { return s_; }
    void restore(const State &state) { s_ = state; }

  private:
    System &system_;
    State s_;
};

} // namespace zelvo
