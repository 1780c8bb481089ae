/*
 * Checks the guest's thread calls and hands them to the shared ThreadManager. create_thread
 * rejects a missing name or a negative stack size. start_thread copies the argument block out of
 * guest memory first. delay_thread makes the running thread wait until a virtual time at least
 * kShortestDelayUs ahead.
 */
#include "handheld/services/threadman.h"

#include "handheld/services/errors.h"

#include <algorithm>
#include <vector>

namespace zelvo {

std::int32_t ThreadManService::create_thread(GuestString name, GuestPtr entry,
                                             std::int32_t priority, std::int32_t stack_size,
                                             std::uint32_t attribute, GuestPtr option) {
    if (!name.text)
        return kernel_error::kIllegalAddress;
    if (stack_size < 0)
        return kernel_error::kIllegalStackSize;
    return system_.threads.create(*name.text, entry.address, priority,
                                  static_cast<std::uint32_t>(stack_size), attribute,
                                  option.address);
}

std::int32_t ThreadManService::start_thread(std::int32_t uid, std::uint32_t args, GuestPtr argp) {
    std::vector<std::uint8_t> block;
    // A block is copied only when both a pointer and a nonzero size are given; otherwise it is
    // empty.
    if (!argp.null() && args > 0) {
        const std::uint8_t *bytes = system_.memory.find(argp.address, args);
        // An address range that guest memory cannot supply fails the start before the thread is
        // touched.
        if (bytes == nullptr)
            return kernel_error::kIllegalAddress;
        block.assign(bytes, bytes + args);
    } else {
        block.resize(argp.null() ? 0 : args);
    }
    const std::int32_t result = system_.threads.start(uid, block, argp.null());
    // A null block still passes its size.
    if (result == 0 && argp.null())
        system_.threads.find(uid)->context.gpr[kA0] = args;
    return result;
}

std::int32_t ThreadManService::delay_thread(std::uint32_t microseconds) {
    // Even a delay of 0 lets time pass, as on the device: a loop of short delays must not
    // freeze the clock.
    const std::uint64_t wait = std::max<std::uint64_t>(microseconds, kShortestDelayUs);
    // When wake_due readies the thread, the callback's 0 becomes its v0. The 0 returned here is
    // what the service table sees at once.
    system_.threads.block_running(system_.now + wait, "delay", [] { return 0; });
    return 0;
}

} // namespace zelvo
