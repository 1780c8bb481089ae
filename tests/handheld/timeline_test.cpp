// The timeline: every part of the machine saved and put back, the real module put back at its
// snapshots and run on exactly as it ran (its state's digest compared at many points, over a
// session with renames and held buttons, however thinned the snapshots), the Memory Stick's
// renames undone on the host folder and done again, and the input log.
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/input/sample_log.h"
#include "handheld/machine.h"
#include "handheld/timeline/digest.h"
#include "handheld/timeline/timeline.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A debugger that only keeps a timeline, and does at rest what a test asks.
class Keeper : public Debugger {
  public:
    Keeper(Machine &machine, TimelineOptions options) : timeline(machine, options) {}

    void started(Machine &) override {
        timeline.take_input();
        timeline.start();
    }
    bool poll(Machine &) override { return false; }
    void stopped(Machine &, GuestThread &, const RunOutcome &) override {}
    bool lets_go(const GuestThread &) override { return false; }
    void ended(Machine &, const RunEnd &) override {}
    std::chrono::steady_clock::duration at_rest(Machine &machine) override {
        timeline.at_rest();
        if (then)
            then(machine);
        return {};
    }

    Timeline timeline;
    std::function<void(Machine &)> then;
};

} // namespace

void PrintTo(const PartDigest &part, std::ostream *out) {
    *out << part.part << " " << std::hex << part.value << std::dec;
}

namespace {

std::string differences(const std::vector<PartDigest> &a, const std::vector<PartDigest> &b) {
    std::string text;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i].value != b[i].value)
            text += " " + a[i].part;
    return text.empty() ? "none" : text;
}

bool part_differs(const std::vector<PartDigest> &a, const std::vector<PartDigest> &b,
                  std::string_view part) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].part == part)
            return a[i].value != b.at(i).value;
    ADD_FAILURE() << "no part named " << part;
    return false;
}

// A machine on the real module over the demo stick, not yet run.
struct Bench {
    explicit Bench(const char *name) : dir(name) {
        make_demo_stick(dir / "ms0");
        options.ms0 = dir / "ms0";
        machine = std::make_unique<Machine>(read_module(ZELVO_MODULE_FILE), options);
    }
    TempDir dir;
    RunOptions options;
    std::unique_ptr<Machine> machine;
};

// Each part changed alone, through what would change it in a run: its digest, and no other part's
// but those the change touches too, tells it; put back, every part is as it was.
struct PartChange {
    const char *part;
    std::function<void(Machine &)> change;
};

const PartChange kPartChanges[] = {
    {"guest memory", [](Machine &m) { m.memory().write32(kRamBase + 0x00400000, 0x12345678); }},
    {"clock", [](Machine &m) { m.system().now += kFrameUs; }},
    {"identifiers", [](Machine &m) { m.system().uids.next(); }},
    {"partition",
     [](Machine &m) {
         m.system().allocator.allocate("test", PartitionAllocator::Placement::Low, 4096);
     }},
    {"threads",
     [](Machine &m) {
         const std::uint32_t entry = m.system().threads.threads().begin()->second.entry;
         m.system().threads.create("another", entry, 40, 0x1000, kUserThreadAttribute, 0);
     }},
    {"CtrlService", [](Machine &m) { m.services().get<CtrlService>().set_sampling_mode(1); }},
    {"DisplayService",
     [](Machine &m) {
         m.services().get<DisplayService>().set_frame_buf(GuestPtr{kVramBase}, 512, 3, 1);
     }},
    {"memory stick", [](Machine &m) { m.memory_stick().chdir("ms0:/PSP"); }},
    {"memory stick", [](Machine &m) { m.memory_stick().dopen("ms0:/PSP/GAME150"); }},
    {"memory stick",
     [](Machine &m) {
         m.memory_stick().log_renames(true);
         m.memory_stick().rename("ms0:/ISO", "ms0:/Carpeta Oculta");
     }},
};

class EveryPart : public testing::TestWithParam<PartChange> {};

TEST_P(EveryPart, IsSavedAndPutBack) {
    Bench bench("zelvo-timeline");
    Machine &machine = *bench.machine;
    const Machine::State saved = machine.state();
    const std::vector<PartDigest> before = part_digests(machine);
    const std::string tree = tree_listing(bench.dir / "ms0");

    GetParam().change(machine);
    const std::vector<PartDigest> changed = part_digests(machine);
    EXPECT_TRUE(part_differs(before, changed, GetParam().part))
        << "the digest misses the change; parts that differ: " << differences(before, changed);

    // Memory is the timeline's to put back, page by page.
    machine.memory().write32(kRamBase + 0x00400000, 0);
    EXPECT_EQ(machine.restore(saved), std::vector<std::string>{});
    EXPECT_EQ(part_digests(machine), before) << "differ: " << differences(before, changed);
    EXPECT_EQ(tree_listing(bench.dir / "ms0"), tree) << "a rename undone on the host folder";
}

INSTANTIATE_TEST_SUITE_P(Changes, EveryPart, testing::ValuesIn(kPartChanges));

TEST(EveryPart, HasADigestOfItsOwn) {
    Bench bench("zelvo-timeline");
    std::vector<std::string> names;
    for (const PartDigest &part : part_digests(*bench.machine))
        names.push_back(part.part);
    // Every service by its own name, whatever it holds.
    for (const char *service :
         {"CtrlService", "IoFileMgrService", "ThreadManService", "DisplayService", "GeService",
          "StdioService", "SysMemService", "LoadExecService", "ModuleMgrService"})
        EXPECT_NE(std::find(names.begin(), names.end(), service), names.end()) << service;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// A session with renames (cross, square, circle) and held buttons (triangle held: a rename a
// second, failing once the folder is back), then START.
const char *const kSession = "wait 100ms; press cross; wait 1200ms; hold square 2; wait 1500ms; "
                             "press circle; wait 1300ms; hold triangle; wait 2500ms; "
                             "release triangle; wait 500ms; press start";

struct Outcome {
    RunEnd end;
    std::uint64_t now = 0;
    std::string tree;
    std::string screen;
};

Outcome play(Bench &bench, Debugger *debugger) {
    std::ostringstream out;
    ScriptRunner script(Script(kSession), ".", out);
    bench.machine->set_debugger(debugger);
    Outcome outcome;
    outcome.end = bench.machine->run(&script);
    outcome.now = bench.machine->system().now;
    outcome.tree = tree_listing(bench.dir / "ms0");
    outcome.screen = bench.machine->screen_text();
    return outcome;
}

struct Rewind {
    std::uint64_t at_us;   // when the run is taken back, in virtual time (the first time it gets
                           // there: a run taken back gets there again)
    std::uint64_t back_us; // to the snapshot at or before the first point looked at past this
};

struct ReplayCase {
    const char *name;
    TimelineOptions options;
    std::vector<Rewind> rewinds;
};

const ReplayCase kReplays[] = {
    {"OnceFromTheStartAsDebuggingDoes", {}, {{6'000'000, 0}}},
    {"TwiceOnceInThePast",
     {250'000, 4'000'000, 48 << 20},
     {{6'000'000, 600'000}, {4'500'000, 2'000'000}}},
    // Ten a second, in 600 KB: thinned all along.
    {"Thinned", {100'000, 4'000'000, 600 << 10}, {{6'500'000, 1'000'000}}},
};

class PutBack : public testing::TestWithParam<ReplayCase> {};

// The digest of every part wherever the run rests, every fourth switch: the same points in every
// run of the same input.
TEST_P(PutBack, RunsOnExactlyAsItRan) {
    const ReplayCase &c = GetParam();
    Bench plain_bench("zelvo-timeline-plain");
    const Outcome plain = play(plain_bench, nullptr);
    ASSERT_EQ(plain.end.message, "the module left through sceKernelExitGame");

    Bench bench("zelvo-timeline");
    Keeper keeper(*bench.machine, c.options);
    // By moment and virtual time: a live run also rests where its clock moves on for the
    // driver's own actions (at no moment of the module's), which a replay leaves to the driver.
    std::map<std::pair<Moment, std::uint64_t>, std::vector<PartDigest>> seen;
    std::size_t rewinds = 0, compared = 0;
    keeper.then = [&](Machine &machine) {
        if (moment_of(machine).switches % 4 == 0) {
            const std::vector<PartDigest> parts = part_digests(machine);
            const auto [first, fresh] =
                seen.emplace(std::pair(moment_of(machine), machine.system().now), parts);
            if (!fresh) {
                ++compared;
                EXPECT_EQ(parts, first->second)
                    << "at " << machine.system().now
                    << " us; differ: " << differences(first->second, parts);
            }
        }
        if (rewinds < c.rewinds.size() && machine.system().now >= c.rewinds[rewinds].at_us) {
            const auto past = std::find_if(seen.begin(), seen.end(), [&](const auto &point) {
                return point.first.second >= c.rewinds[rewinds].back_us;
            });
            ASSERT_NE(past, seen.end());
            ++rewinds;
            EXPECT_EQ(keeper.timeline.restore(keeper.timeline.latest_at(past->first.first)),
                      std::vector<std::string>{});
            EXPECT_TRUE(keeper.timeline.replaying());
        }
    };
    const Outcome again = play(bench, &keeper);

    EXPECT_EQ(rewinds, c.rewinds.size());
    EXPECT_GE(compared, 30u) << "points looked at again";
    EXPECT_FALSE(keeper.timeline.replaying()) << "live again past the present";
    // Live again past the present, it ended as the run with no timeline did.
    EXPECT_EQ(again.end.message, plain.end.message);
    EXPECT_EQ(again.end.status, plain.end.status);
    EXPECT_EQ(again.now, plain.now);
    EXPECT_EQ(again.tree, plain.tree);
    EXPECT_EQ(again.screen, plain.screen);
    const TimelineFigures figures = keeper.timeline.figures();
    EXPECT_LE(figures.peak_bytes, c.options.budget);
    if (c.options.budget < (std::size_t{1} << 20)) {
        EXPECT_GT(figures.thinned, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, PutBack, testing::ValuesIn(kReplays),
                         [](const auto &info) { return std::string(info.param.name); });

// The debugger changed something in the past: the snapshots after it are dropped, it is the
// present, and the run goes on live from there, the input it had taken still played first.
TEST(PutBack, AChangeInThePastStartsANewHistoryThere) {
    Bench bench("zelvo-timeline");
    Keeper keeper(*bench.machine, {250'000, 4'000'000, 48 << 20});
    bool changed = false;
    keeper.then = [&](Machine &machine) {
        Timeline &timeline = keeper.timeline;
        if (changed || machine.system().now < 3'000'000)
            return;
        changed = true;
        const std::size_t kept = timeline.size();
        const std::size_t back = kept / 3;
        EXPECT_EQ(timeline.restore(back), std::vector<std::string>{});
        timeline.edited();
        EXPECT_FALSE(timeline.replaying());
        EXPECT_EQ(timeline.size(), back + 1) << "of " << kept;
        EXPECT_EQ(timeline.present(), timeline.moment(back));
    };
    const Outcome outcome = play(bench, &keeper);
    EXPECT_TRUE(changed);
    EXPECT_EQ(outcome.end.message, "the module left through sceKernelExitGame");
}

// A rename undone on the host folder cannot be when something else took the name back meanwhile:
// said, and the rest put back all the same.
TEST(PutBack, SaysWhatItCouldNotUndoOnTheHost) {
    Bench bench("zelvo-timeline");
    MemoryStick &stick = bench.machine->memory_stick();
    stick.log_renames(true);
    const MemoryStick::State before = stick.state();
    ASSERT_EQ(stick.rename("ms0:/ISO", "ms0:/Carpeta Oculta"), 0);
    ASSERT_EQ(stick.rename("ms0:/MUSIC", "ms0:/DATOS OCULTOS"), 0);
    fs::create_directory(bench.dir / "ms0/ISO"); // made on the host meanwhile
    std::ofstream(bench.dir / "ms0/note.txt") << "left alone";

    const std::vector<std::string> failures = stick.restore(before);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "ms0:/Carpeta Oculta could not be moved back to ms0:/ISO: that name "
                           "is taken");
    EXPECT_TRUE(fs::exists(bench.dir / "ms0/MUSIC"));
    EXPECT_FALSE(fs::exists(bench.dir / "ms0/DATOS OCULTOS"));
    EXPECT_TRUE(fs::exists(bench.dir / "ms0/Carpeta Oculta"));
    EXPECT_TRUE(fs::exists(bench.dir / "ms0/note.txt"));
    EXPECT_EQ(stick.state().renames, before.renames);
}

// Renames into and out of folders, undone newest first: each finds its folder where it was.
TEST(PutBack, UndoesRenamesAcrossFoldersNewestFirst) {
    Bench bench("zelvo-timeline");
    MemoryStick &stick = bench.machine->memory_stick();
    const std::string tree = tree_listing(bench.dir / "ms0");
    stick.log_renames(true);
    const MemoryStick::State before = stick.state();
    ASSERT_EQ(stick.chdir("ms0:/PSP"), 0);
    ASSERT_EQ(stick.rename("GAME150", "ms0:/Juegos"), 0);       // out of PSP, by a relative path
    ASSERT_EQ(stick.rename("ms0:/juegos", "ms0:/VIDEO/J"), 0);  // into another folder, any case
    ASSERT_EQ(stick.rename("ms0:/VIDEO", "ms0:/PSP/VIDEO"), 0); // the folder holding it moves
    ASSERT_NE(tree_listing(bench.dir / "ms0"), tree);

    EXPECT_EQ(stick.restore(before), std::vector<std::string>{});
    EXPECT_EQ(tree_listing(bench.dir / "ms0"), tree);
    EXPECT_EQ(stick.current_directory(), "ms0:/");
    EXPECT_TRUE(stick.rename_log().empty());
}

TEST(SampleLog, KeepsARunOfEqualSamplesOnce) {
    SampleLog log;
    const ControllerSample none, cross(0x4000);
    for (int i = 0; i < 600; ++i)
        log.add(i < 100 || i >= 300 ? none : cross);
    log.add(std::nullopt); // the input ran out
    EXPECT_EQ(log.size(), 601u);
    SampleLog longer; // as many changes, ten times the samples: no larger
    for (int i = 0; i < 6000; ++i)
        longer.add(i < 1000 || i >= 3000 ? none : cross);
    longer.add(std::nullopt);
    EXPECT_EQ(longer.bytes(), log.bytes());
    EXPECT_EQ(log.at(0), none);
    EXPECT_EQ(log.at(99), none);
    EXPECT_EQ(log.at(100), cross);
    EXPECT_EQ(log.at(299), cross);
    EXPECT_EQ(log.at(300), none);
    EXPECT_EQ(log.at(600), std::nullopt);
    EXPECT_THROW(log.at(601), std::out_of_range);

    SampleLog later(250); // begun at the 250th sample
    later.add(cross);
    EXPECT_EQ(later.at(250), cross);
    EXPECT_THROW(later.at(249), std::out_of_range);
}

} // namespace
} // namespace zelvo
