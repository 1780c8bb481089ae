// StdioForUser: the standard descriptors.
#pragma once

#include "handheld/services/service_state.h"

#include <cstdint>

namespace zelvo {

class StdioService : public StatelessService {
  public:
    // Returns the fixed descriptors 0, 1 and 2 without consulting or opening any file.
    std::int32_t stdin_fd() { return 0; }
    std::int32_t stdout_fd() { return 1; }
    std::int32_t stderr_fd() { return 2; }
};

} // namespace zelvo
