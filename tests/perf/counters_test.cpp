// The module's cost by the virtual handheld's counters: a menu redraw within two instructions per
// pixel it writes, and a system call through the stub dispatch at a known instruction cost.
#include "tests/perf/probe.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zelvo::perf {
namespace {

constexpr std::uint64_t kScreenPixels = 512 * 272; // one clear of the whole framebuffer
constexpr double kGoalInstructionsPerPixel = 2.0;

class MenuRedraw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        measured_ = new MenuMeasurement(measure_menu(ZELVO_MODULE_FILE, 3));
    }
    static void TearDownTestSuite() {
        delete measured_;
        measured_ = nullptr;
    }
    static const MenuMeasurement &measured() { return *measured_; }

  private:
    static inline MenuMeasurement *measured_ = nullptr;
};

TEST_F(MenuRedraw, RunsThroughItsActionsAndLeavesOnStart) {
    EXPECT_EQ(measured().end.status, kExitOk) << measured().end.message;
    ASSERT_EQ(measured().redraws.size(), 3u);
    // The span measured is the menu being drawn: the screen then shows it whole.
    EXPECT_NE(measured().screen_after_redraw.find("Zelvorandikast v1.0"), std::string::npos);
    EXPECT_NE(measured().screen_after_redraw.find("By Quorvendelastrink"), std::string::npos);
}

TEST_F(MenuRedraw, WritesAtLeastTheWholeFramebufferInWordStores) {
    for (const Span &redraw : measured().redraws) {
        // The clear alone writes every pixel; the glyphs and row clears come on top.
        EXPECT_GT(redraw.pixels(), kScreenPixels);
        // Mode 3: one 32-bit store per pixel, nothing narrower.
        EXPECT_EQ(redraw.stored_bytes, redraw.stores * kBytesPerPixel);
    }
}

TEST_F(MenuRedraw, EveryRedrawCostsTheSame) {
    const Span &first = measured().redraws.front();
    for (const Span &redraw : measured().redraws) {
        EXPECT_EQ(redraw.instructions, first.instructions);
        EXPECT_EQ(redraw.stores, first.stores);
    }
}

TEST_F(MenuRedraw, TakesAtMostTwoInstructionsPerPixel) {
    for (const Span &redraw : measured().redraws) {
        EXPECT_GE(redraw.instructions, redraw.stores) << "fewer instructions than stores";
        EXPECT_LE(redraw.instructions_per_pixel(), kGoalInstructionsPerPixel)
            << redraw.instructions << " instructions for " << redraw.pixels() << " pixels";
    }
}

TEST_F(MenuRedraw, FirstMenuWithStartUpStaysWithinTheGoal) {
    // Initialisation adds a second full clear ahead of the first menu.
    const Span &first_menu = measured().first_menu;
    EXPECT_GT(first_menu.pixels(), measured().redraws.front().pixels() + kScreenPixels - 1);
    EXPECT_LE(first_menu.instructions_per_pixel(), kGoalInstructionsPerPixel);
}

// A call through a stub is jal, its delay slot and the stub's two words (jr ra; nop): four
// instructions more per turn than the same loop without it, whatever the turn count.
struct LoopCase {
    std::uint32_t turns;
};

class StubCall : public ::testing::TestWithParam<LoopCase> {};

TEST_P(StubCall, CostsFourInstructionsAndIsDispatchedOncePerTurn) {
    const std::uint32_t turns = GetParam().turns;
    const LoopRun with = run_call_loop(call_loop_module(turns, true));
    const LoopRun without = run_call_loop(call_loop_module(turns, false));
    ASSERT_EQ(with.end.status, kExitOk) << with.end.message;
    ASSERT_EQ(without.end.status, kExitOk) << without.end.message;
    EXPECT_EQ(with.stdout_calls, turns);
    EXPECT_EQ(without.stdout_calls, 0u);
    EXPECT_EQ(with.instructions - without.instructions, 4ull * turns);
    // The bare loop: two set-up words, three a turn, the exit call and its stub.
    EXPECT_EQ(without.instructions, 2 + 3ull * turns + 4);
}

INSTANTIATE_TEST_SUITE_P(Turns, StubCall,
                         ::testing::Values(LoopCase{1}, LoopCase{2}, LoopCase{1000},
                                           LoopCase{70000}));

} // namespace
} // namespace zelvo::perf
