// strlen and the memory functions, against the host's C library on the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libc/libc.h"

namespace {

TEST(String, LengthCountsUpToTheFirstZero) {
    // Covers the empty string, a 300-byte one, an embedded zero (length 2, not 5) and bytes above
    // 0x7F.
    const std::string texts[] = {
        std::string(), "a", "hello", std::string(300, 'x'), std::string("ab\0cd", 5), "\xFF\x80"};
    for (const std::string &text : texts) {
        EXPECT_EQ(zl_strlen(text.c_str()), std::strlen(text.c_str())) << text;
    }
}

TEST(Memory, SetFillsExactlyTheRangeWithTheLowByte) {
    struct Case {
        size_t offset, size;
        int value;
    };
    // 0x1AB must fill with 0xAB and -1 with 0xFF, since only the low byte counts. The size-0 case
    // must change nothing.
    const Case cases[] = {{0, 0, 'a'}, {0, 1, 'b'}, {3, 17, 0}, {1, 30, 0x1AB}, {0, 32, -1}};
    for (const Case &c : cases) {
        unsigned char mine[32], host[32];
        // Distinct starting bytes make any write outside the range show up in the whole-buffer
        // compare.
        for (size_t i = 0; i < sizeof mine; ++i) {
            mine[i] = host[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        EXPECT_EQ(zl_memset(mine + c.offset, c.value, c.size), mine + c.offset);
        std::memset(host + c.offset, c.value, c.size);
        EXPECT_EQ(0, std::memcmp(mine, host, sizeof mine)) << c.offset << "+" << c.size;
    }
}

// Copies inside one 32-byte area: separate ranges, and overlaps in both directions.
struct CopyCase {
    size_t dest, src, size;
};

// {4,0,20} writes above its source and needs a back-to-front copy, and {0,4,20} the reverse;
// {9,9,0} copies nothing.
constexpr CopyCase copy_cases[] = {{0, 16, 16}, {16, 0, 16}, {0, 0, 32}, {4, 0, 20},
                                   {0, 4, 20},  {1, 0, 31},  {0, 1, 31}, {9, 9, 0}};

// Bytes 0xA0 to 0xBF, all distinct, so a byte copied from the wrong place is visible.
void fill_pattern(unsigned char (&area)[32]) {
    for (size_t i = 0; i < sizeof area; ++i) {
        area[i] = static_cast<unsigned char>(0xA0 + i);
    }
}

TEST(Memory, MoveHandlesOverlapInBothDirections) {
    for (const CopyCase &c : copy_cases) {
        unsigned char mine[32], host[32];
        fill_pattern(mine);
        fill_pattern(host);
        EXPECT_EQ(zl_memmove(mine + c.dest, mine + c.src, c.size), mine + c.dest);
        std::memmove(host + c.dest, host + c.src, c.size);
        EXPECT_EQ(0, std::memcmp(mine, host, sizeof mine))
            << "dest " << c.dest << " src " << c.src << " size " << c.size;
    }
}

TEST(Memory, CopyOfSeparateRangesMatchesTheHost) {
    for (const CopyCase &c : copy_cases) {
        // Two ranges overlap when each starts before the other ends. Of copy_cases, only
        // {0,16,16}, {16,0,16} and {9,9,0} pass this test; for {0,16,16}, 16 < 16 is false.
        if (c.size != 0 && c.dest < c.src + c.size && c.src < c.dest + c.size) {
            continue; // overlapping copies are memmove's business
        }
        unsigned char mine[32], host[32];
        fill_pattern(mine);
        fill_pattern(host);
        EXPECT_EQ(zl_memcpy(mine + c.dest, mine + c.src, c.size), mine + c.dest);
        std::memcpy(host + c.dest, host + c.src, c.size);
        EXPECT_EQ(0, std::memcmp(mine, host, sizeof mine)) << c.dest << " " << c.src;
    }
}

// Only signs are compared, since the C standard does not fix the magnitude memcmp returns.
int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(Memory, CompareOrdersBytesAsUnsigned) {
    struct Case {
        const char *left, *right;
        size_t size;
    };
    // Comparing 0x80 with 0x7F gives the wrong order if bytes are compared as signed. The size-2
    // pair is equal even though the strings differ later, the embedded zero must not stop the
    // compare, and size 0 is always equal.
    const Case cases[] = {{"abc", "abc", 3},   {"abc", "abd", 3},   {"abd", "abc", 3},
                          {"abc", "abd", 2},   {"\x80", "\x7F", 1}, {"\x01", "\xFF", 1},
                          {"a\0b", "a\0c", 3}, {"x", "y", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(sign(zl_memcmp(c.left, c.right, c.size)),
                  sign(std::memcmp(c.left, c.right, c.size)))
            << c.left << " " << c.right << " " << c.size;
    }
}

} // namespace
