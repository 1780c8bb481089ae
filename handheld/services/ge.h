// sceGe_user: the graphics engine, of which the module needs only the address of its memory.
#pragma once

#include "handheld/cpu/guest_memory.h"
#include "handheld/services/service_state.h"

#include <cstdint>

namespace zelvo {

class GeService : public StatelessService {
  public:
    std::int32_t edram_get_addr() { return static_cast<std::int32_t>(kVramBase); }
};

} // namespace zelvo
