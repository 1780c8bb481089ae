// What a fault report says: the message a run ends with, and the cause register a debugger sees.
#pragma once

#include "handheld/cpu/cpu.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo {

struct FaultReport {
    CpuException kind = CpuException::None;
    std::uint32_t pc = 0;      // the faulting instruction's own address
    std::uint32_t address = 0; // the data address, or the fetch address
    std::uint32_t size = 0;    // of a data access
    std::uint32_t word = 0;    // the instruction, for reserved ones
    bool fetch = false;        // an address error on an instruction fetch
    bool in_slot = false;      // the instruction lies in a branch's delay slot
};

// "read from unmapped address 0x00001000 (4 bytes) at PC 0x08900008", "CPU exception 20
// (reserved instruction) at PC 0x08900008: lv.q, an instruction of the vector unit, which is not
// emulated".
std::string describe(const FaultReport &fault);
// The cause register as the device sets it: the exception code, and the delay-slot bit.
std::uint32_t cause_register(const FaultReport &fault);
// The exception a run's message names by `number` ("CPU exception 20"), or nullopt.
std::optional<CpuException> numbered_exception(int number);

} // namespace zelvo
