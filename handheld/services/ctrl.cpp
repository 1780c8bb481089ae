/*
 * Keeps the controller's sampling settings and serves blocking reads of it. The two setters
 * validate their argument, store it in the state and return the value it replaced, or a kernel
 * error. read_buffer_positive checks the count and the whole buffer first, then parks the running
 * thread until the next frame. On waking, its callback takes one sample from system.input at the
 * current virtual time and copies it into every requested record, or ends the run when no sample
 * remains.
 */
#include "handheld/services/ctrl.h"

#include "handheld/services/errors.h"

#include <array>

namespace zelvo {

std::int32_t CtrlService::set_sampling_cycle(std::int32_t cycle) {
    // 0 follows the display; otherwise 5555-20000 microseconds.
    if (cycle != 0 && (cycle < 5555 || cycle > 20000))
        return kernel_error::kIllegalArgument;
    const std::int32_t previous = s_.cycle;
    s_.cycle = cycle;
    return previous;
}

std::int32_t CtrlService::set_sampling_mode(std::int32_t mode) {
    if (mode != 0 && mode != 1)
        return kernel_error::kIllegalArgument;
    const std::int32_t previous = s_.mode;
    s_.mode = mode;
    return previous;
}

std::int32_t CtrlService::read_buffer_positive(GuestPtr buffer, std::int32_t count) {
    if (count < 1 || count > kMaxSamples)
        return kernel_error::kIllegalArgument;
    // count is at most 64, so the size is at most 64 x 16 = 1024 bytes and cannot overflow.
    if (!system_.memory.mapped(buffer.address, kSampleSize * static_cast<std::uint32_t>(count)))
        return kernel_error::kIllegalAddress;
    // The callback runs later and captures the System and the arguments, not this service.
    System &system = system_;
    system.threads.block_running(
        system.next_frame(), std::string(kSampleWait), [&system, buffer, count]() {
            const std::optional<ControllerSample> sample =
                system.input != nullptr ? system.input->sample(system.now) : std::nullopt;
            // With no sample, the run ends with the status the input source chooses, or as stuck
            // with no input source at all, and the read yields 0.
            if (!sample) {
                RunEnd end = system.input != nullptr
                                 ? system.input->no_input()
                                 : RunEnd{kExitStuck, "no input", EndCause::InputRanOut};
                system.finish(end.status, std::move(end.message), end.cause);
                return 0;
            }
            std::array<std::uint8_t, kSampleSize> record{};
            const auto put32 = [&record](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    record[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            };
            // Each record holds the low 32 bits of virtual time in bytes 0-3, the buttons in 4-7
            // and the stick in 8-9, little-endian; bytes 10-15 stay zero.
            put32(0, static_cast<std::uint32_t>(system.now));
            put32(4, sample->buttons);
            // The stick's bytes in either sampling mode: the module decides what it reads.
            record[8] = sample->stick_x;
            record[9] = sample->stick_y;
            for (std::int32_t i = 0; i < count; ++i)
                system.memory.write(buffer.address + kSampleSize * static_cast<std::uint32_t>(i),
                                    record);
            return count;
        });
    // The records and the count come only from the callback when the thread wakes.
    return 0;
}

} // namespace zelvo
