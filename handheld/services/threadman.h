// ThreadManForUser: threads and delays.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/service_state.h"
#include "handheld/services/system.h"

namespace zelvo {

// The shortest delay a thread gets, however short it asks for: a delay always lets some time
// pass, as the device's timer and thread switch do.
inline constexpr std::uint32_t kShortestDelayUs = 20;

class ThreadManService : public StatelessService {
  public:
    explicit ThreadManService(System &system) : system_(system) {}

    std::int32_t create_thread(GuestString name, GuestPtr entry, std::int32_t priority,
                               std::int32_t stack_size, std::uint32_t attribute, GuestPtr option);
    std::int32_t start_thread(std::int32_t uid, std::uint32_t args, GuestPtr argp);
    std::int32_t delay_thread(std::uint32_t microseconds);

  private:
    System &system_;
};

} // namespace zelvo
