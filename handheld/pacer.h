// Paces the virtual clock by the wall clock for a person at the controls: virtual time T falls
// due at the wall-clock time the anchor gives it. Unpaced (tests, fast-forward), everything is
// due at once. After a pause the anchor moves, so time goes on from where it stood instead of
// racing to catch up.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelvo {

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(bool paced = false) : paced_(paced) {}

    bool paced() const { return paced_; }
    // Virtual time `now` is due at this moment.
    void anchor(std::uint64_t now) {
        anchor_virtual_ = now;
        anchor_wall_ = Clock::now();
    }
    // Pacing on or off; turned on, it starts from `now`.
    void set_paced(bool paced, std::uint64_t now) {
        if (paced && !paced_)
            anchor(now);
        paced_ = paced;
    }
    // The virtual time that falls due at `wall`: where something that happened then belongs.
    std::uint64_t virtual_at(Clock::time_point wall) const {
        if (!paced_ || wall <= anchor_wall_)
            return anchor_virtual_;
        return anchor_virtual_ +
               static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(wall - anchor_wall_)
                       .count());
    }
    // When virtual time `t` falls due.
    Clock::time_point due(std::uint64_t t) const {
        if (!paced_ || t <= anchor_virtual_)
            return anchor_wall_;
        return anchor_wall_ + std::chrono::microseconds(t - anchor_virtual_);
    }

  private:
    bool paced_;
    std::uint64_t anchor_virtual_ = 0;
    Clock::time_point anchor_wall_ = Clock::now();
};

} // namespace zelvo
