// LoadExecForUser and ModuleMgrForUser: the two ways a module ends the run.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/system.h"

#include <cstdio>

namespace zelvo {

class LoadExecService {
  public:
    explicit LoadExecService(System &system) : system_(system) {}
    std::int32_t exit_game() {
        system_.finish(kExitOk, "the module left through sceKernelExitGame");
        return 0;
    }

  private:
    System &system_;
};

class ModuleMgrService {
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
