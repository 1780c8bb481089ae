// ModuleMgrForUser: a module's stop and unload of itself ends the run; its arguments are kept in
// the run's end message.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/service_state.h"
#include "handheld/services/system.h"

#include <cstdio>

namespace zelvo {

class ModuleMgrService : public StatelessService {
  public:
    explicit ModuleMgrService(System &system) : system_(system) {}
    std::int32_t self_stop_unload_module(std::int32_t status, std::uint32_t args, GuestPtr argp) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the module stopped and unloaded itself (sceKernelSelfStopUnloadModule %d, "
                      "%u, 0x%08X)",
                      status, args, argp.address);
        system_.finish(kExitOk, text);
        return 0;
    }

  private:
    System &system_;
};

} // namespace zelvo
