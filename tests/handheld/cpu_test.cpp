// The CPU over guest memory: the memory map (user RAM, graphics memory and its uncached alias,
// the kernel's view), faults reported with address and PC, stub dispatch on first words only,
// and a thread's return.
#include "handheld/cpu/interpreter.h"
#include "tests/support/mips_encoding.h"
#include "tests/support/test_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvo {
namespace {

constexpr std::uint32_t kCode = 0x08900000;
constexpr std::uint32_t kStubs = 0x08901000; // two stubs
constexpr int kS0 = 16, kS1 = 17;

// Loads 32-bit value into a register in two instructions.
std::vector<std::uint32_t> li(int reg, std::uint32_t value) {
    return {mips::lui(reg, value >> 16), mips::ori(reg, reg, value & 0xFFFF)};
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The program's end: return to the thread's return address.
const std::vector<std::uint32_t> kReturn = {mips::jr(kRa), mips::kNop};

class CpuTest : public testing::Test {
  protected:
    CpuTest() = default;
    RunOutcome run(const std::vector<std::uint32_t> &program) {
        for (std::size_t i = 0; i < program.size(); ++i)
            memory_.write32(kCode + 4 * static_cast<std::uint32_t>(i), program[i]);
        cpu_.set_reg(kRa, kThreadReturnAddress);
        return cpu_.run(kCode);
    }
    GuestMemory memory_;
    std::unique_ptr<Interpreter> core_ = test::make_test_core(memory_);
    Interpreter &cpu_ = *core_;
};

struct FaultCase {
    const char *name;
    std::vector<std::uint32_t> program;
    const char *fault; // the report, address and PC included
};

const FaultCase kFaults[] = {
    {"ReadBelowRam", join({li(kS0, 0x00001000), {mips::lw(kV0, 0, kS0)}, kReturn}),
     "read from unmapped address 0x00001000 (4 bytes) at PC 0x08900008"},
    {"WritePastRam", join({li(kS0, 0x0A000000), {mips::sw(kV0, 0, kS0)}, kReturn}),
     "write to unmapped address 0x0A000000 (4 bytes) at PC 0x08900008"},
    {"WritePastGraphicsMemory", join({li(kS0, 0x44200000), {mips::sw(kV0, 0, kS0)}, kReturn}),
     "write to unmapped address 0x44200000"},
    {"JumpToNowhere", join({li(kS0, 0x12345678 & ~3u), {mips::jr(kS0), mips::kNop}}),
     "instruction fetch from unmapped address 0x12345678"},
    {"Syscall", join({{mips::kNop, mips::kSyscall}, kReturn}),
     "CPU exception 17 (syscall instruction) at PC 0x08900004"},
    {"Break", join({{mips::kBreak}, kReturn}), "(break instruction) at PC 0x08900000"},
    {"ReservedInstruction", join({{mips::kNop, mips::kNop, mips::kReserved}, kReturn}),
     "(reserved instruction) at PC 0x08900008"},
    {"UnalignedLoad", join({li(kS0, 0x08A00002), {mips::lw(kV0, 0, kS0)}, kReturn}),
     "(address error on load or fetch) at PC 0x08900008"},
    {"UnalignedStoreAfterGoodOnes",
     join({li(kS0, 0x08A00000), {mips::sw(kV0, 0, kS0), mips::sw(kV0, 6, kS0)}, kReturn}),
     "(address error on store) at PC 0x0890000C"},
    {"SecondAccessFaults",
     join({li(kS0, 0x08800100), {mips::lw(kV0, 0, kS0), mips::lw(kV1, -0x200, kS0)}, kReturn}),
     "read from unmapped address 0x087FFF00 (4 bytes) at PC 0x0890000C"},
    {"Trap", join({{mips::kNop, 0x00000034 /* teq zero, zero */}, kReturn}),
     "(trap) at PC 0x08900004"},
};

class CpuFault : public CpuTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CpuFault, StopsTheRunWithAddressAndPc) {
    const RunOutcome outcome = run(GetParam().program);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Fault);
    EXPECT_NE(outcome.fault.find(GetParam().fault), std::string::npos) << outcome.fault;
}

INSTANTIATE_TEST_SUITE_P(Programs, CpuFault, testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

struct AliasCase {
    const char *name;
    std::uint32_t store;  // where the program stores
    std::uint32_t load;   // where it reads the value back
    bool graphics;        // which host buffer holds it
    std::uint32_t offset; // at what offset
};

const AliasCase kAliases[] = {
    {"RamThroughKernelView", 0x88A00000, 0x08A00000, false, 0x200000},
    {"KernelViewOfRam", 0x08A00010, 0x88A00010, false, 0x200010},
    {"UncachedGraphicsMemory", 0x44000010, 0x04000010, true, 0x10},
    {"CachedGraphicsMemory", 0x041FFFFC, 0x441FFFFC, true, 0x1FFFFC},
};

class CpuAlias : public CpuTest, public testing::WithParamInterface<AliasCase> {};

TEST_P(CpuAlias, ReachesTheSameHostBytes) {
    const AliasCase &c = GetParam();
    const std::uint32_t value = 0xC0FFEE00u ^ c.offset;
    const RunOutcome outcome = run(join({li(kS0, c.store),
                                         li(kS1, value),
                                         {mips::sw(kS1, 0, kS0)},
                                         li(kS0, c.load),
                                         {mips::lw(kV0, 0, kS0)},
                                         kReturn}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu_.reg(kV0), value);
    const std::uint8_t *host = (c.graphics ? memory_.vram() : memory_.ram()).data() + c.offset;
    EXPECT_EQ(host[0] | host[1] << 8 | host[2] << 16 | static_cast<std::uint32_t>(host[3]) << 24,
              value);
}

INSTANTIATE_TEST_SUITE_P(Views, CpuAlias, testing::ValuesIn(kAliases),
                         [](const auto &info) { return std::string(info.param.name); });

// Code reached through the kernel view runs, and its stub calls still dispatch.
TEST_F(CpuTest, KernelViewCodeRunsAndCallsStubs) {
    int calls = 0;
    cpu_.set_stubs(kStubs, kStubs + 16, [&](std::uint32_t stub) {
        if (stub == kStubs) {
            ++calls;
            cpu_.set_reg(kV0, 7);
        }
    });
    memory_.write32(kStubs, 0x03E00008);
    memory_.write32(kStubs + 4, 0);
    // At kCode + 0x100, seen through 0x889xxxxx: jal reaches the stub's kernel view.
    const std::vector<std::uint32_t> callee = {mips::addu(kS1, kRa, 0),
                                               mips::jal(kStubs | 0x80000000u), mips::kNop,
                                               mips::jr(kS1), mips::kNop};
    for (std::size_t i = 0; i < callee.size(); ++i)
        memory_.write32(kCode + 0x100 + 4 * static_cast<std::uint32_t>(i), callee[i]);
    const RunOutcome outcome = run(join({li(kS0, (kCode + 0x100) | 0x80000000u),
                                         {mips::addu(kT0, kRa, 0)},
                                         {mips::jalr(kS0), mips::kNop},
                                         {mips::jr(kT0), mips::kNop}}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(cpu_.reg(kV0), 7u);
}

// The handler is called at each stub's first word, once per call (never for its delay slot).
// Results in v0 reach the caller through the stub's own return.
TEST_F(CpuTest, StubsDispatchOnTheirFirstWord) {
    std::vector<std::uint32_t> seen;
    cpu_.set_stubs(kStubs, kStubs + 16, [&](std::uint32_t stub) {
        seen.push_back(stub);
        if (stub == kStubs)
            cpu_.set_reg(kV0, 100);
        if (stub == kStubs + 8)
            cpu_.set_reg(kV0, 20);
    });
    for (std::uint32_t s : {kStubs, kStubs + 8}) {
        memory_.write32(s, 0x03E00008);
        memory_.write32(s + 4, 0);
    }
    const RunOutcome outcome = run(join({{mips::addu(kS1, kRa, 0)},
                                         {mips::jal(kStubs), mips::kNop, mips::addu(kS0, kV0, 0)},
                                         {mips::jal(kStubs + 8), mips::kNop},
                                         {mips::addu(kV0, kV0, kS0), mips::jr(kS1), mips::kNop}}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu_.reg(kV0), 120u);
    const std::vector<std::uint32_t> expected{kStubs, kStubs + 8};
    EXPECT_EQ(seen, expected);
}

// A stop from the handler ends the run on the stub itself: nothing after it has run, and going on
// at ra finishes the caller.
TEST_F(CpuTest, StopInAStubLeavesTheCallerUntouched) {
    cpu_.set_stubs(kStubs, kStubs + 8, [&](std::uint32_t stub) {
        if (stub == kStubs)
            cpu_.stop();
    });
    memory_.write32(kStubs, 0x03E00008);
    memory_.write32(kStubs + 4, 0);
    const RunOutcome outcome = run(join({{mips::addu(kS1, kRa, 0)},
                                         li(kS0, 1),
                                         {mips::jal(kStubs), mips::kNop},
                                         {mips::addiu(kS0, kS0, 1), mips::jr(kS1), mips::kNop}}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Stopped) << outcome.fault;
    EXPECT_EQ(outcome.pc, kStubs);
    EXPECT_EQ(cpu_.reg(kS0), 1u);
    EXPECT_EQ(cpu_.reg(kRa), kCode + 20);
    const RunOutcome rest = cpu_.run(cpu_.reg(kRa));
    ASSERT_EQ(rest.kind, RunOutcome::Kind::ThreadReturned) << rest.fault;
    EXPECT_EQ(cpu_.reg(kS0), 2u);
}

// A loop of `turns` turns whose branch is the last word of its page, so that its delay slot
// starts a block of its own: s1 counts the turns, s2 sums s1 in the delay slot.
struct PageEndLoop {
    static constexpr std::uint32_t kTurns = 20000;
    static constexpr std::uint32_t kLoop = kCode + 0x1000 - 8; // two words before the page end
    static constexpr int kS2 = 18;

    static void write(GuestMemory &memory) {
        const std::vector<std::uint32_t> start =
            join({li(kT0, kTurns), li(kS0, kLoop), {mips::jr(kS0), mips::kNop}});
        const std::vector<std::uint32_t> loop = {mips::addiu(kS1, kS1, 1),
                                                 mips::addiu(kT0, kT0, -1),
                                                 mips::bne(kT0, kZero, -3),
                                                 mips::addu(kS2, kS2, kS1),
                                                 mips::jr(kRa),
                                                 mips::kNop};
        for (std::size_t i = 0; i < start.size(); ++i)
            memory.write32(kCode + 4 * static_cast<std::uint32_t>(i), start[i]);
        // The first turn enters at kLoop - 4 so the branch lands exactly on the page's end.
        for (std::size_t i = 0; i < loop.size(); ++i)
            memory.write32(kLoop - 4 + 4 * static_cast<std::uint32_t>(i), loop[i]);
    }
};

// Ending a slice leaves nothing half done: run in slices of a few instructions each, resuming
// each time from the saved context as the machine does, the loop ends with the same registers and
// the same instruction count as in one go, its delay slots included.
TEST_F(CpuTest, SlicesEndWithoutChangingTheRun) {
    // kLoop - 4: enter at the first instruction.
    PageEndLoop::write(memory_);
    memory_.write32(kCode + 12, mips::lui(kS0, (PageEndLoop::kLoop - 4) >> 16));
    memory_.write32(kCode + 16, mips::ori(kS0, kS0, (PageEndLoop::kLoop - 4) & 0xFFFF));
    const auto whole = [&](std::uint64_t slice_instructions) {
        CpuContext c;
        c.gpr[kRa] = kThreadReturnAddress;
        c.pc = kCode;
        cpu_.restore(c);
        const std::uint64_t before = cpu_.instructions();
        int slices = 0;
        for (;;) {
            ++slices;
            Slice slice;
            slice.instructions = slice_instructions;
            const RunOutcome outcome = cpu_.run(cpu_.save().pc, slice);
            if (outcome.kind != RunOutcome::Kind::Preempted) {
                EXPECT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
                break;
            }
            CpuContext saved = cpu_.save();
            saved.pc = outcome.pc;
            cpu_.restore(saved);
        }
        return std::tuple{cpu_.save(), cpu_.instructions() - before, slices};
    };
    const auto [straight, straight_count, one] = whole(UINT64_MAX);
    const auto [sliced, sliced_count, many] = whole(7);
    EXPECT_EQ(one, 1);
    EXPECT_GE(many, straight_count / 8);
    EXPECT_EQ(straight.gpr[kS1], PageEndLoop::kTurns);
    EXPECT_EQ(straight.gpr[PageEndLoop::kS2], PageEndLoop::kTurns * (PageEndLoop::kTurns + 1) / 2);
    EXPECT_EQ(sliced.gpr, straight.gpr);
    EXPECT_EQ(sliced_count, straight_count);
}

TEST_F(CpuTest, ContextsSaveAndRestoreEveryRegister) {
    CpuContext c;
    for (int r = 1; r < 32; ++r)
        c.gpr[r] = 0x01010101u * static_cast<std::uint32_t>(r);
    c.hi = 0xAAAA5555;
    c.lo = 0x5555AAAA;
    c.pc = kCode + 0x40;
    cpu_.restore(c);
    const CpuContext back = cpu_.save();
    EXPECT_EQ(back.gpr, c.gpr);
    EXPECT_EQ(back.hi, c.hi);
    EXPECT_EQ(back.lo, c.lo);
    EXPECT_EQ(back.pc, c.pc);
}

// Decoded code is dropped exactly when its bytes change, whoever writes them.
constexpr std::uint32_t kAddV0One = 0x24020001; // addiu v0, zero, 1
constexpr std::uint32_t kAddV0Two = 0x24020002; // addiu v0, zero, 2

// The code stores a new instruction over one it is about to run, in the same block.
TEST_F(CpuTest, CodeThatRewritesItselfRunsAsRewritten) {
    const RunOutcome outcome = run(join({li(kS0, kCode + 24),
                                         li(kS1, kAddV0Two),
                                         {mips::sw(kS1, 0, kS0), mips::kNop},
                                         {kAddV0One},
                                         kReturn}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu_.reg(kV0), 2u);
}

// Code run once (and decoded), then written over by the memory's own write, as the loader, a
// service or the debugger writes: the next run runs the new code, through any view of it.
TEST_F(CpuTest, CodeWrittenFromOutsideRunsAsWritten) {
    const std::vector<std::uint32_t> program = join({{kAddV0One}, kReturn});
    ASSERT_EQ(run(program).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu_.reg(kV0), 1u);
    memory_.write32(kCode | 0xA0000000u, kAddV0Two); // the kernel's uncached window
    cpu_.set_reg(kRa, kThreadReturnAddress);
    ASSERT_EQ(cpu_.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu_.reg(kV0), 2u);
}

// A loop whose body is rewritten by its own store on a later turn: the turns before ran the old
// body, the turns after the new one.
TEST_F(CpuTest, ALoopRewritingItsBodyRunsTheNewBodyAfterward) {
    // s1 counts turns down from 4; at the turn where s1 is 2 the body's add becomes "add 10".
    const std::uint32_t body = kCode + 0x40;
    const std::vector<std::uint32_t> start = join({li(kS1, 4),
                                                   li(kS0, body),
                                                   li(18, 0x2442000A /* addiu v0, v0, 10 */),
                                                   {mips::jr(kS0), mips::kNop}});
    const std::vector<std::uint32_t> loop = {
        0x24420001,            // addiu v0, v0, 1
        0x2631FFFF,            // addiu s1, s1, -1
        0x24130002,            // addiu s3, zero, 2
        0x16330002,            // bne s1, s3, +2 (skip the store)
        mips::kNop,            //
        mips::sw(18, 0, kS0),  // the body's first word becomes addiu v0, v0, 10
        mips::bne(kS1, 0, -7), // to the body
        mips::kNop,            //
        mips::jr(kRa),
        mips::kNop};
    for (std::size_t i = 0; i < loop.size(); ++i)
        memory_.write32(body + 4 * static_cast<std::uint32_t>(i), loop[i]);
    const RunOutcome outcome = run(start);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu_.reg(kV0), 1u + 1u + 10u + 10u);
}

// Code that starts a block at every word of a region (test_code_sweep's pattern, smaller): groups
// of 16 words, 14 additions to a0, then jr ra with move v0, a0 in its delay slot; a loop calls
// into every word but the last and sums what each call returns. Returns the sum expected.
std::uint32_t write_sweep(GuestMemory &memory, std::uint32_t region, std::uint32_t groups) {
    const std::uint32_t words = 16 * groups;
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint32_t k = i % 16;
        memory.write32(region + 4 * i, k < 14    ? mips::addiu(kA0, kA0, 1)
                                       : k == 14 ? mips::jr(kRa)
                                                 : mips::addu(kV0, kA0, kZero));
    }
    constexpr int kS2 = 18, kS3 = 19;
    const std::vector<std::uint32_t> loop = join(
        {li(kS0, region),
         li(kS1, region + 4 * (words - 1)),
         li(kS3, kThreadReturnAddress),
         {mips::addu(kS2, kZero, kZero), mips::addu(kA0, kZero, kZero), mips::jalr(kS0), mips::kNop,
          mips::addu(kS2, kS2, kV0), mips::addiu(kS0, kS0, 4), mips::bne(kS0, kS1, -6),
          mips::addu(kA0, kZero, kZero), mips::jr(kS3), mips::addu(kV0, kS2, kZero)}});
    for (std::size_t i = 0; i < loop.size(); ++i)
        memory.write32(kCode + 4 * static_cast<std::uint32_t>(i), loop[i]);
    return (14 * 15 / 2 + 14) * groups - 14;
}

// The cache holds what its budget has room for: a region whose blocks take many times a small
// budget runs to the same sum, the cache starting afresh whenever it is full and never holding
// more than the budget.
TEST(CodeCacheBudget, CodeMuchLargerThanTheBudgetRunsAlike) {
    constexpr std::size_t kBudget = 16 << 10;
    constexpr std::uint32_t kRegion = 0x08A00000, kGroups = 1024; // 64 KiB of code
    const auto sweep = [](std::size_t budget) {
        GuestMemory memory;
        const std::unique_ptr<Interpreter> core = test::make_test_core(memory, budget);
        Interpreter &cpu = *core;
        const std::uint32_t expected = write_sweep(memory, kRegion, kGroups);
        const RunOutcome outcome = cpu.run(kCode);
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
        EXPECT_EQ(cpu.reg(kV0), expected);
        EXPECT_LE(cpu.code_cache().used(), budget);
        return std::pair{cpu.code_cache().flushes(), cpu.instructions()};
    };
    const auto [flushes, instructions] = sweep(kBudget);
    EXPECT_GE(flushes, 100u);
    const auto [roomy_flushes, roomy_instructions] = sweep(kCodeCacheBudget);
    EXPECT_EQ(roomy_flushes, 0u);
    EXPECT_EQ(instructions, roomy_instructions);
}

// A block whose branch is its page's last word has its delay slot on the next page: a write to
// that word alone drops it, and the next run runs the new slot.
TEST_F(CpuTest, AWriteToADelaySlotOnTheNextPageDropsItsBlock) {
    const std::uint32_t branch = kCode + 0x1000 - 4;
    const std::vector<std::uint32_t> start = join({li(kS0, branch), {mips::jr(kS0), mips::kNop}});
    for (std::size_t i = 0; i < start.size(); ++i)
        memory_.write32(kCode + 4 * static_cast<std::uint32_t>(i), start[i]);
    memory_.write32(branch, mips::jr(kRa));
    memory_.write32(branch + 4, kAddV0One);
    cpu_.set_reg(kRa, kThreadReturnAddress);
    ASSERT_EQ(cpu_.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu_.reg(kV0), 1u);
    memory_.write32(branch + 4, kAddV0Two);
    cpu_.set_reg(kRa, kThreadReturnAddress);
    ASSERT_EQ(cpu_.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu_.reg(kV0), 2u);
}

// Watched memory stops the run before the instruction that would touch it, in any view, and
// before the branch when the access lies in its delay slot; the instruction let go runs.
// A front-end's question whether the framebuffer can have changed: every write to a page is
// noted once after each question (the code's through its first slow write, a service's through
// GuestMemory), in every view, and nothing else is.
TEST_F(CpuTest, PagesWrittenAreNotedOnceAfterEachLook) {
    constexpr std::uint32_t kVramPage = GuestMemory::kArenaVram >> kPageBits;
    const auto store = [](std::uint32_t address) {
        return join({li(kS0, address), {mips::sw(kZero, 0, kS0), mips::lw(kV0, 4, kS0)}, kReturn});
    };
    const auto looked = [this] { return memory_.take_written(kVramPage, kVramPage + 2); };
    run(store(kVramBase)); // the cached view fills its fast entry
    EXPECT_TRUE(looked());
    EXPECT_FALSE(looked());
    run(store(kVramBase + 8)); // the same entry, emptied by the look
    EXPECT_TRUE(looked());
    run(store(kVramUncachedBase + kPageSize)); // the uncached view of the next page
    EXPECT_TRUE(looked());
    run(join({li(kS0, kVramBase), {mips::lw(kV0, 0, kS0)}, kReturn})); // a read is no write
    run(store(kRamBase + 0x200000));                                   // nor is a write elsewhere
    EXPECT_FALSE(looked());
    memory_.write32(kVramUncachedBase + 16, 1); // a service's
    EXPECT_TRUE(looked());
    EXPECT_FALSE(looked());
}

class CpuWatch : public CpuTest {
  protected:
    CpuWatch() {
        cpu_.set_watcher([this](const WatchedAccess &access) {
            seen_.push_back(access);
            return true;
        });
        const AddressRange watched{kWatched, 4};
        cpu_.watch({&watched, 1});
    }
    static constexpr std::uint32_t kWatched = 0x08A00010;
    std::vector<WatchedAccess> seen_;
};

TEST_F(CpuWatch, ALoadStopsBeforeItRuns) {
    const RunOutcome outcome = run(join({li(kS0, kWatched | 0x80000000u),
                                         {mips::lw(kV0, 0, kS0)},
                                         {mips::addiu(kV1, 0, 7)},
                                         kReturn}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Probed) << outcome.fault;
    EXPECT_EQ(outcome.pc, kCode + 8);
    ASSERT_TRUE(outcome.watched);
    EXPECT_EQ(outcome.watched->address, kWatched | 0x80000000u);
    EXPECT_FALSE(outcome.watched->write);
    EXPECT_EQ(cpu_.reg(kV1), 0u);
    Slice go_on;
    go_on.pass_first = true;
    ASSERT_EQ(cpu_.run(outcome.pc, go_on).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu_.reg(kV1), 7u);
    EXPECT_EQ(seen_.size(), 1u);
}

TEST_F(CpuWatch, AStoreInADelaySlotStopsItsBranch) {
    const RunOutcome outcome = run(join({li(kS0, kWatched - 4),
                                         li(kV0, 5),
                                         {mips::bne(kV0, 0, 2), mips::sw(kV0, 4, kS0)},
                                         {mips::kNop},
                                         kReturn}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Probed) << outcome.fault;
    EXPECT_EQ(outcome.pc, kCode + 16);
    EXPECT_TRUE(outcome.watched && outcome.watched->write);
    EXPECT_EQ(memory_.read32(kWatched), 0u);
}

// A write from outside the code (a service's, as a thread's wait ends) into watched memory is
// kept for the machine, which knows whose it was, and taken once; the next run is not stopped.
TEST_F(CpuWatch, AServicesWriteIsKeptForTheMachine) {
    memory_.write32(kWatched, 1);
    memory_.write32(kWatched, 2);
    cpu_.set_reg(kRa, kThreadReturnAddress);
    memory_.write32(kCode, mips::jr(kRa));
    EXPECT_EQ(cpu_.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    const std::optional<WatchedAccess> write = cpu_.take_watched_write();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->address, kWatched);
    EXPECT_TRUE(write->write);
    EXPECT_FALSE(cpu_.take_watched_write());
}

// A probe set through one view of the code stops it when it runs through another.
TEST_F(CpuTest, AProbeHoldsInEveryViewOfTheCode) {
    std::vector<std::uint32_t> asked;
    cpu_.set_probe([&](std::uint32_t pc) {
        asked.push_back(pc);
        return true;
    });
    cpu_.probe_at((kCode + 8) | 0x80000000u);
    const RunOutcome outcome = run(join({{mips::kNop, mips::kNop, mips::kNop}, kReturn}));
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Probed) << outcome.fault;
    EXPECT_EQ(outcome.pc, kCode + 8);
    EXPECT_EQ(asked, std::vector<std::uint32_t>{kCode + 8});
}

} // namespace
} // namespace zelvo
