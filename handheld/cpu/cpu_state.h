// The CPU's whole state as the interpreter keeps it: flat, so saving a thread is a copy of its
// registers.
#pragma once

#include <cstdint>

namespace zelvo {

struct CpuState {
    // The general registers; writes to $zero are decoded to go to kSink instead.
    static constexpr unsigned kSink = 32;
    std::uint32_t gpr[33] = {};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t fpr[32] = {};
    std::uint32_t fcsr = 0;
    std::uint32_t pc = 0;
    // A register jump's target, read by the jump before its delay slot runs.
    std::uint32_t jump_target = 0;
    // Load-linked: set by ll, cleared by every sc and whenever the kernel would run (a system
    // call, a thread switch).
    bool linked = false;
    std::uint32_t linked_address = 0;
    std::uint32_t linked_value = 0;
    std::uint64_t instructions = 0;
};

} // namespace zelvo
