// vsnprintf and snprintf, checked against the host's C library wherever the C standard fixes the
// result, and against this library's own choices where it leaves them open.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "libc/libc.h"

namespace {

// Both buffers are this size and start filled with guard, so any byte written at or past `size`
// shows up as a difference from the guard.
constexpr size_t buffer_size = 128;
constexpr char guard = '\x7E';

struct Formatted {
    int length;
    // The whole buffer is compared, so embedded zero bytes and anything written after the
    // terminator count too.
    std::string bytes; // the whole buffer, guard bytes included
};

template <typename... Args> Formatted format_mine(size_t size, const char *format, Args... args) {
    std::string buffer(buffer_size, guard);
    // A size of zero passes a null buffer, so the counting-only path is the one that runs.
    const int length = zl_snprintf(size == 0 ? nullptr : buffer.data(), size, format, args...);
    return {length, buffer};
}

// Same shape as format_mine, so both buffers start identical and differ only in what each snprintf
// wrote.
template <typename... Args> Formatted format_host(size_t size, const char *format, Args... args) {
    std::string buffer(buffer_size, guard);
    const int length = std::snprintf(size == 0 ? nullptr : buffer.data(), size, format, args...);
    return {length, buffer};
}

// Same length, same bytes written (embedded zeros included), nothing written past `size`.
template <typename... Args>
void expect_like_host_in(size_t size, const char *format, Args... args) {
    const Formatted mine = format_mine(size, format, args...);
    const Formatted host = format_host(size, format, args...);
    EXPECT_EQ(mine.length, host.length) << "format \"" << format << "\", size " << size;
    EXPECT_EQ(mine.bytes, host.bytes) << "format \"" << format << "\", size " << size;
}

// Uses the full buffer, so nothing is cut off and the whole output is compared.
template <typename... Args> void expect_like_host(const char *format, Args... args) {
    expect_like_host_in(buffer_size, format, args...);
}

TEST(FormatSigned, IntConversionsMatchTheHost) {
    const char *formats[] = {"%d",      "%i",    "%5d",   "%-5d|",  "%05d",    "%+d",    "% d",
                             "%+ d",    "%.0d",  "%.3d",  "%8.3d",  "%-8.3d|", "%08.3d", "%+05d",
                             "%-+6d|",  "% 05d", "%1d",   "%hhd",   "%hd",     "%hhi",   "%+hhd",
                             "%-012d|", "%+.0d", "% .0d", "%12.11d"};
    // The values straddle the limits of char, short and int, so the hh and h conversions narrow
    // them, and INT_MIN has a magnitude that no int holds.
    const int values[] = {0,     1,     -1,      7,       -7,      42,      -42,        127,
                          128,   -128,  -129,    255,     256,     32767,   32768,      -32768,
                          65535, 65536, 1000000, -999999, INT_MAX, INT_MIN, INT_MAX - 1};
    for (const char *format : formats) {
        for (int value : values) {
            expect_like_host(format, value);
        }
    }
}

TEST(FormatUnsigned, IntConversionsMatchTheHost) {
    // Includes cases the standard fixes for zero: "%#.0o" of 0 prints "0", "%#.0x" of 0 prints
    // nothing; the + and space flags have no effect on unsigned conversions.
    const char *formats[] = {"%u",    "%x",      "%X",     "%o",    "%#x",   "%#X",    "%#o",
                             "%.0u",  "%.0x",    "%#.0x",  "%.0o",  "%#.0o", "%#.3o",  "%#5o",
                             "%08x",  "%#08x",   "%#-8x|", "%-8X|", "%8.4x", "%#8.4x", "%#08.4x",
                             "%.10u", "%hhu",    "%hhx",   "%hx",   "%ho",   "%#hho",  "%+u",
                             "% x",   "%#o|%#x", "%#1o",   "%012o"};
    const unsigned values[] = {0,    1,          7,          8,          9,       10,     15,
                               16,   255,        256,        0x7FFF,     0x8000,  0xFFFF, 0x10000,
                               0777, 0x7FFFFFFF, 0x80000000, 0xDEADBEEF, UINT_MAX};
    for (const char *format : formats) {
        for (unsigned value : values) {
            // The value is passed twice because "%#o|%#x" consumes two arguments; formats that use
            // one leave the extra one unread.
            expect_like_host(format, value, value);
        }
    }
}

TEST(FormatSigned, SixtyFourBitConversionsMatchTheHost) {
    const char *formats[] = {"%lld",     "%lli",    "%+lld",   "% lld",  "%25lld",
                             "%-25lld|", "%025lld", "%.25lld", "%.0lld", "%jd"};
    // LLONG_MIN's magnitude does not fit a long long, and the values sit around the 32-bit limits
    // and around 10^18, where decimal digit counts change.
    const long long values[] = {0,
                                1,
                                -1,
                                LLONG_MIN,
                                LLONG_MAX,
                                LLONG_MIN + 1,
                                static_cast<long long>(INT_MIN) - 1,
                                4294967295LL,
                                4294967296LL,
                                9999999999LL,
                                -9999999999LL,
                                10000000000LL,
                                999999999999999999LL,
                                1000000000000000000LL,
                                -1000000000000000000LL,
                                42949672950LL,
                                0x123456789ABCDEFLL};
    for (const char *format : formats) {
        for (long long value : values) {
            expect_like_host(format, value);
        }
    }
}

TEST(FormatUnsigned, SixtyFourBitConversionsMatchTheHost) {
    const char *formats[] = {"%llu",   "%llx",     "%llX",    "%llo", "%#llo", "%#llx",
                             "%24llu", "%-24llo|", "%.22llu", "%ju",  "%jx",   "%#jo"};
    // ULLONG_MAX, the top bit alone and values near the 32-bit boundary exercise every digit
    // position in decimal, hex and octal.
    const unsigned long long values[] = {0,
                                         1,
                                         9,
                                         10,
                                         ULLONG_MAX,
                                         ULLONG_MAX - 1,
                                         0x8000000000000000ULL,
                                         0xFFFFFFFFULL,
                                         0x100000000ULL,
                                         0x1FFFFFFFFULL,
                                         10000000000000000000ULL,
                                         9999999999999999999ULL,
                                         0x0123456789ABCDEFULL,
                                         0xFEDCBA9876543210ULL,
                                         1000000000ULL * 1000000000ULL,
                                         42949672959ULL};
    for (const char *format : formats) {
        for (unsigned long long value : values) {
            expect_like_host(format, value);
        }
    }
}

TEST(FormatLengths, LongSizeAndPointerDifferenceMatchTheHost) {
    const long longs[] = {0, -1, 1, LONG_MIN, LONG_MAX, 123456789L};
    for (const char *format : {"%ld", "%li", "%+ld", "%20ld"}) {
        for (long value : longs) {
            expect_like_host(format, value);
        }
    }
    const unsigned long ulongs[] = {0, 1, ULONG_MAX, 0xABCDEFUL};
    for (const char *format : {"%lu", "%lx", "%#lo", "%lX"}) {
        for (unsigned long value : ulongs) {
            expect_like_host(format, value);
        }
    }
    const size_t sizes[] = {0, 1, SIZE_MAX, SIZE_MAX / 2, 4096};
    for (const char *format : {"%zu", "%zx", "%#zo", "%12zu"}) {
        for (size_t value : sizes) {
            expect_like_host(format, value);
        }
    }
    // "%zd" is given a ptrdiff_t; it matches the host wherever the two types share a size.
    const ptrdiff_t differences[] = {0, -1, PTRDIFF_MIN, PTRDIFF_MAX, -4096};
    for (const char *format : {"%td", "%zd", "%+td", "%-22td|"}) {
        for (ptrdiff_t value : differences) {
            expect_like_host(format, value);
        }
    }
}

TEST(FormatStars, WidthAndPrecisionFromTheArgumentsMatchTheHost) {
    // By the standard, a negative width from an argument means left-justify at its absolute value,
    // and a negative precision counts as if none were given.
    const int counts[] = {-12, -1, 0, 1, 3, 12};
    for (int count : counts) {
        for (const char *format : {"%*d|", "%-*d|", "%0*d|", "%+*d|"}) {
            for (int value : {0, 42, -42, INT_MIN}) {
                expect_like_host(format, count, value);
            }
        }
        for (const char *format : {"%.*d|", "%.*x|", "%#.*o|", "%.*u|"}) {
            for (int value : {0, 42, 7777}) {
                expect_like_host(format, count, value);
            }
        }
        for (const char *format : {"%*.*d|", "%-*.*x|", "%0*.*d|"}) {
            // The star is used for the width with a fixed precision of 4, then for the precision
            // with a fixed width of 9.
            expect_like_host(format, count, 4, 255);
            expect_like_host(format, 9, count, 255);
        }
        expect_like_host("%*s|%.*s|", count, "abc", count, "hello");
        expect_like_host("%*c|", count, 'q');
    }
}

TEST(FormatText, CharactersAndStringsMatchTheHost) {
    for (const char *format : {"%c", "%3c|", "%-3c|", "%c%c"}) {
        // The int is converted to unsigned char, so 0xE9 and -1 print one byte each, and 0 writes
        // an embedded zero that the whole-buffer comparison catches.
        for (int ch : {int{'a'}, int{'Z'}, int{'%'}, int{' '}, 0, 0xE9, -1}) {
            expect_like_host(format, ch, ch);
        }
    }
    // The last string holds bytes outside ASCII, which must be copied unchanged.
    const char *strings[] = {"", "a", "hello", "hello, world", "0123456789abcdef", "\xDB\x0D"};
    for (const char *format : {"%s", "%10s|", "%-10s|", "%.0s|", "%.2s|", "%10.3s|", "%-10.3s|",
                               "%.20s|", "%5s|", "%s%s"}) {
        for (const char *text : strings) {
            expect_like_host(format, text, text);
        }
    }
}

TEST(FormatText, PrecisionStopsReadingAnUnterminatedString) {
    // The sanitizer reports any read past these three bytes. (The host's own snprintf cannot serve
    // as reference here: the sanitizer's check of its arguments reads on to a zero.)
    const char unterminated[3] = {'a', 'b', 'c'};
    // Each pair gives a format and the exact text expected from the three-byte array.
    const std::pair<const char *, const char *> cases[] = {
        {"%.3s", "abc"}, {"%.2s", "ab"}, {"%5.3s", "  abc"}, {"%-4.1s|", "a   |"}, {"%.0s", ""}};
    for (const auto &[format, expected] : cases) {
        const Formatted mine = format_mine(buffer_size, format, unterminated);
        EXPECT_EQ(mine.length, static_cast<int>(std::strlen(expected))) << format;
        EXPECT_STREQ(mine.bytes.c_str(), expected) << format;
    }
}

TEST(FormatMixed, TextPercentAndSeveralConversionsMatchTheHost) {
    expect_like_host("a%db%sc%%d%5xe", -12, "mid", 0xBEEFu);
    expect_like_host("%% %d%%%s%%", 100, "x");
    expect_like_host("[%-6s][%06.2d][%#X][%c]", "ab", 7, 0xABCu, 'z');
    // An extra argument that the format never reads must be ignored.
    expect_like_host("no conversions at all", 0);
    int local = 0;
    // "%p" is compared byte for byte with the host, so the pointer text follows the host's style.
    for (const void *pointer :
         {static_cast<const void *>(&local), static_cast<const void *>("x")}) {
        for (const char *format : {"%p", "%30p|", "%-30p|", "[%p]"}) {
            expect_like_host(format, pointer);
        }
    }
}

TEST(FormatTruncation, SmallBuffersKeepTheFullLengthAndStayInside) {
    const char *format = "%s=%+08d|%#x|%-5c|%lld";
    const long long big = -1234567890123LL;
    // The host's count with no buffer gives the full length that the sizes below are chosen
    // around.
    const int full = std::snprintf(nullptr, 0, format, "name", 42, 0xCAFEu, 'k', big);
    ASSERT_GT(full, 10);
    // Sizes full-1, full and full+1 cut off the last character, leave room for exactly the text
    // without its terminator, and fit everything; 0 and 1 write nothing or only the terminator.
    const size_t sizes[] = {0,
                            1,
                            2,
                            5,
                            9,
                            10,
                            static_cast<size_t>(full) - 1,
                            static_cast<size_t>(full),
                            static_cast<size_t>(full) + 1,
                            buffer_size};
    for (size_t size : sizes) {
        expect_like_host_in(size, format, "name", 42, 0xCAFEu, 'k', big);
    }
}

TEST(FormatTruncation, SizeZeroWritesNothingAndCounts) {
    char buffer[4] = {guard, guard, guard, guard};
    // Size zero with a real buffer writes nothing and still counts: 5 digits, '-' and 3 letters
    // make 9.
    EXPECT_EQ(zl_snprintf(buffer, 0, "%d-%s", 12345, "abc"), 9);
    for (char byte : buffer) {
        EXPECT_EQ(byte, guard);
    }
    // ULLONG_MAX has 20 decimal digits.
    EXPECT_EQ(zl_snprintf(nullptr, 0, "%llu", ULLONG_MAX), 20);
}

// Where the C standard leaves the result open, this library's own choices.
struct ChosenCase {
    const char *format;
    // Passed as a void pointer, whether the format reads it as a string or as a pointer.
    const void *argument;
    const char *expected;
};

class FormatChoices : public testing::TestWithParam<ChosenCase> {};

TEST_P(FormatChoices, GiveTheChosenText) {
    const ChosenCase &c = GetParam();
    char buffer[buffer_size];
    // Unlike expect_like_host, these are compared with fixed text, not with the host.
    const int length = zl_snprintf(buffer, sizeof buffer, c.format, c.argument);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
}

// A null string prints "(null)", cut by precision like any other string; a null pointer prints
// "0x0"; an unknown conversion, a lone trailing % and "%.5" at the end are copied as written;
// "%5%" prints a single % and ignores the width.
INSTANTIATE_TEST_SUITE_P(
    NullAndUnknown, FormatChoices,
    testing::Values(ChosenCase{"%s", nullptr, "(null)"}, ChosenCase{"[%8s]", nullptr, "[  (null)]"},
                    ChosenCase{"%.3s", nullptr, "(nu"}, ChosenCase{"%p", nullptr, "0x0"},
                    ChosenCase{"%5p|", nullptr, "  0x0|"}, ChosenCase{"%y", nullptr, "%y"},
                    ChosenCase{"a%-5kb", nullptr, "a%-5kb"}, ChosenCase{"%lq", nullptr, "%lq"},
                    ChosenCase{"abc%", nullptr, "abc%"}, ChosenCase{"%5%", nullptr, "%"},
                    ChosenCase{"%.5", nullptr, "%.5"}));

// Widths are counted, not written, past the buffer, so these finish at once.
struct LimitCase {
    const char *format;
    // Enough ints for the three star-and-value pairs in the longest format; unused entries are
    // passed but never read.
    int args[6];
    int expected;
    const char *text; // what the 8-byte buffer holds
};

// "%*d" with width INT_MAX is exactly INT_MAX long; adding one more "%d" passes it and gives -1;
// "-" plus INT_MAX zero-padded digits is INT_MAX+1, so -1; "0x" plus INT_MAX digits overflows too;
// for octal 8 the precision already supplies the leading zero, so # adds nothing and the length
// stays INT_MAX.
const LimitCase limit_cases[] = {
    {"%*d", {INT_MAX, 1}, INT_MAX, "       "},
    {"%-*d|", {INT_MAX - 1, 5}, INT_MAX, "5      "},
    {"%*d%d", {INT_MAX, 1, 2}, -1, "       "},
    {"%*d%*d%*d", {INT_MAX, 1, INT_MAX, 2, INT_MAX, 3}, -1, "       "},
    {"%.2147483647d", {-1}, -1, "-000000"},
    {"%#.2147483647x", {1}, -1, "0x00000"},
    {"%#.2147483647o", {8}, INT_MAX, "0000000"},
    // A written width too large for an int stops growing at the largest int.
    {"%99999999999d", {1}, INT_MAX, "       "},
    // The most negative width from the arguments: left-aligned, as wide as an int allows.
    {"%*d", {INT_MIN, 1}, INT_MAX, "1      "},
};

TEST(FormatLimits, LengthsBeyondAnIntGiveMinusOne) {
    for (const LimitCase &c : limit_cases) {
        // Room for 7 characters and a terminator; the expected text shows that the prefix is
        // written even when the result is -1.
        char buffer[8];
        EXPECT_EQ(zl_snprintf(buffer, sizeof buffer, c.format, c.args[0], c.args[1], c.args[2],
                              c.args[3], c.args[4], c.args[5]),
                  c.expected)
            << c.format;
        EXPECT_STREQ(buffer, c.text) << c.format;
    }
}

} // namespace
