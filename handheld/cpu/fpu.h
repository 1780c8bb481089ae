// The floating-point unit's single-precision arithmetic, as the CPU's FPU computes it: IEEE 754
// results in each of the control register's four rounding modes, the five exception flags, and
// flush-to-zero of tiny results when FCSR.FS is set.
//
// Where the device's unit has been measured, its own values: the default NaN is 0x7FC00000 (so
// the top fraction bit set means quiet, as IEEE 754-2008 has it, and a NaN with it clear is
// signalling), which every invalid operation gives (0 x infinity whatever the signs, the order,
// the rounding mode or FS); a conversion to a word that cannot be represented gives 0x7FFFFFFF
// for +infinity, NaNs and positive values out of range, 0x80000000 for -infinity and negative
// values out of range. Elsewhere the architecture's rules: a signalling operand is an invalid
// operation (and gives the default NaN), a quiet one goes through as it is.
//
// Portable: the host's floating-point environment is never changed (WebAssembly has only
// round-to-nearest). Results are computed in double precision, which holds every exact product
// of two singles, together with the sign of what the double left out; rounding to single
// precision is then done here, bit by bit, in the mode asked for.
#pragma once

#include <cstdint>

namespace zelvo::fpu {

// Exceptions, as FCSR's flag, enable and cause fields number them.
inline constexpr std::uint32_t kInexact = 1;
inline constexpr std::uint32_t kUnderflow = 2;
inline constexpr std::uint32_t kOverflow = 4;
inline constexpr std::uint32_t kDivideByZero = 8;
inline constexpr std::uint32_t kInvalid = 16;
inline constexpr std::uint32_t kUnimplemented = 32; // a cause only: always traps

// FCSR's fields.
inline constexpr std::uint32_t kRoundingMask = 3; // RM
inline constexpr std::uint32_t kFlagsShift = 2;
inline constexpr std::uint32_t kEnablesShift = 7;
inline constexpr std::uint32_t kCauseShift = 12;
inline constexpr std::uint32_t kCauseMask = 0x3Fu << kCauseShift;
inline constexpr std::uint32_t kFlushToZero = 1u << 24; // FS
inline constexpr std::uint32_t kWritable = 0xFF83FFFFu; // bits 18-22 read as zero
// The condition code `cc` (0-7) in FCSR: bit 23 for cc 0, bits 25-31 for the others.
constexpr std::uint32_t condition_bit(unsigned cc) {
    return cc == 0 ? 1u << 23 : 1u << (24 + cc);
}

inline constexpr std::uint32_t kDefaultNan = 0x7FC00000;
inline constexpr std::uint32_t kQuietBit = 0x00400000; // set: quiet
// What a conversion to a word gives when the value has none: above the range (or NaN), below it.
inline constexpr std::uint32_t kInvalidWord = 0x7FFFFFFF;
inline constexpr std::uint32_t kInvalidNegativeWord = 0x80000000;

enum class Rounding : std::uint32_t { Nearest = 0, TowardZero = 1, Up = 2, Down = 3 };

// An operation's result and the exceptions it raised.
struct Outcome {
    std::uint32_t bits;
    std::uint32_t raised;
};

// add.s, sub.s, mul.s, div.s, sqrt.s in FCSR's rounding mode (and flush-to-zero).
Outcome add(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b);
Outcome sub(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b);
Outcome mul(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b);
Outcome div(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b);
Outcome sqrt(std::uint32_t fcsr, std::uint32_t a);
// cvt.w.s (mode: FCSR's), round.w.s, trunc.w.s, ceil.w.s, floor.w.s.
Outcome to_word(std::uint32_t a, Rounding mode);
// cvt.s.w in FCSR's rounding mode.
Outcome from_word(std::uint32_t fcsr, std::uint32_t word);

struct Comparison {
    bool condition;
    std::uint32_t raised;
};
// c.cond.s with the instruction's four condition bits.
Comparison compare(std::uint32_t a, std::uint32_t b, unsigned condition);
// Whether a word is a NaN, and a signalling one.
constexpr bool is_nan(std::uint32_t x) {
    return (x & 0x7F800000u) == 0x7F800000u && (x & 0x007FFFFFu) != 0;
}
constexpr bool is_signalling(std::uint32_t x) {
    return is_nan(x) && (x & kQuietBit) == 0;
}

constexpr Rounding rounding(std::uint32_t fcsr) {
    return static_cast<Rounding>(fcsr & kRoundingMask);
}

// Puts an operation's exceptions into FCSR: the cause field always, the flags when none of them
// traps. Returns false when one traps (an enabled exception, or unimplemented): the operation's
// destination must then keep its value.
bool commit(std::uint32_t &fcsr, std::uint32_t raised);
// Whether FCSR as written by ctc1 traps at once: a cause bit whose exception is enabled.
constexpr bool traps(std::uint32_t fcsr) {
    const std::uint32_t cause = (fcsr >> kCauseShift) & 0x3F;
    const std::uint32_t enables = ((fcsr >> kEnablesShift) & 0x1F) | kUnimplemented;
    return (cause & enables) != 0;
}

} // namespace zelvo::fpu
