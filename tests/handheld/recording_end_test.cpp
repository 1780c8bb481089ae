// A recording replays to its run's own end, whatever ended it: the run is recorded, the recording
// replayed headless by the real `handheld` (--script) on the Memory Stick as it was at the start,
// and the replay ends with the same status, the same tree and the same last screen, byte for
// byte. The ends at stake are those at the very moment the module takes a sample with a key down:
// the module acts on that sample before the run ends, in the run and in its replay alike.
#include "handheld/frontends/folder_panel.h"
#include "handheld/input/recorder.h"
#include "handheld/machine.h"
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_child;
using test::TempDir;

const fs::path kModule = ZELVO_MODULE_FILE;
constexpr std::uint32_t kCross = 0x4000;
// The sixth controller frame: the menu is up and reads the controller at every frame by then.
constexpr std::uint64_t kKeyAt = 6 * kFrameUs;

struct Outcome {
    int status = -1;
    std::string tree;   // the Memory Stick as the run left it
    std::string screen; // the last screen, as a PNG
};

// Where a run and its replay happen: a demo stick for each, the recording, the screens.
struct Scene {
    Scene() {
        make_demo_stick(dir / "ms0");
        make_demo_stick(dir / "replay");
    }
    TempDir dir{"zelvo-recording-end"};
    fs::path recording = dir / "session.keys";
};

Outcome replay(const Scene &scene) {
    test::ChildOptions limits;
    limits.limit = std::chrono::seconds(60); // far beyond these runs, even sanitized
    const test::ChildRun run =
        run_child({test::handheld_binary(), "run", kModule.string(), "--ms0",
                   (scene.dir / "replay").string(), "--script", scene.recording.string(),
                   "--time-limit", "none", "--screenshot", (scene.dir / "replay.png").string()},
                  limits);
    EXPECT_TRUE(run.status.has_value()) << run.err;
    return {run.status.value_or(-1), test::tree(scene.dir / "replay"),
            read_file(scene.dir / "replay.png")};
}

void expect_same_end(const Outcome &replayed, const Outcome &original, const Scene &scene) {
    const std::string recording = read_file(scene.recording);
    EXPECT_EQ(replayed.status, original.status) << recording;
    EXPECT_EQ(replayed.tree, original.tree) << recording;
    EXPECT_FALSE(replayed.screen.empty());
    EXPECT_TRUE(replayed.screen == original.screen) << "the replay's last screen differs\n"
                                                    << recording;
}

// ---- runs of the command, recorded with --record ----

struct EndCase {
    const char *name;
    std::vector<std::string> options; // after run MODULE --ms0 DIR
    int status;
    bool key_acted_on; // PSP/PHOTO hidden as PSP/Secreto by the end
    const char *recording_ends;
};

const EndCase kEnds[] = {
    {"AScriptsStopAtTheSampleOfAKey",
     {"--keys", "wait 6 frames; hold cross; stop"},
     kExitOk,
     true,
     "wait 0.100002s\nhold cross\nstop\n"},
    {"AFailedExpectationAtTheSampleOfAKey",
     {"--keys", "wait 6 frames; hold cross; expect-row 0 \"no such row\""},
     kExitExpectation,
     true,
     "wait 0.100002s\nhold cross\nstop 4\n"},
    {"TheTimeLimitAtTheSampleOfAKey",
     {"--keys", "wait 6 frames; hold cross; wait 10s", "--time-limit", "100002us"},
     kExitTimeLimit,
     true,
     "wait 0.100002s\nhold cross\nstop 6\n"},
    // At the read after the last sample: the recording ends at that sample.
    {"TheInputRunningOut",
     {"--keys", "wait 6 frames; hold cross"},
     kExitStuck,
     true,
     "wait 0.100002s\nhold cross\n"},
    // START, its farewell for a second, and the module leaves by itself: it takes no sample
    // meanwhile, so START is never seen released.
    {"TheModulesOwnExit",
     {"--keys", "wait 6 frames; press start; wait 5s"},
     kExitOk,
     false,
     "wait 0.100002s\nhold start\nwait 1s\n"},
};

class RecordedRun : public testing::TestWithParam<EndCase> {};

TEST_P(RecordedRun, ReplaysToTheSameEnd) {
    const EndCase &c = GetParam();
    const Scene scene;
    std::vector<std::string> argv = {
        test::handheld_binary(),          "run",      kModule.string(),         "--ms0",
        (scene.dir / "ms0").string(),     "--record", scene.recording.string(), "--screenshot",
        (scene.dir / "live.png").string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    test::ChildOptions limits;
    limits.limit = std::chrono::seconds(60);
    const test::ChildRun run = run_child(argv, limits);
    ASSERT_EQ(run.status, c.status) << run.err;
    const Outcome original{*run.status, test::tree(scene.dir / "ms0"),
                           read_file(scene.dir / "live.png")};
    EXPECT_EQ(fs::exists(scene.dir / "ms0/PSP/Secreto"), c.key_acted_on) << original.tree;
    EXPECT_TRUE(read_file(scene.recording).ends_with(c.recording_ends))
        << read_file(scene.recording);
    expect_same_end(replay(scene), original, scene);
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordedRun, testing::ValuesIn(kEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a person leaving in the same frame as a key ----

// A person at the controls as the terminal and the window drive the machine, with a timing no
// test could give through them: cross goes down at kKeyAt, and the person leaves (Ctrl-C) right
// after the module's sample that saw it, before the module has acted on it.
class LeavesRightAfterAKey : public Driver {
  public:
    explicit LeavesRightAfterAKey(Machine &machine) : machine_(machine) {}

    std::optional<std::uint64_t> next_event() override { return std::nullopt; }
    void act(Machine &) override {}
    std::optional<ControllerSample> sample(std::uint64_t now) override {
        if (now >= kKeyAt)
            controller_.down(kCross);
        const ControllerSample taken = controller_.sample(now);
        if (taken.buttons != 0)
            machine_.finish(kExitInterrupted, "left with Ctrl-C");
        return taken;
    }
    Controller &controller() { return controller_; }

  private:
    Machine &machine_;
    Controller controller_;
};

TEST(PersonLeaving, InTheSameFrameAsAKeyReplaysToTheSameEnd) {
    const Scene scene;
    RunOptions options;
    options.ms0 = scene.dir / "ms0";
    std::ostringstream trace;
    Machine machine(read_module(kModule), options, trace);
    LeavesRightAfterAKey person(machine);
    SessionRecorder recorder;
    person.controller().observe_samples(&recorder);
    const RunEnd end = machine.run(&person);

    ASSERT_EQ(end.status, kExitInterrupted) << end.message;
    EXPECT_EQ(end.cause, EndCause::Outside);
    EXPECT_EQ(machine.system().now, kKeyAt) << "the run ended at the key's moment";
    // The module acted on the sample it took before the person's leaving took effect.
    EXPECT_TRUE(fs::exists(scene.dir / "ms0/PSP/Secreto")) << test::tree(scene.dir / "ms0");
    std::ofstream(scene.recording) << recorder.script(machine.system().now, end.status, false);
    EXPECT_TRUE(read_file(scene.recording).ends_with("wait 0.100002s\nhold cross\nstop 130\n"))
        << read_file(scene.recording);
    save_png(machine.screen(), scene.dir / "live.png");
    const Outcome original{end.status, test::tree(scene.dir / "ms0"),
                           read_file(scene.dir / "live.png")};
    expect_same_end(replay(scene), original, scene);
}

// ---- a person leaving a module that never waits ----

// Ctrl-C at the machine's first look-up from a module that spins without a system call
// (test_busy_loop), as the terminal takes it.
class LeavesAtTheFirstLookUp : public Driver {
  public:
    std::optional<std::uint64_t> next_event() override { return std::nullopt; }
    void act(Machine &) override {}
    std::optional<ControllerSample> sample(std::uint64_t now) override {
        return controller_.sample(now);
    }
    void poll(Machine &machine) override { machine.finish(kExitInterrupted, "left with Ctrl-C"); }
    Controller &controller() { return controller_; }

  private:
    Controller controller_;
};

TEST(PersonLeaving, DuringALoopThatNeverWaitsReplaysToTheSameEndEveryTime) {
    const Scene scene;
    const fs::path module = fs::path(ZELVO_MODULE_DIR) / "test_busy_loop.elf";
    RunOptions options;
    options.ms0 = scene.dir / "ms0";
    std::ostringstream trace;
    Machine machine(read_module(module), options, trace);
    LeavesAtTheFirstLookUp person;
    SessionRecorder recorder;
    person.controller().observe_samples(&recorder);
    const RunEnd end = machine.run(&person);
    ASSERT_EQ(end.status, kExitInterrupted) << end.message;
    std::ofstream(scene.recording) << recorder.script(machine.system().now, end.status, false);
    ASSERT_TRUE(read_file(scene.recording).ends_with("\nstop 130\n")) << read_file(scene.recording);

    // The replay's stop is taken while the loop runs, cut as the person's leaving was: not a
    // runaway loop after ten seconds.
    for (int replay = 0; replay < 3; ++replay) {
        test::ChildOptions limits;
        limits.limit = std::chrono::seconds(60);
        const test::ChildRun run = run_child({test::handheld_binary(), "run", module.string(),
                                              "--ms0", (scene.dir / "replay").string(), "--script",
                                              scene.recording.string(), "--time-limit", "none"},
                                             limits);
        EXPECT_EQ(run.status, kExitInterrupted) << run.err;
        EXPECT_NE(run.err.find("stopped by the script at line"), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace zelvo
