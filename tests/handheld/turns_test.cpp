// A run in turns (Machine::start and resume), as the page's worker drives it, ends where the whole
// run (Machine::run) ends: the same status, message, virtual time, screen and Memory Stick; and on
// a paced clock a turn gives control back instead of sleeping.
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

using namespace zelvo;
using zelvo::test::TempDir;

struct Outcome {
    RunEnd end;
    std::uint64_t now = 0;
    std::string screen;
    std::string tree;
    int waits = 0; // turns that stopped to wait for the wall clock, seen still waiting
    int uncut = 0; // turns that ended to wait rather than at their bound
    int turns = 0;
};

Outcome play(const std::string &keys, bool in_turns, bool paced) {
    TempDir dir("zelvo-turns");
    make_demo_stick(dir / "ms0");
    RunOptions options;
    options.ms0 = dir / "ms0";
    options.realtime = paced;
    std::ostringstream out;
    Machine machine(read_module(ZELVO_MODULE_FILE), options, out);
    ScriptRunner script(Script(keys), ".", out);
    Outcome outcome;
    if (in_turns) {
        machine.start(&script);
        for (;;) {
            if (const std::optional<RunEnd> end = machine.resume()) {
                outcome.end = *end;
                break;
            }
            ++outcome.turns;
            outcome.uncut += machine.turn_cut() ? 0 : 1;
            if (machine.resume_at() > std::chrono::steady_clock::now()) {
                ++outcome.waits;
                std::this_thread::sleep_until(machine.resume_at()); // the host's own timer
            }
        }
    } else {
        outcome.end = machine.run(&script);
    }
    outcome.now = machine.system().now;
    outcome.screen = machine.screen_text();
    outcome.tree = tree_listing(machine.memory_stick().root());
    return outcome;
}

TEST(RunInTurns, EndsWhereTheWholeRunEnds) {
    const char *const scripts[] = {
        "wait 100ms; press cross; wait 1500ms; press up; wait 1500ms; stop",
        "wait 100ms; press start; wait 3s",
        "wait 100ms; hold right; wait 2500ms; release right; wait 1s; stop",
    };
    int cut = 0; // turns given back at their bound, all but the last of each run
    for (const char *keys : scripts) {
        SCOPED_TRACE(keys);
        const Outcome whole = play(keys, false, false);
        const Outcome turns = play(keys, true, false);
        EXPECT_EQ(turns.end.status, whole.end.status);
        EXPECT_EQ(turns.end.message, whole.end.message);
        EXPECT_EQ(turns.now, whole.now);
        EXPECT_EQ(turns.screen, whole.screen);
        EXPECT_EQ(turns.tree, whole.tree);
        EXPECT_EQ(turns.uncut, 0) << "an unpaced run never waits";
        cut += turns.turns;
    }
    EXPECT_GT(cut, 0);
}

TEST(RunInTurns, APacedClockGivesControlBackRatherThanSleeping) {
    const char *keys = "wait 300ms; press cross; wait 200ms; stop";
    const Outcome paced = play(keys, true, true);
    const Outcome whole = play(keys, false, false);
    EXPECT_GT(paced.waits, 0);
    // A turn seen waiting ended to wait; a wait may also fall due before the host looks.
    EXPECT_GE(paced.uncut, paced.waits);
    EXPECT_EQ(paced.end.status, kExitOk);
    EXPECT_EQ(paced.now, whole.now);
    EXPECT_EQ(paced.screen, whole.screen);
    EXPECT_NE(paced.tree.find("PSP/Secreto/"), std::string::npos);
}

} // namespace
