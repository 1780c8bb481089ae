// Formatted output into a buffer: `vsnprintf` and `snprintf`.
//
// The device links without the compiler's support library, so no 64-bit division may appear here:
// hexadecimal and octal digits come from shifts, decimal ones from a division by ten built out of
// 32-bit divisions.
#include "libc/libc.h"

#include <stdint.h>

namespace {

enum : unsigned {
    FLAG_LEFT = 1u << 0,
    FLAG_ZERO = 1u << 1,
    FLAG_PLUS = 1u << 2,
    FLAG_SPACE = 1u << 3,
    FLAG_ALT = 1u << 4,
};

struct FlagChar {
    char ch;
    unsigned flag;
};

constexpr FlagChar flag_chars[] = {
    {'-', FLAG_LEFT}, {'0', FLAG_ZERO}, {'+', FLAG_PLUS}, {' ', FLAG_SPACE}, {'#', FLAG_ALT},
};

enum Length {
    LEN_INT,
    LEN_CHAR,
    LEN_SHORT,
    LEN_LONG,
    LEN_LLONG,
    LEN_SIZE,
    LEN_INTMAX,
    LEN_PTRDIFF
};

struct LengthText {
    const char *text;
    Length length;
};

// Longer texts first, so "hh" and "ll" win over "h" and "l".
constexpr LengthText length_texts[] = {
    {"hh", LEN_CHAR}, {"ll", LEN_LLONG}, {"h", LEN_SHORT},   {"l", LEN_LONG},
    {"z", LEN_SIZE},  {"j", LEN_INTMAX}, {"t", LEN_PTRDIFF},
};

enum Kind { KIND_SIGNED, KIND_UNSIGNED, KIND_POINTER, KIND_CHAR, KIND_STRING, KIND_PERCENT };

struct Conversion {
    char ch;
    Kind kind;
    unsigned base;
    const char *digits;
    const char *prefix; // shown before a non-zero value with the # flag (always for pointers)
};

constexpr const char lower_digits[] = "0123456789abcdef";
constexpr const char upper_digits[] = "0123456789ABCDEF";

constexpr Conversion conversions[] = {
    {'d', KIND_SIGNED, 10, lower_digits, ""},     {'i', KIND_SIGNED, 10, lower_digits, ""},
    {'u', KIND_UNSIGNED, 10, lower_digits, ""},   {'x', KIND_UNSIGNED, 16, lower_digits, "0x"},
    {'X', KIND_UNSIGNED, 16, upper_digits, "0X"}, {'o', KIND_UNSIGNED, 8, lower_digits, ""},
    {'p', KIND_POINTER, 16, lower_digits, "0x"},  {'c', KIND_CHAR, 0, nullptr, ""},
    {'s', KIND_STRING, 0, nullptr, ""},           {'%', KIND_PERCENT, 0, nullptr, ""},
};

constexpr char null_text[] = "(null)";
constexpr int int_max = 0x7FFFFFFF;

struct Spec {
    unsigned flags;
    int width;
    int precision; // -1: none given
    Length length;
};

// The output: bytes beyond the buffer are counted but not stored, the last byte is kept for the
// terminating zero. The count stops one past the largest int, which is all the result needs and
// keeps a 32-bit count from wrapping.
struct Sink {
    char *buffer;
    size_t size;
    size_t length;
};

constexpr size_t length_limit = static_cast<size_t>(int_max) + 1;

bool has_room(const Sink &out) {
    return out.length + 1 < out.size && out.length < length_limit;
}

void count(Sink &out, size_t added) {
    out.length = added < length_limit - out.length ? out.length + added : length_limit;
}

void put(Sink &out, char ch) {
    if (has_room(out)) {
        out.buffer[out.length] = ch;
    }
    count(out, 1);
}

void put_repeated(Sink &out, char ch, int times) {
    for (; times > 0 && has_room(out); --times) {
        out.buffer[out.length++] = ch;
    }
    if (times > 0) {
        count(out, static_cast<size_t>(times));
    }
}

void put_text(Sink &out, const char *text, int count) {
    for (int i = 0; i < count; ++i) {
        put(out, text[i]);
    }
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Reads a decimal number, saturating at the largest int instead of overflowing.
int read_number(const char *&format) {
    int value = 0;
    for (; is_digit(*format); ++format) {
        const int digit = *format - '0';
        value = value > (int_max - digit) / 10 ? int_max : value * 10 + digit;
    }
    return value;
}

unsigned find_flag(char ch) {
    for (const FlagChar &entry : flag_chars) {
        if (entry.ch == ch) {
            return entry.flag;
        }
    }
    return 0;
}

const Conversion *find_conversion(char ch) {
    for (const Conversion &entry : conversions) {
        if (entry.ch == ch) {
            return &entry;
        }
    }
    return nullptr;
}

Length read_length(const char *&format) {
    for (const LengthText &entry : length_texts) {
        size_t i = 0;
        while (entry.text[i] != '\0' && entry.text[i] == format[i]) {
            ++i;
        }
        if (entry.text[i] == '\0') {
            format += i;
            return entry.length;
        }
    }
    return LEN_INT;
}

// Divides by ten with 32-bit divisions only: the high word first, then the low word in two 16-bit
// halves, each step carrying the remainder (below ten) into the next.
uint64_t divide_by_ten(uint64_t value, unsigned &remainder) {
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t low = static_cast<uint32_t>(value);
    const uint32_t q_high = high / 10;
    uint32_t part = ((high % 10) << 16) | (low >> 16);
    const uint32_t q_mid = part / 10;
    part = ((part % 10) << 16) | (low & 0xFFFF);
    const uint32_t q_low = part / 10;
    remainder = part % 10;
    return (static_cast<uint64_t>(q_high) << 32) | (q_mid << 16) | q_low;
}

// A right shift by 1-31 places made of 32-bit shifts: a variable 64-bit shift would call the
// support library.
uint64_t shift_right(uint64_t value, unsigned places) {
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    const uint32_t low = static_cast<uint32_t>(value);
    return (static_cast<uint64_t>(high >> places) << 32) |
           ((low >> places) | (high << (32 - places)));
}

constexpr int max_digits = 22; // octal digits of a 64-bit value

// Writes the digits of `value` so that they end just before `end`; returns how many. Zero gives
// one digit.
int to_digits(uint64_t value, const Conversion &conv, char *end) {
    int count = 0;
    if (conv.base == 10) {
        while ((value >> 32) != 0) {
            unsigned digit;
            value = divide_by_ten(value, digit);
            *--end = conv.digits[digit];
            ++count;
        }
        uint32_t small = static_cast<uint32_t>(value);
        do {
            *--end = conv.digits[small % 10];
            small /= 10;
            ++count;
        } while (small != 0);
        return count;
    }
    const unsigned shift = conv.base == 16 ? 4 : 3;
    const unsigned mask = conv.base - 1;
    do {
        *--end = conv.digits[static_cast<unsigned>(value) & mask];
        value = shift_right(value, shift);
        ++count;
    } while (value != 0);
    return count;
}

int text_length(const char *text) {
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// Sign or base prefix, zeros up to the precision (or the width with the 0 flag), the digits, and
// spaces on the side the - flag picks.
void format_integer(Sink &out, const Spec &spec, const Conversion &conv, uint64_t magnitude,
                    bool negative) {
    char digits[max_digits];
    char *const end = digits + max_digits;
    int count = 0;
    if (magnitude != 0 || spec.precision != 0) {
        count = to_digits(magnitude, conv, end);
    }

    const char *prefix = "";
    if (conv.kind == KIND_SIGNED) {
        prefix = negative                    ? "-"
                 : (spec.flags & FLAG_PLUS)  ? "+"
                 : (spec.flags & FLAG_SPACE) ? " "
                                             : "";
    } else if (conv.kind == KIND_POINTER || ((spec.flags & FLAG_ALT) && magnitude != 0)) {
        prefix = conv.prefix;
    }
    const int prefix_length = text_length(prefix);

    int zeros = spec.precision > count ? spec.precision - count : 0;
    // The octal # form makes the first digit a zero, adding one only when there is none yet.
    if (conv.base == 8 && (spec.flags & FLAG_ALT) && zeros == 0 &&
        (count == 0 || end[-count] != '0')) {
        zeros = 1;
    }
    // In 64 bits: a precision near the largest int plus the prefix would overflow an int.
    const int64_t body = static_cast<int64_t>(prefix_length) + zeros + count;
    int padding = spec.width > body ? static_cast<int>(spec.width - body) : 0;
    if (spec.precision < 0 && (spec.flags & (FLAG_ZERO | FLAG_LEFT)) == FLAG_ZERO) {
        zeros += padding;
        padding = 0;
    }

    if (!(spec.flags & FLAG_LEFT)) {
        put_repeated(out, ' ', padding);
    }
    put_text(out, prefix, prefix_length);
    put_repeated(out, '0', zeros);
    put_text(out, end - count, count);
    if (spec.flags & FLAG_LEFT) {
        put_repeated(out, ' ', padding);
    }
}

void format_text(Sink &out, const Spec &spec, const char *text, int length) {
    const int padding = spec.width - length;
    if (!(spec.flags & FLAG_LEFT)) {
        put_repeated(out, ' ', padding);
    }
    put_text(out, text, length);
    if (spec.flags & FLAG_LEFT) {
        put_repeated(out, ' ', padding);
    }
}

int64_t fetch_signed(Length length, va_list *args) {
    switch (length) {
    case LEN_CHAR:
        return static_cast<signed char>(va_arg(*args, int));
    case LEN_SHORT:
        return static_cast<short>(va_arg(*args, int));
    case LEN_LONG:
        return va_arg(*args, long);
    case LEN_LLONG:
        return va_arg(*args, long long);
    case LEN_SIZE: // the signed type of size_t's width
    case LEN_PTRDIFF:
        return va_arg(*args, ptrdiff_t);
    case LEN_INTMAX:
        return va_arg(*args, intmax_t);
    case LEN_INT:
        break;
    }
    return va_arg(*args, int);
}

uint64_t fetch_unsigned(Length length, va_list *args) {
    switch (length) {
    case LEN_CHAR:
        return static_cast<unsigned char>(va_arg(*args, unsigned));
    case LEN_SHORT:
        return static_cast<unsigned short>(va_arg(*args, unsigned));
    case LEN_LONG:
        return va_arg(*args, unsigned long);
    case LEN_LLONG:
        return va_arg(*args, unsigned long long);
    case LEN_SIZE:
    case LEN_PTRDIFF: // the unsigned type of ptrdiff_t's width
        return va_arg(*args, size_t);
    case LEN_INTMAX:
        return va_arg(*args, uintmax_t);
    case LEN_INT:
        break;
    }
    return va_arg(*args, unsigned);
}

void format_conversion(Sink &out, const Spec &spec, const Conversion &conv, va_list *args) {
    switch (conv.kind) {
    case KIND_SIGNED: {
        const int64_t value = fetch_signed(spec.length, args);
        // Negating in unsigned arithmetic keeps the most negative value well defined.
        const uint64_t magnitude =
            value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        format_integer(out, spec, conv, magnitude, value < 0);
        break;
    }
    case KIND_UNSIGNED:
        format_integer(out, spec, conv, fetch_unsigned(spec.length, args), false);
        break;
    case KIND_POINTER:
        format_integer(out, spec, conv, reinterpret_cast<uintptr_t>(va_arg(*args, void *)), false);
        break;
    case KIND_CHAR: {
        const char ch = static_cast<char>(va_arg(*args, int));
        format_text(out, spec, &ch, 1);
        break;
    }
    case KIND_STRING: {
        const char *text = va_arg(*args, const char *);
        if (text == nullptr) {
            text = null_text;
        }
        // With a precision, read no further than it allows: the text need not be terminated.
        int length = 0;
        while ((spec.precision < 0 || length < spec.precision) && text[length] != '\0') {
            ++length;
        }
        format_text(out, spec, text, length);
        break;
    }
    case KIND_PERCENT:
        put(out, '%');
        break;
    }
}

} // namespace

extern "C" {

int LIBC_FN(vsnprintf)(char *buffer, size_t size, const char *format, va_list args) noexcept {
    Sink out{buffer, size, 0};
    va_list list;
    va_copy(list, args); // a copy that can be handed on by address on every target
    while (*format != '\0') {
        if (*format != '%') {
            put(out, *format++);
            continue;
        }
        const char *const start = format++;
        Spec spec{0, 0, -1, LEN_INT};
        for (unsigned flag; (flag = find_flag(*format)) != 0; ++format) {
            spec.flags |= flag;
        }
        if (*format == '*') {
            ++format;
            spec.width = va_arg(list, int);
            if (spec.width < 0) { // a negative width from the arguments means left alignment
                spec.flags |= FLAG_LEFT;
                spec.width = spec.width == -int_max - 1 ? int_max : -spec.width;
            }
        } else {
            spec.width = read_number(format);
        }
        if (*format == '.') {
            ++format;
            if (*format == '*') {
                ++format;
                spec.precision = va_arg(list, int);
                if (spec.precision < 0) { // as if no precision were given
                    spec.precision = -1;
                }
            } else {
                spec.precision = read_number(format);
            }
        }
        spec.length = read_length(format);
        const Conversion *conv = find_conversion(*format);
        if (conv == nullptr) {
            // Not a conversion this library knows: the text is copied as it stands.
            for (const char *copy = start; copy < format; ++copy) {
                put(out, *copy);
            }
            if (*format != '\0') {
                put(out, *format++);
            }
            continue;
        }
        ++format;
        format_conversion(out, spec, *conv, &list);
    }
    va_end(list);

    if (size > 0) {
        buffer[out.length < size ? out.length : size - 1] = '\0';
    }
    return out.length == length_limit ? -1 : static_cast<int>(out.length);
}

int LIBC_FN(snprintf)(char *buffer, size_t size, const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const int length = LIBC_FN(vsnprintf)(buffer, size, format, args);
    va_end(args);
    return length;
}
}
