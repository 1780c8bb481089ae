// LoadExecForUser: leaving the application ends the run.
#pragma once

#include "handheld/services/guest_args.h"
#include "handheld/services/service_state.h"
#include "handheld/services/system.h"

namespace zelvo {

class LoadExecService : public StatelessService {
  public:
    explicit LoadExecService(System &system) : system_(system) {}
    // Records a successful end through System::finish, which keeps only the first end reported.
    // The guest still gets 0 back, so stopping execution is left to whatever checks System::end.
    std::int32_t exit_game() {
        system_.finish(kExitOk, "the module left through sceKernelExitGame");
        return 0;
    }

  private:
    System &system_;
};

} // namespace zelvo
