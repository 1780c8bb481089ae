// IoFileMgrForUser: the Memory Stick's directories and renames.
#pragma once

#include "handheld/memory_stick/memory_stick.h"
#include "handheld/services/guest_args.h"
#include "handheld/services/service_state.h"

namespace zelvo {

// Holds nothing but the reference, so its State is empty. Whatever dopen's handles and chdir
// change is kept by the MemoryStick.
class IoFileMgrService : public StatelessService {
  public:
    explicit IoFileMgrService(MemoryStick &stick) : stick_(stick) {}

    std::int32_t dopen(GuestString path);
    std::int32_t dclose(std::int32_t uid);
    std::int32_t chdir(GuestString path);
    std::int32_t rename(GuestString from, GuestString to);

  private:
    // This is a reference, not owned, so the stick must outlive the service.
    MemoryStick &stick_;
};

} // namespace zelvo
