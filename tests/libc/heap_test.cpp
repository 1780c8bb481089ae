// The heap block: taken from the system on the first request only, released by __psp_free_heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libc/heap.h"
#include "libc/libc.h"
#include "system_fakes.h"

namespace {

using Calls = std::vector<std::string>;

// What the library leaves to the system out of the largest free block.
constexpr SceSize reserve = 64 * 1024;

class Heap : public testing::Test {
  protected:
    // Also runs before every HeapTake test, which inherits this fixture.
    void SetUp() override {
        zl___psp_free_heap(); // a block left by an earlier test in this process
        // The release comes first so that any free call it makes is wiped by the reset. Each test
        // then starts with no block held and an empty call record.
        fakes::reset();
    }
};

// With no block taken, releasing, even twice in a row, must reach no system function at all.
TEST_F(Heap, ReleaseWithoutABlockCallsNothing) {
    zl___psp_free_heap();
    zl___psp_free_heap();
    EXPECT_TRUE(fakes::calls.empty());
}

// One scenario: the largest free size the system reports, and the identifier its allocation
// returns.
struct TakeCase {
    const char *name;
    SceSize max_free;
    SceUID alloc_result;
    bool asks_for_block; // whether the free space is worth a request
};

void PrintTo(const TakeCase &c, std::ostream *out) {
    *out << c.name;
}

class HeapTake : public Heap, public testing::WithParamInterface<TakeCase> {};

TEST_P(HeapTake, TakesOnceAndReleasesOnce) {
    const TakeCase &c = GetParam();
    fakes::max_free_size = c.max_free;
    fakes::alloc_result = c.alloc_result;
    // A block exists only if it was asked for and the identifier came back non-negative.
    // SystemRefuses asks but gets a negative identifier, so the library must report no block.
    const bool taken = c.asks_for_block && c.alloc_result >= 0;

    // Seeded with a non-zero value so the test proves heap_block writes the size, zero included,
    // whatever the outcome.
    SceSize size = 12345;
    void *const base = heap_block(&size);

    Calls expected = {"sceKernelMaxFreeMemSize()"};
    if (c.asks_for_block) {
        // The request is the free size less the reserve. Plenty asks for 20971520 - 65536 =
        // 20905984 bytes; JustAboveTheReserve asks for 1 byte.
        expected.push_back("sceKernelAllocPartitionMemory(2, libc heap, 0, " +
                           std::to_string(c.max_free - reserve) + ", null)");
    }
    if (taken) {
        expected.push_back("sceKernelGetBlockHeadAddr(" + std::to_string(c.alloc_result) + ")");
    }
    EXPECT_EQ(fakes::calls, expected);
    EXPECT_EQ(base, taken ? fakes::block_head : nullptr);
    EXPECT_EQ(size, taken ? c.max_free - reserve : 0u);

    // A second request gives the same block without asking the system again.
    fakes::calls.clear();
    // Starts at zero so the check below shows the size is written again rather than left over.
    SceSize again = 0;
    EXPECT_EQ(heap_block(&again), base);
    EXPECT_EQ(again, size);
    // Only when a block is held must the repeat be silent; without one, just the null base and the
    // zero size are checked.
    if (taken) {
        EXPECT_TRUE(fakes::calls.empty());
    }

    fakes::calls.clear();
    zl___psp_free_heap();
    zl___psp_free_heap();
    // Two releases free the block exactly once, by the identifier the allocation returned.
    EXPECT_EQ(fakes::calls,
              taken ? Calls{"sceKernelFreePartitionMemory(" + std::to_string(c.alloc_result) + ")"}
                    : Calls{});
}

INSTANTIATE_TEST_SUITE_P(FreeSpace, HeapTake,
                         testing::Values(TakeCase{"Plenty", 20 * 1024 * 1024, 0x1234, true},
                                         TakeCase{"JustAboveTheReserve", reserve + 1, 7, true},
                                         TakeCase{"OnlyTheReserve", reserve, 7, false},
                                         TakeCase{"Nothing", 0, 7, false},
                                         TakeCase{"SystemRefuses", 8 * 1024 * 1024,
                                                  static_cast<SceUID>(0x800200D9), true}),
                         [](const testing::TestParamInfo<TakeCase> &info) {
                             // Names each instance after its case, so failures read as
                             // FreeSpace/HeapTake.TakesOnceAndReleasesOnce/Plenty.
                             return std::string(info.param.name);
                         });

TEST_F(Heap, ReleasedBlockIsTakenAnewOnTheNextRequest) {
    fakes::max_free_size = 1024 * 1024;
    fakes::alloc_result = 21;
    SceSize size = 0;
    ASSERT_NE(heap_block(&size), nullptr);
    zl___psp_free_heap();
    // A different identifier for the second allocation shows that the free below uses the new
    // block, not the identifier of the block released just before.
    fakes::alloc_result = 22;
    fakes::calls.clear();
    ASSERT_NE(heap_block(&size), nullptr);
    zl___psp_free_heap();
    EXPECT_EQ(fakes::calls.back(), "sceKernelFreePartitionMemory(22)");
}

} // namespace
