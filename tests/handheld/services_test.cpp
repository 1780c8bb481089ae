// The handheld's services and scheduling, below the module: the script language, the partition
// allocator, the thread manager's order, and how a run ends when an import is not bound or a
// system function is made to fail.
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "handheld/memory_stick/unique_fd.h"
#include "handheld/services/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using Kind = ScriptCommand::Kind;

// One table row for the parser test: a script source and the commands it must give, each written
// in the order kind, line, buttons, number, text, as the fields are compared below.
struct ParseCase {
    const char *source;
    std::vector<ScriptCommand> expected;
};

const ParseCase kParses[] = {
    {"press cross", {{Kind::Press, 1, 0x4000, 1, ""}}},
    {"press start square # both at once", {{Kind::Press, 1, 0x8008, 1, ""}}},
    {"hold circle 3", {{Kind::Hold, 1, 0x2000, 3, ""}}},
    {"hold l r", {{Kind::Hold, 1, 0x0300, 0, ""}}},
    {"release all", {{Kind::Release, 1, 0xFFFFFFFF, 0, ""}}},
    {"release up down left right select triangle", {{Kind::Release, 1, 0x10F1 | 0x0000, 0, ""}}},
    {"wait 1.5s; wait 2000ms", {{Kind::Wait, 1, 0, 1500000, ""}, {Kind::Wait, 1, 0, 2000000, ""}}},
    {"wait 10 frames\nwait 300us", {{Kind::Wait, 1, 0, 166670, ""}, {Kind::Wait, 2, 0, 300, ""}}},
    {"# only a comment\n\n  text  ", {{Kind::Text, 3, 0, 0, ""}}},
    {"expect-row 6 \" Pulse X para\"", {{Kind::ExpectRow, 1, 0, 6, " Pulse X para"}}},
    {"expect-contains \"a \\\"quoted\\\" #; text\"",
     {{Kind::ExpectContains, 1, 0, 0, "a \"quoted\" #; text"}}},
    {"expect-text menu.screen; expect-calls sceIoRename 2",
     {{Kind::ExpectText, 1, 0, 0, "menu.screen"}, {Kind::ExpectCalls, 1, 0, 2, "sceIoRename"}}},
    {"screenshot out.png\nms0\nstop",
     {{Kind::Screenshot, 1, 0, 0, "out.png"}, {Kind::Ms0, 2, 0, 0, ""}, {Kind::Stop, 3, 0, 0, ""}}},
    {"stop 130", {{Kind::Stop, 1, 0, 130, ""}}},
};

class ScriptParse : public testing::TestWithParam<ParseCase> {};

// Sizes are asserted first, so the loop indexes only elements both vectors have; each EXPECT
// streams the index so a failure names which command differed.
TEST_P(ScriptParse, GivesItsCommands) {
    const std::vector<ScriptCommand> got = parse_script(GetParam().source);
    const std::vector<ScriptCommand> &want = GetParam().expected;
    // ASSERT rather than EXPECT: with a different count the loop below could read past the shorter
    // vector.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].line, want[i].line) << i;
        EXPECT_EQ(got[i].buttons, want[i].buttons) << i;
        EXPECT_EQ(got[i].number, want[i].number) << i;
        EXPECT_EQ(got[i].text, want[i].text) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScriptParse, testing::ValuesIn(kParses));

struct BadScript {
    const char *source;
    const char *message;
};

// Each message is matched as a substring, so some rows give the whole text with its line prefix
// and others just the telling part. The "release" row shows that the button list in its error
// gains ", or all", which the "press" error lacks.
const BadScript kBadScripts[] = {
    {"jump", "script line 1: unknown command \"jump\""},
    {"wait 1s\npress", "script line 2: name at least one button"},
    {"press X", "script line 1: unknown button \"X\"; the buttons are select start up right down "
                "left l r triangle circle cross square"},
    {"release cross all X", "unknown button \"X\"; the buttons are select start up right down "
                            "left l r triangle circle cross square, or all"},
    {"hold cross 0", "at least one sample"},
    {"wait 5", "bad duration \"5\""},
    {"wait 1.2.3s", "bad duration"},
    {"wait soon", "bad duration"},
    {"expect-row 34 \"x\"", "row 34 is off the screen"},
    {"expect-row 1", "usage: expect-row"},
    {"expect-contains \"open", "without its closing quote"},
    {"text now", "usage: text"},
    {"expect-calls sceIoRename many", "expected a call count"},
    {"stop 256", "an exit status is 0-255"},
    {"stop 1 2", "usage: stop [STATUS]"},
};

class ScriptErrors : public testing::TestWithParam<BadScript> {};

// A script that parses is a failure; the thrown ScriptError must contain the expected text.
TEST_P(ScriptErrors, NameTheLineAndTheFault) {
    try {
        parse_script(GetParam().source);
        FAIL() << "parsed";
    } catch (const ScriptError &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScriptErrors, testing::ValuesIn(kBadScripts));

// A 64 KiB partition at kBase with its own UID source, built fresh for each test.
class Allocator : public testing::Test {
  protected:
    static constexpr std::uint32_t kBase = 0x08800000;
    static constexpr std::uint32_t kSize = 0x10000;
    UidSource uids;
    PartitionAllocator allocator{uids, kBase, kSize};
};

// Low takes the lowest fitting address, High the highest, Address the exact one. A request of 100
// bytes is rounded to 256.
TEST_F(Allocator, PlacesLowHighAndAtAnAddress) {
    const std::int32_t low = allocator.allocate("low", PartitionAllocator::Placement::Low, 100);
    const std::int32_t high =
        allocator.allocate("high", PartitionAllocator::Placement::High, 0x1000);
    const std::int32_t at =
        allocator.allocate("at", PartitionAllocator::Placement::Address, 0x200, kBase + 0x4000);
    ASSERT_GT(low, 0);
    ASSERT_GT(high, 0);
    ASSERT_GT(at, 0);
    EXPECT_EQ(allocator.find(low)->address, kBase);
    EXPECT_EQ(allocator.find(low)->size, 256u) << "rounded up to 256 bytes";
    EXPECT_EQ(allocator.find(high)->address, kBase + kSize - 0x1000);
    EXPECT_EQ(allocator.find(at)->address, kBase + 0x4000);
    // The largest hole now lies between the block at 0x4000 and the high one.
    EXPECT_EQ(allocator.largest_free(), kSize - 0x1000 - 0x4200);
    // Free total is 0x10000 minus 0x1000, 0x200 and the rounded 0x100, giving 0xED00.
    EXPECT_EQ(allocator.total_free(), kSize - 0x1000 - 0x200 - 0x100);
    // The next low block fills the first hole.
    const std::int32_t next = allocator.allocate("next", PartitionAllocator::Placement::Low, 0x100);
    EXPECT_EQ(allocator.find(next)->address, kBase + 0x100);
}

// A full partition refuses even one byte, a zero size is an illegal argument, and a second free of
// the same UID is unknown. A block asked for at kBase + kSize, one past the end, cannot fit.
TEST_F(Allocator, RefusesWhatDoesNotFitAndFreesBlocks) {
    const std::int32_t all = allocator.allocate("all", PartitionAllocator::Placement::Low, kSize);
    ASSERT_GT(all, 0);
    EXPECT_EQ(allocator.largest_free(), 0u);
    EXPECT_EQ(allocator.allocate("more", PartitionAllocator::Placement::High, 1),
              kernel_error::kNoMemory);
    EXPECT_EQ(allocator.allocate("none", PartitionAllocator::Placement::Low, 0),
              kernel_error::kIllegalArgument);
    EXPECT_EQ(allocator.free(all), 0);
    EXPECT_EQ(allocator.free(all), kernel_error::kUnknownUid);
    EXPECT_EQ(allocator.largest_free(), kSize);
    EXPECT_EQ(
        allocator.allocate("taken", PartitionAllocator::Placement::Address, 0x100, kBase + kSize),
        kernel_error::kNoMemory);
}

// Partition 1 is refused and partition 2 accepted, and block type 3 is refused. Type 1 puts the
// block at the top of the partition, 0x800 below its end. After the free, the UID no longer
// resolves.
TEST(SysMem, ChecksPartitionAndType) {
    UidSource uids;
    PartitionAllocator allocator(uids, 0x08800000, 0x10000);
    SysMemService sysmem(allocator);
    const GuestString name{0x08800000, std::string("heap")};
    EXPECT_EQ(sysmem.alloc_partition_memory(1, name, 0, 16, {}), kernel_error::kIllegalPartition);
    EXPECT_EQ(sysmem.alloc_partition_memory(2, name, 3, 16, {}), kernel_error::kIllegalBlockType);
    const std::int32_t uid = sysmem.alloc_partition_memory(2, name, 1, 0x800, {});
    ASSERT_GT(uid, 0);
    EXPECT_EQ(sysmem.get_block_head_addr(uid), 0x08800000 + 0x10000 - 0x800);
    EXPECT_EQ(sysmem.max_free_mem_size(), 0x10000 - 0x800);
    EXPECT_EQ(sysmem.free_partition_memory(uid), 0);
    EXPECT_EQ(sysmem.get_block_head_addr(uid), kernel_error::kUnknownUid);
}

// A thread manager over the whole of user RAM.
class Threads : public testing::Test {
  protected:
    // The value each created thread must get in its gp register.
    static constexpr std::uint32_t kModuleGp = 0x0890B250;
    GuestMemory memory;
    UidSource uids;
    PartitionAllocator allocator{uids, kRamBase, kRamSize};
    ThreadManager threads{memory, allocator, uids, kModuleGp};
};

// Threads run by priority number, lowest first. Equal priorities run in the order they were
// started, so b32 comes before c32 although both have 32.
TEST_F(Threads, BestPriorityFirstThenInTurn) {
    struct Made {
        const char *name;
        std::int32_t priority;
    };
    const Made made[] = {{"b32", 32}, {"a20", 20}, {"c32", 32}, {"d40", 40}};
    for (const Made &m : made) {
        const std::int32_t uid = threads.create(m.name, 0x08900000, m.priority, 0x1000, 0, 0);
        ASSERT_GT(uid, 0);
        ASSERT_EQ(threads.start(uid, {}, true), 0);
    }
    std::vector<std::string> order;
    // schedule() returns null once nothing is ready. end() must be called on each thread, or
    // schedule would keep returning it.
    while (GuestThread *t = threads.schedule()) {
        order.push_back(t->name);
        // Every thread starts with the module's gp and returns into kThreadReturnAddress when its
        // entry function returns.
        EXPECT_EQ(t->context.gpr[kGp], kModuleGp);
        EXPECT_EQ(t->context.gpr[kRa], kThreadReturnAddress);
        threads.end(*t);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a20", "b32", "c32", "d40"}));
    // Every ended thread gave its stack back.
    EXPECT_EQ(allocator.blocks().size(), 0u);
}

// A module that creates threads without end is refused at the limit, as when the kernel has no
// memory for another; an ended thread is dropped, its place free again and its identifier unknown.
TEST_F(Threads, AtMostTheLimitExistAndAnEndedOneIsDropped) {
    // Creation fills the table to kMaxThreads using the smallest allowed stack, so the partition
    // has room left and only the count refuses the next one.
    std::vector<std::int32_t> made;
    for (std::size_t i = 0; i < ThreadManager::kMaxThreads; ++i) {
        made.push_back(threads.create("t", 0x08900000, 32, ThreadManager::kMinimumStack, 0, 0));
        ASSERT_GT(made.back(), 0) << i;
    }
    EXPECT_EQ(threads.create("one more", 0x08900000, 32, 0x200, 0, 0), kernel_error::kNoMemory);
    // The refused thread took no stack block: there is one block for each thread made.
    EXPECT_EQ(allocator.blocks().size(), ThreadManager::kMaxThreads) << "no stack for it";

    // Only this thread is started, so schedule() must return it.
    const std::int32_t ended = made[7];
    ASSERT_EQ(threads.start(ended, {}, true), 0);
    GuestThread *running = threads.schedule();
    ASSERT_NE(running, nullptr);
    // ran() adds 5 executed instructions to the manager's total, which outlives the thread.
    threads.ran(*running, 5);
    threads.end(*running);
    EXPECT_EQ(threads.find(ended), nullptr);
    EXPECT_EQ(threads.start(ended, {}, true), kernel_error::kUnknownThread);
    EXPECT_EQ(threads.instructions(), 5u) << "an ended thread's instructions still count";
    // Ending one thread frees exactly one place, so one new thread fits and the one after it is
    // refused again.
    EXPECT_GT(threads.create("in its place", 0x08900000, 32, 0x200, 0, 0), 0);
    EXPECT_EQ(threads.create("one more", 0x08900000, 32, 0x200, 0, 0), kernel_error::kNoMemory);
}

// Each thread is started alone, and the ones before it are already waiting, so schedule() returns
// it. It is then blocked until its wake time with a callback that supplies its result, and
// yielded.
TEST_F(Threads, WaitsEndInWakeOrderWithTheirResults) {
    std::vector<std::int32_t> uids_made;
    for (const std::uint64_t wake : {300u, 100u, 200u}) {
        const std::int32_t uid =
            threads.create("t" + std::to_string(wake), 0x08900000, 32, 0x1000, 0, 0);
        threads.start(uid, {}, true);
        ASSERT_EQ(threads.schedule()->uid, uid);
        // The callback's value becomes the thread's v0 when it wakes: t100 resumes with 100.
        threads.block_running(wake, "delay", [wake] { return static_cast<std::int32_t>(wake); });
        threads.yield_running();
        uids_made.push_back(uid);
    }
    EXPECT_EQ(threads.schedule(), nullptr);
    EXPECT_EQ(threads.next_wake(), 100u);
    // Waking at time 200 readies t100 and t200 and leaves t300 waiting, so the next wake is 300.
    threads.wake_due(200);
    EXPECT_EQ(threads.next_wake(), 300u);
    // t100 was made ready before t200: it runs first.
    GuestThread *first = threads.schedule();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "t100");
    EXPECT_EQ(first->context.gpr[kV0], 100u);
    threads.yield_running();
    // t200 already holds its result in v0 before it has run, so the result is set on wake, not on
    // scheduling.
    EXPECT_EQ(threads.find(uids_made[2])->context.gpr[kV0], 200u);
    EXPECT_EQ(threads.find(uids_made[0])->state, ThreadState::Waiting);
}

// The 5-byte argument block goes onto the thread's own stack at a 16-byte-aligned address. a0 gets
// its length and a1 its address, and sp lies below it.
TEST_F(Threads, StartCopiesTheArgumentBlockOntoTheStack) {
    const std::int32_t uid = threads.create("t", 0x08900000, 32, 0x1000, 0, 0);
    const std::uint8_t block[] = {'a', 0, 'b', 0, 'c'};
    ASSERT_EQ(threads.start(uid, block, false), 0);
    const GuestThread &t = *threads.find(uid);
    EXPECT_EQ(t.context.gpr[kA0], 5u);
    const std::uint32_t copy = t.context.gpr[kA1];
    EXPECT_GE(copy, t.stack_base);
    EXPECT_LE(copy + 5, t.stack_base + t.stack_size);
    EXPECT_EQ(copy % 16, 0u);
    EXPECT_EQ(std::memcmp(memory.find(copy, 5), block, 5), 0);
    EXPECT_LT(t.context.gpr[kSp], copy) << "the stack grows down below the block";
    // A started thread is no longer dormant, so a second start is refused. An unused UID is
    // unknown.
    EXPECT_EQ(threads.start(uid, block, false), kernel_error::kThreadNotDormant);
    EXPECT_EQ(threads.start(uid + 100, block, false), kernel_error::kUnknownThread);
}

struct CreateCase {
    const char *name;
    std::uint32_t entry;
    std::int32_t priority;
    std::uint32_t stack;
    // 0 means a positive UID is expected rather than a specific code.
    std::int32_t result; // 0: a uid
};

// A NullEntry and an entry outside mapped memory are both illegal entries. Priority must lie
// strictly between 0 and 127 for these cases. A 0x100 stack is too small, and a 32 MiB stack is
// larger than user RAM, so it fails for want of memory rather than as an illegal size.
const CreateCase kCreates[] = {
    {"Good", 0x08900000, 32, 0x40000, 0},
    {"NullEntry", 0, 32, 0x1000, kernel_error::kIllegalEntry},
    {"UnmappedEntry", 0x00400000, 32, 0x1000, kernel_error::kIllegalEntry},
    {"PriorityZero", 0x08900000, 0, 0x1000, kernel_error::kIllegalPriority},
    {"PriorityTooLow", 0x08900000, 127, 0x1000, kernel_error::kIllegalPriority},
    {"TinyStack", 0x08900000, 32, 0x100, kernel_error::kIllegalStackSize},
    {"HugeStack", 0x08900000, 32, 0x2000000, kernel_error::kNoMemory},
};

class ThreadCreation : public testing::TestWithParam<CreateCase> {};

TEST_P(ThreadCreation, ChecksItsArguments) {
    GuestMemory memory;
    UidSource uids;
    PartitionAllocator allocator(uids, kRamBase, kRamSize);
    // gp 0 here: these cases check only the arguments of create.
    ThreadManager threads(memory, allocator, uids, 0);
    const CreateCase &c = GetParam();
    const std::int32_t result = threads.create("t", c.entry, c.priority, c.stack, 0, 0);
    if (c.result == 0) {
        EXPECT_GT(result, 0);
        EXPECT_EQ(allocator.blocks().size(), 1u);
    } else {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(allocator.blocks().size(), 0u) << "nothing taken for a refused thread";
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, ThreadCreation, testing::ValuesIn(kCreates),
                         [](const auto &info) { return std::string(info.param.name); });

struct FramebufferCase {
    const char *name;
    std::uint32_t address;
    std::int32_t width, format, sync;
    std::int32_t result;
    bool shown_at_once; // shown before the next frame
};

const FramebufferCase kFramebuffers[] = {
    {"NextFrame", 0x44000000, 512, 3, 1, 0, false},
    {"AtOnce", 0x04000000, 512, 1, 0, 0, true},
    {"Format16Bit", 0x44000000, 512, 0, 1, 0, false},
    {"BadFormat", 0x44000000, 512, 4, 1, kernel_error::kIllegalMode, false},
    {"NarrowLine", 0x44000000, 256, 3, 1, kernel_error::kIllegalMode, false},
    {"Unmapped", 0x30000000, 512, 3, 1, kernel_error::kIllegalAddress, false},
};

class Framebuffer : public testing::TestWithParam<FramebufferCase> {};

// The clock is set 5 microseconds into frame 3. With sync 0 the buffer shows at once; with sync 1
// it shows only from the start of frame 4. A refused setting leaves address 0 shown at both times.
// Formats 0 to 3 are accepted and 4 is refused, as is a line width of 256.
TEST_P(Framebuffer, IsShownFromTheFrameItAskedFor) {
    const FramebufferCase &c = GetParam();
    GuestMemory memory;
    System system(memory, 0);
    DisplayService display(system);
    system.now = kFrameUs * 3 + 5;
    EXPECT_EQ(display.set_frame_buf(GuestPtr{c.address}, c.width, c.format, c.sync), c.result);
    const bool accepted = c.result == 0;
    EXPECT_EQ(display.shown().address, accepted && c.shown_at_once ? c.address : 0u);
    system.now = kFrameUs * 4;
    const FramebufferSetting later = display.shown();
    EXPECT_EQ(later.address, accepted ? c.address : 0u);
    if (accepted) {
        EXPECT_EQ(later.width, c.width);
        EXPECT_EQ(later.format, c.format);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, Framebuffer, testing::ValuesIn(kFramebuffers),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs of the real module with a changed file or a failing function.
class ModuleRun : public testing::Test {
  protected:
    // The directory name carries the process id so parallel test processes do not share a stick.
    // Leftovers from an earlier run are removed first. PSP/PHOTO must exist before each run,
    // because the module tests act on it.
    ModuleRun()
        : ms0_(fs::temp_directory_path() / ("zelvo_services_" + std::to_string(::getpid()))) {
        fs::remove_all(ms0_);
        fs::create_directories(ms0_ / "PSP" / "PHOTO");
        std::ifstream in(ZELVO_MODULE_FILE, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~ModuleRun() override { fs::remove_all(ms0_); }

    // A new Machine is built for each call from the current bytes_, so change_nid must come before
    // run. Trace output and script output both go to out_.
    RunEnd run(RunOptions options, const std::string &keys) {
        options.ms0 = ms0_;
        options.trace = true;
        machine_ = std::make_unique<Machine>(parse_module(bytes_), options, out_);
        ScriptRunner script(Script(keys), ".", out_);
        return machine_->run(&script);
    }
    // Replaces the first occurrence of a NID in the file.
    void change_nid(std::uint32_t from, std::uint32_t to) {
        // Only 4-byte-aligned words are compared, in host byte order. The first match is replaced
        // and the rest are left.
        for (std::size_t i = 0; i + 4 <= bytes_.size(); i += 4)
            if (std::memcmp(&bytes_[i], &from, 4) == 0) {
                std::memcpy(&bytes_[i], &to, 4);
                return;
            }
        // FAIL() in a void function records a fatal failure and returns; the caller keeps running.
        FAIL() << "NID not found";
    }

    fs::path ms0_;
    std::vector<std::uint8_t> bytes_;
    std::ostringstream out_;
    std::unique_ptr<Machine> machine_;
};

// The changed NID leaves one import unbound. The module's call to it ends the run with
// kExitUnbound and a message naming the library, NID, thread and calling PC.
TEST_F(ModuleRun, CallingAnUnboundImportStopsTheRun) {
    change_nid(0x779103A0, 0x779103A1);
    const RunEnd end = run({}, "wait 0.5s; press cross; wait 2s; press start");
    EXPECT_EQ(end.status, kExitUnbound);
    EXPECT_NE(end.message.find("library IoFileMgrForUser, NID 0x779103A1, by thread user_main "
                               "from PC 0x"),
              std::string::npos)
        << end.message;
    // It was listed at load, with its stub.
    const std::vector<std::string> unbound = machine_->unbound_imports();
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound[0].rfind("IoFileMgrForUser 0x779103A1 stub 0x", 0), 0u) << unbound[0];
    // The PC named is the module's call of that stub: a jump and link to it.
    const std::uint32_t stub = static_cast<std::uint32_t>(
        std::stoul(unbound[0].substr(unbound[0].rfind("0x")), nullptr, 16));
    const std::uint32_t caller = static_cast<std::uint32_t>(
        std::stoul(end.message.substr(end.message.rfind("PC 0x") + 3), nullptr, 16));
    const std::uint32_t call = machine_->memory().read32(caller);
    // The top 6 bits hold the opcode, and jal is opcode 3.
    EXPECT_EQ(call >> 26, 3u) << std::hex << call; // jal
    // The jal target is the upper 4 bits of PC+4 joined with the 26-bit index shifted left by 2;
    // it must equal the stub.
    EXPECT_EQ(((caller + 4) & 0xF0000000u) | ((call & 0x03FFFFFFu) << 2), stub) << std::hex << call;
    EXPECT_TRUE(fs::exists(ms0_ / "PSP" / "PHOTO"));
}

TEST_F(ModuleRun, AFailingFunctionReturnsItsCodeAndDoesNothing) {
    RunOptions options;
    // failures maps a function name to the code it returns instead of acting.
    options.failures["sceIoRename"] = static_cast<std::int32_t>(0x80010013);
    const RunEnd end = run(options, "wait 0.5s; press cross; wait 1.5s; press start");
    EXPECT_EQ(end.status, kExitOk) << end.message;
    EXPECT_TRUE(fs::exists(ms0_ / "PSP" / "PHOTO"));
    EXPECT_FALSE(fs::exists(ms0_ / "PSP" / "Secreto"));
    // The trace line shows the call's arguments and the forced code, and neither folder was
    // renamed.
    EXPECT_NE(out_.str().find("sceIoRename(\"ms0:/PSP/PHOTO\", \"ms0:/PSP/Secreto\") = 0x80010013"),
              std::string::npos)
        << out_.str();
}

// A stick the `ms0` command cannot read whole (a folder nested deeper than a host path can name)
// ends the run with the reason, never a tree cut short with status 0.
TEST_F(ModuleRun, AListingThatCannotBeReadEndsTheRunWithItsReason) {
    // Directories are made with mkdirat/openat relative to the last level, so no host call needs
    // the full path. Twenty levels of 250-character names pass the host's path-length limit.
    // Assigning to level closes the previous descriptor.
    UniqueFd level(::open(ms0_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name(250, 'd');
    for (int depth = 0; depth < 20 && level.valid(); ++depth) {
        ASSERT_EQ(::mkdirat(level.get(), name.c_str(), 0755), 0);
        level = UniqueFd(::openat(level.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(level.valid());
    const RunEnd end = run({}, "wait 0.5s\nms0\nstop");
    EXPECT_EQ(end.status, kExitBadInput) << end.message;
    EXPECT_EQ(end.message.find("script line 2: ms0: cannot read the Memory Stick folder "), 0u)
        << end.message;
    EXPECT_NE(end.message.find("File name too long"), std::string::npos) << end.message;
    EXPECT_EQ(out_.str().find("ms0:\n"), std::string::npos) << out_.str();
}

TEST_F(ModuleRun, TheScreenIsReadFromTheModulesFramebuffer) {
    // The run stops after half a second, which is enough for the module to draw its first screen.
    const RunEnd end = run({}, "wait 0.5s; stop");
    ASSERT_EQ(end.status, kExitOk) << end.message;
    // The console drew white text on black in 32-bit pixels at the uncached view of VRAM.
    const RgbImage image = machine_->screen();
    // Counts white pixels in x 182 to 188 of the top eight pixel lines, the span 26 × 7 to 27 × 7.
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 26 * 7; x < 27 * 7; ++x)
            white += image.pixel(x, y) == 0xFFFFFFu;
    EXPECT_GT(white, 0) << "the first # of the title";
    // The top-left pixel is black, the background colour.
    EXPECT_EQ(image.pixel(0, 0), 0u);
    // The character grid agrees with the pixels: 'Z' sits at row 1, column 26.
    EXPECT_EQ(machine_->screen_codes()[1][26], 'Z');
}

} // namespace
} // namespace zelvo
