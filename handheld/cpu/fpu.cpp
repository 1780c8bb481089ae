#include "handheld/cpu/fpu.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zelvo::fpu {

namespace {

constexpr std::uint32_t kSign = 0x80000000u;
constexpr std::uint32_t kInfinity = 0x7F800000u;
constexpr std::uint32_t kLargest = 0x7F7FFFFFu;

bool is_infinity(std::uint32_t x) {
    return (x & ~kSign) == kInfinity;
}
bool is_zero(std::uint32_t x) {
    return (x & ~kSign) == 0;
}
// The compilers' own bit cast: the C++ library the page is built with has no std::bit_cast.
double widen(std::uint32_t x) {
    return static_cast<double>(__builtin_bit_cast(float, x));
}

// The NaN an operation on NaNs gives: a signalling operand is an invalid operation and gives the
// default NaN, as every invalid operation does; else the first quiet NaN goes through as it is.
Outcome propagate(std::uint32_t a, std::uint32_t b) {
    if (is_signalling(a) || is_signalling(b))
        return {kDefaultNan, kInvalid};
    return {is_nan(a) ? a : b, 0};
}

// A value computed in double precision, and the sign (-1, 0, +1) of what the double left out:
// the exact value is `value` plus something of that sign, smaller than the double's last place.
struct Approximation {
    double value;
    int error;
};

int sign_of(double x) {
    return (x > 0) - (x < 0);
}

// Whether a magnitude `kept` units and `rest` of 2^shift more (plus the tiny error `error`)
// rounds up to kept + 1, down to kept - 1, or stays: +1, -1 or 0.
int round_step(std::uint64_t kept, std::uint64_t rest, int shift, int error, bool away,
               bool toward_zero) {
    const std::uint64_t half = shift >= 64 ? 0 : std::uint64_t{1} << (shift - 1);
    if (away)
        return rest != 0 || error > 0 ? 1 : 0;
    if (toward_zero)
        return rest == 0 && error < 0 ? -1 : 0;
    // Nearest, ties to even. (A shift of 64 or more leaves less than half a unit.)
    if (shift >= 64)
        return 0;
    if (rest > half || (rest == half && (error > 0 || (error == 0 && (kept & 1)))))
        return 1;
    return 0;
}

// The single-precision result of a finite nonzero approximation, in FCSR's mode, with its
// exceptions added to `raised`.
std::uint32_t round_to_single(Approximation x, std::uint32_t fcsr, std::uint32_t &raised) {
    const std::uint64_t bits = __builtin_bit_cast(std::uint64_t, x.value);
    const bool negative = (bits >> 63) != 0;
    const std::uint32_t sign = negative ? kSign : 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // value = significand * 2^(exponent - 52), the significand 53 bits wide for normal doubles.
    const std::uint64_t significand =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (biased ? std::uint64_t{1} << 52 : 0);
    const int exponent = (biased ? biased : 1) - 1023;
    const int error = negative ? -x.error : x.error; // relative to the magnitude

    const Rounding mode = rounding(fcsr);
    const bool away = (mode == Rounding::Up && !negative) || (mode == Rounding::Down && negative);
    const bool toward_zero = mode == Rounding::TowardZero || (mode == Rounding::Up && negative) ||
                             (mode == Rounding::Down && !negative);

    const bool subnormal = exponent < -126;
    if (subnormal && (fcsr & kFlushToZero))
        return sign; // flushed, as the unit does, with no exception

    // Units of the result's last place: 2^(exponent - 23) for a normal result, 2^-149 below.
    const int shift = 29 + (subnormal ? -126 - exponent : 0);
    const std::uint64_t kept = shift >= 64 ? 0 : significand >> shift;
    const std::uint64_t rest =
        shift >= 64 ? significand : significand & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t rounded = kept + round_step(kept, rest, shift, error, away, toward_zero);
    const bool inexact = rest != 0 || error != 0;

    // The encoding: a normal result's exponent field plus its significand (a carry or borrow
    // moves into the exponent), or a subnormal's units as they are.
    std::uint64_t result =
        subnormal ? rounded : (static_cast<std::uint64_t>(exponent + 126) << 23) + rounded;
    if (inexact)
        raised |= kInexact;
    if (result >= kInfinity) {
        raised |= kOverflow | kInexact;
        return sign | (toward_zero ? kLargest : kInfinity);
    }
    if (subnormal && inexact) {
        // Tiny after rounding: unless the value rounded to 24 bits, exponent unbounded, reaches
        // the smallest normal number.
        bool tiny = true;
        if (exponent == -127) {
            const std::uint64_t kept24 = significand >> 29;
            const std::uint64_t rest24 = significand & ((std::uint64_t{1} << 29) - 1);
            tiny = kept24 + round_step(kept24, rest24, 29, error, away, toward_zero) <
                   (std::uint64_t{1} << 24);
        }
        if (tiny)
            raised |= kUnderflow;
    }
    return sign | static_cast<std::uint32_t>(result);
}

// A finite or infinite approximation: infinities (from infinite operands) are exact.
Outcome finish(Approximation x, std::uint32_t fcsr, std::uint32_t raised = 0) {
    if (std::isinf(x.value))
        return {x.value > 0 ? kInfinity : kSign | kInfinity, raised};
    if (x.value == 0)
        return {std::signbit(x.value) ? kSign : 0u, raised};
    const std::uint32_t bits = round_to_single(x, fcsr, raised);
    return {bits, raised};
}

Outcome add_signed(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b_as_given, std::uint32_t b) {
    if (is_nan(a) || is_nan(b_as_given))
        return propagate(a, b_as_given);
    if (is_infinity(a) && is_infinity(b) && ((a ^ b) & kSign))
        return {kDefaultNan, kInvalid};
    const double x = widen(a), y = widen(b);
    const double sum = x + y;
    if (sum == 0 && !std::isinf(x)) {
        // An exact zero: both operands' sign when they agree, else +0 (-0 rounding down).
        if (is_zero(a) && is_zero(b) && (a & kSign) == (b & kSign))
            return {a & kSign, 0};
        return {rounding(fcsr) == Rounding::Down ? kSign : 0u, 0};
    }
    // What the double sum left out, exactly (Knuth's two-sum).
    const double y_part = sum - x;
    const double left_out = (x - (sum - y_part)) + (y - y_part);
    return finish({sum, sign_of(left_out)}, fcsr);
}

} // namespace

Outcome add(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b) {
    return add_signed(fcsr, a, b, b);
}

Outcome sub(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b) {
    return add_signed(fcsr, a, b, b ^ kSign);
}

Outcome mul(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b) {
    if (is_nan(a) || is_nan(b))
        return propagate(a, b);
    if ((is_infinity(a) && is_zero(b)) || (is_zero(a) && is_infinity(b)))
        return {kDefaultNan, kInvalid};
    // Two 24-bit significands multiply exactly in 53 bits.
    return finish({widen(a) * widen(b), 0}, fcsr);
}

Outcome div(std::uint32_t fcsr, std::uint32_t a, std::uint32_t b) {
    if (is_nan(a) || is_nan(b))
        return propagate(a, b);
    if ((is_infinity(a) && is_infinity(b)) || (is_zero(a) && is_zero(b)))
        return {kDefaultNan, kInvalid};
    const double x = widen(a), y = widen(b);
    if (is_zero(b) && !is_infinity(a))
        return {((a ^ b) & kSign) | kInfinity, kDivideByZero};
    const double quotient = x / y;
    if (std::isinf(quotient) || quotient == 0)
        return finish({quotient, 0}, fcsr);
    // x - quotient * y, exactly: its sign (over y's) says on which side the exact quotient lies.
    const double remainder = std::fma(-quotient, y, x);
    return finish({quotient, sign_of(remainder) * sign_of(y)}, fcsr);
}

Outcome sqrt(std::uint32_t fcsr, std::uint32_t a) {
    if (is_nan(a))
        return propagate(a, a);
    if (is_zero(a))
        return {a, 0};
    if (a & kSign)
        return {kDefaultNan, kInvalid};
    const double x = widen(a);
    const double root = std::sqrt(x);
    if (std::isinf(root))
        return {kInfinity, 0};
    return finish({root, sign_of(std::fma(-root, root, x))}, fcsr);
}

Outcome to_word(std::uint32_t a, Rounding mode) {
    if (is_nan(a))
        return {kInvalidWord, kInvalid};
    if (is_infinity(a))
        return {(a & kSign) ? kInvalidNegativeWord : kInvalidWord, kInvalid};
    const double x = widen(a);
    double r = 0;
    switch (mode) {
    case Rounding::Nearest: {
        r = std::floor(x);
        const double fraction = x - r;
        if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0))
            r += 1;
        break;
    }
    case Rounding::TowardZero:
        r = std::trunc(x);
        break;
    case Rounding::Up:
        r = std::ceil(x);
        break;
    case Rounding::Down:
        r = std::floor(x);
        break;
    }
    if (r < -2147483648.0)
        return {kInvalidNegativeWord, kInvalid};
    if (r > 2147483647.0)
        return {kInvalidWord, kInvalid};
    const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
    return {word, r != x ? kInexact : 0u};
}

Outcome from_word(std::uint32_t fcsr, std::uint32_t word) {
    const double x = static_cast<double>(static_cast<std::int32_t>(word));
    return finish({x, 0}, fcsr);
}

Comparison compare(std::uint32_t a, std::uint32_t b, unsigned condition) {
    const bool unordered = is_nan(a) || is_nan(b);
    std::uint32_t raised = 0;
    // Conditions 8-15 signal on any NaN, 0-7 on signalling ones only.
    if (is_signalling(a) || is_signalling(b) || (unordered && (condition & 8)))
        raised = kInvalid;
    if (unordered)
        return {(condition & 1) != 0, raised};
    const double x = widen(a), y = widen(b);
    const bool holds = ((condition & 2) && x == y) || ((condition & 4) && x < y);
    return {holds, raised};
}

bool commit(std::uint32_t &fcsr, std::uint32_t raised) {
    fcsr = (fcsr & ~kCauseMask) | (raised << kCauseShift);
    if (traps(fcsr))
        return false;
    fcsr |= (raised & 0x1F) << kFlagsShift;
    return true;
}

} // namespace zelvo::fpu
