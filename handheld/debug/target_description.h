// The registers gdb sees, in the numbering of MIPS remote targets, and target.xml describing them
// for a 32-bit little-endian MIPS: the 32 general registers, sr, lo, hi, bad, cause, pc, then
// the floating-point unit's 32 registers, fcsr and fir.
#pragma once

#include <string_view>

namespace zelvo::gdb {

enum RegisterNumber : int {
    kRegSr = 32,
    kRegLo = 33,
    kRegHi = 34,
    kRegBad = 35,
    kRegCause = 36,
    kRegPc = 37,
    kRegF0 = 38,
    kRegFcsr = 70,
    kRegFir = 71,
    kRegisterCount = 72,
};
inline constexpr int kRegSp = 29;

// qXfer:features:read:target.xml
std::string_view target_xml();

} // namespace zelvo::gdb
