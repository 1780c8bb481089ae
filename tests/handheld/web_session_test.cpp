// The page's run (WebSession), driven as the worker drives it, natively: its first picture, and
// how long the worker sleeps between turns.
#include "handheld/frontends/web/web_session.h"
#include "handheld/services/ctrl.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace zelvo;
using zelvo::test::TempDir;

// A module of the build's run as the page runs it, on an empty stick in a scratch folder.
struct PageRun {
    explicit PageRun(const std::string &module)
        : session(read_program(std::string(ZELVO_MODULE_DIR) + "/" + module), options()) {}

    WebRunOptions options() const {
        WebRunOptions options;
        options.ms0 = dir / "ms0";
        std::filesystem::create_directories(options.ms0);
        return options;
    }

    TempDir dir{"zelvo-web-session"};
    WebSession session;
};

// A module whose main thread reads the controller while its picture stands still puts off the
// worker's wake-ups, but never past another thread's: the sleeper's delay ends 1.3 s in, within
// the half second a read is put off once the picture has stood still a second (from about 1.02 s).
TEST(WebSessionIdle, PutsOffReadsOfTheControllerButNotAnotherThreadsDelay) {
    PageRun run("test_delay_beside_reads.elf");
    WebSession &session = run.session;
    const ThreadManager &threads = session.machine().system().threads;
    const auto now = [&session] { return session.machine().system().now; };
    int near = 0;    // turns after which the sleeper's delay ends within a put-off wake-up
    int put_off = 0; // sleeps lengthened with nothing else due
    while (now() < 1'500'000) {
        ASSERT_FALSE(session.turn()) << "the run ended";
        const std::optional<std::uint64_t> read = threads.next_wake();
        const std::optional<std::uint64_t> delay = threads.next_wake_except(kSampleWait);
        const std::chrono::duration<double, std::milli> due =
            session.machine().resume_at() - std::chrono::steady_clock::now();
        const double sleep_ms = session.idle_ms();
        if (!session.turn_cut() && read && delay && *delay > *read) {
            const double delay_after_read_ms = static_cast<double>(*delay - *read) / 1000;
            EXPECT_LE(sleep_ms, std::max(0.0, due.count()) + delay_after_read_ms + 1)
                << "at " << now() << " us";
            if (delay_after_read_ms < 480 && session.driver().still(now(), 1'000'000))
                ++near;
            if (delay_after_read_ms > 480 && sleep_ms > due.count() + 240)
                ++put_off;
        }
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sleep_ms));
    }
    EXPECT_GT(near, 0) << "the sleeper's delay never came within a put-off wake-up";
    EXPECT_GT(put_off, 0) << "the still picture never put a wake-up off";
}

// The page's first picture is the menu, not the black frame the module shows before it draws:
// the run goes on unpaced until the module shows something, so the menu comes at once.
TEST(WebSessionFrames, TheFirstPictureIsTheMenuNotTheBlackFrameBeforeIt) {
    PageRun run("zelvorandikast.elf");
    WebSession &session = run.session;
    EXPECT_EQ(session.frame(), nullptr) << "a picture before any turn";
    const std::vector<std::uint8_t> *picture = nullptr;
    while (!picture && session.machine().system().now < 1'000'000) {
        ASSERT_FALSE(session.turn()) << "the run ended";
        picture = session.frame();
    }
    ASSERT_NE(picture, nullptr) << "no picture in the first second";
    int lit = 0; // pixels (RGBA) that are not black
    for (std::size_t at = 0; at + 4 <= picture->size(); at += 4)
        lit += ((*picture)[at] | (*picture)[at + 1] | (*picture)[at + 2]) != 0;
    EXPECT_GT(lit, 1000) << "the first picture is black";
}

} // namespace
