// Random programs for comparing CPU cores: short straight-ahead sequences of valid instructions,
// drawn from the instruction table (the rows the reference emulator knows as the device does),
// with their operands, registers, memory and floating-point control fuzzed.
//
// Every branch and jump goes forward within the program, so every program ends. Loads and stores
// use $gp, which points at a data area (now and then $k1, which points at no memory, or an
// unaligned offset); neither register is ever written. Register jumps are built from a lui/ori
// pair that loads their target first.
#pragma once

#include "handheld/cpu/cpu.h"
#include "handheld/cpu/instruction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

inline constexpr std::uint32_t kProgramCode = 0x08900000;
inline constexpr std::uint32_t kProgramData = 0x08A00000;
inline constexpr std::uint32_t kProgramDataSize = 4096;
inline constexpr std::uint32_t kNoMemory = 0x00400000; // in $k1
inline constexpr int kDataBase = 28;                   // $gp
inline constexpr int kNoMemoryBase = 27;               // $k1

struct Program {
    std::vector<std::uint32_t> code; // at kProgramCode; it ends where the code ends
    std::vector<std::uint8_t> data;  // at kProgramData
    CpuContext start;

    std::uint32_t end() const { return kProgramCode + 4 * static_cast<std::uint32_t>(code.size()); }
    // The program as an assembler listing, for reports.
    std::string listing() const;
};

// Whether the reference knows the row as the device has it: what random programs are drawn from.
bool shared_with_reference(const InstructionInfo &info);

// A program of about `length` instructions, every choice taken from `random` (a source of
// uniformly random 32-bit words, or a fuzzer's bytes).
Program generate_program(const std::function<std::uint32_t()> &random, std::size_t length);

} // namespace zelvo::test
