// atexit and exit: the order of the handlers, the 32-handler table, the clean-up hook, `_exit`.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "libc/libc.h"
#include "system_fakes.h"

namespace {

using Calls = std::vector<std::string>;

// Each instantiation is its own function, so every registered pointer is distinct and logs its own
// index; the order of the logged entries shows the order in which the library ran them.
template <int N> void recording_handler() {
    fakes::calls.push_back("handler " + std::to_string(N));
}

// Expands 0..N-1 into an array at compile time, so entry i is recording_handler<i> and logs
// "handler i".
template <int... N>
constexpr std::array<void (*)(void), sizeof...(N)> make_handlers(std::integer_sequence<int, N...>) {
    return {recording_handler<N>...};
}

// One more than the table holds.
constexpr auto handlers = make_handlers(std::make_integer_sequence<int, 33>());

// Logs "hook" so that its place after the handlers and before "_exit(status)" can be checked.
void recording_hook() {
    fakes::calls.push_back("hook");
}

class Exit : public testing::Test {
  protected:
    void SetUp() override {
        // Empty the library's table and hook left by an earlier test in this process.
        zl___libc_set_cleanup_hook(nullptr);
        // Exiting runs and drops any handlers an earlier test left registered, the same emptying
        // that RunHandlersAndHookAreGoneAfterwards shows.
        fakes::call_exit(0);
        fakes::reset();
    }
};

// registered counts handlers taken from handlers[0] upward; status is what call_exit must return
// and what the final "_exit(status)" entry shows.
struct OrderCase {
    int registered;
    bool with_hook;
    int status;
};

class ExitOrder : public Exit, public testing::WithParamInterface<OrderCase> {};

TEST_P(ExitOrder, HandlersRunLastFirstThenTheHookThenExit) {
    const OrderCase c = GetParam();
    for (int i = 0; i < c.registered; ++i) {
        ASSERT_EQ(zl_atexit(handlers[i]), 0) << "handler " << i;
    }
    if (c.with_hook) {
        zl___libc_set_cleanup_hook(recording_hook);
    }
    EXPECT_EQ(fakes::call_exit(c.status), c.status);

    // Built in reverse registration order, then the hook, then _exit; for {3, true, -1} that is
    // handler 2, handler 1, handler 0, hook, _exit(-1).
    Calls expected;
    for (int i = c.registered - 1; i >= 0; --i) {
        expected.push_back("handler " + std::to_string(i));
    }
    if (c.with_hook) {
        expected.push_back("hook");
    }
    expected.push_back("_exit(" + std::to_string(c.status) + ")");
    EXPECT_EQ(fakes::calls, expected);
}

// Covers an empty table, a hook with no handlers, one handler, a few, one below full and exactly
// full (32), with zero, negative and 255 statuses.
INSTANTIATE_TEST_SUITE_P(Counts, ExitOrder,
                         testing::Values(OrderCase{0, false, 0}, OrderCase{0, true, 3},
                                         OrderCase{1, false, 5}, OrderCase{3, true, -1},
                                         OrderCase{31, false, 1}, OrderCase{32, true, 255}));

TEST_F(Exit, TableHoldsThirtyTwoHandlersAndRefusesMore) {
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(zl_atexit(handlers[i]), i < 32 ? 0 : -1) << "handler " << i;
    }
    // Once full, the table stays full until an exit, even for a handler already in it.
    EXPECT_EQ(zl_atexit(handlers[0]), -1);
    fakes::call_exit(9);
    // The 32 accepted handlers and the _exit entry; no hook was set.
    ASSERT_EQ(fakes::calls.size(), 33u);
    EXPECT_EQ(fakes::calls.front(), "handler 31"); // the refused handler 32 never runs
    EXPECT_EQ(fakes::calls[31], "handler 0");
    EXPECT_EQ(fakes::calls.back(), "_exit(9)");
}

// The refused null uses no slot, so handlers[4] is the only entry that runs.
TEST_F(Exit, NullHandlerIsRefusedAndTakesNoSlot) {
    EXPECT_EQ(zl_atexit(nullptr), -1);
    EXPECT_EQ(zl_atexit(handlers[4]), 0);
    fakes::call_exit(0);
    EXPECT_EQ(fakes::calls, (Calls{"handler 4", "_exit(0)"}));
}

TEST_F(Exit, RunHandlersAndHookAreGoneAfterwards) {
    EXPECT_EQ(zl_atexit(handlers[1]), 0);
    zl___libc_set_cleanup_hook(recording_hook);
    fakes::call_exit(1);
    fakes::calls.clear();
    // The table is empty again, so a full set fits once more.
    for (int i = 0; i < 32; ++i) {
        // The same function registered repeatedly takes a slot each time, so all 32 fit.
        ASSERT_EQ(zl_atexit(handlers[2]), 0) << i;
    }
    fakes::call_exit(0);
    EXPECT_EQ(fakes::calls.size(), 33u); // 32 handlers and _exit: the hook ran only the first time
    EXPECT_EQ(fakes::calls.back(), "_exit(0)");
}

// Calls exit from inside a running handler; the expected log has the outer run's remaining
// handlers go on, each once, with the inner status reaching _exit.
void exiting_handler() {
    fakes::calls.push_back("exiting handler");
    zl_exit(7);
}

// Registers handlers[9] while the handlers are running; the expected log has it run next, ahead of
// those registered earlier.
void registering_handler() {
    fakes::calls.push_back("registering handler");
    zl_atexit(handlers[9]);
}

void exiting_hook() {
    fakes::calls.push_back("exiting hook");
    zl_exit(8);
}

TEST_F(Exit, HandlerCallingExitFinishesTheRestOnce) {
    zl_atexit(handlers[0]);
    zl_atexit(handlers[1]);
    zl_atexit(exiting_handler);
    zl_atexit(handlers[3]);
    zl___libc_set_cleanup_hook(recording_hook);
    // Returns 7, not 2: the status of the nested exit is the one that reaches _exit.
    EXPECT_EQ(fakes::call_exit(2), 7);
    EXPECT_EQ(fakes::calls, (Calls{"handler 3", "exiting handler", "handler 1", "handler 0", "hook",
                                   "_exit(7)"}));
}

TEST_F(Exit, HookCallingExitRunsOnce) {
    zl_atexit(handlers[0]);
    zl___libc_set_cleanup_hook(exiting_hook);
    // The hook's own exit ends the run with its status 8, and the hook is not called a second
    // time.
    EXPECT_EQ(fakes::call_exit(4), 8);
    EXPECT_EQ(fakes::calls, (Calls{"handler 0", "exiting hook", "_exit(8)"}));
}

TEST_F(Exit, HandlerRegisteredDuringExitRunsNext) {
    zl_atexit(handlers[0]);
    zl_atexit(registering_handler);
    fakes::call_exit(0);
    EXPECT_EQ(fakes::calls, (Calls{"registering handler", "handler 9", "handler 0", "_exit(0)"}));
}

} // namespace
