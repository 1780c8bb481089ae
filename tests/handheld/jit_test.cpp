// What the JIT adds to the CPU's cases (which run on it too): its code is never writable and
// executable at once, it compiles only what runs again, and its budget holds whatever the code.
#include "handheld/cpu/interpreter.h"
#include "tests/support/mips_encoding.h"
#include "tests/support/test_core.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if ZELVO_JIT

namespace zelvo {
namespace {

constexpr std::uint32_t kCode = 0x08900000;
constexpr std::uint32_t kRegion = 0x08A00000;
constexpr int kS0 = 16, kS1 = 17;

void write(GuestMemory &memory, std::uint32_t at, const std::vector<std::uint32_t> &words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        memory.write32(at + 4 * static_cast<std::uint32_t>(i), words[i]);
}

// A loop that calls `calls` functions of three words each (a0 += 1; jr ra; nop) laid one after
// another from kRegion, `rounds` times over; v0 ends as calls x rounds.
void write_calls(GuestMemory &memory, std::uint32_t calls, std::uint32_t rounds) {
    for (std::uint32_t i = 0; i < calls; ++i)
        write(memory, kRegion + 12 * i, {mips::addiu(kA0, kA0, 1), mips::jr(kRa), mips::kNop});
    const std::uint32_t end = kRegion + 12 * calls;
    write(memory, kCode,
          {mips::lui(kS1, rounds >> 16), mips::ori(kS1, kS1, rounds & 0xFFFF),
           mips::addu(kA0, kZero, kZero),
           // a round:
           mips::lui(kS0, kRegion >> 16), mips::ori(kS0, kS0, kRegion & 0xFFFF),
           // a call:
           mips::jalr(kS0), mips::kNop, mips::addiu(kS0, kS0, 12), mips::lui(kT0, end >> 16),
           mips::ori(kT0, kT0, end & 0xFFFF), mips::bne(kS0, kT0, -6), mips::kNop,
           mips::addiu(kS1, kS1, -1), mips::bne(kS1, kZero, -11), mips::kNop,
           mips::lui(kT0, kThreadReturnAddress >> 16),
           mips::ori(kT0, kT0, kThreadReturnAddress & 0xFFFF), mips::jr(kT0),
           mips::addu(kV0, kA0, kZero)});
}

const jit::JitFigures &figures(Interpreter &cpu) {
    return dynamic_cast<jit::Jit &>(*cpu.backend()).figures();
}

// Every mapping of the process, as /proc/self/maps lists it, that is writable and executable.
std::vector<std::string> writable_and_executable() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        if (permissions.size() >= 3 && permissions[1] == 'w' && permissions[2] == 'x')
            found.push_back(line);
    }
    return found;
}

TEST(Jit, CompiledCodeIsNeverWritableAndExecutable) {
    GuestMemory memory;
    const std::unique_ptr<Interpreter> cpu = test::make_jit_core(memory);
    write_calls(memory, 64, 3);
    const RunOutcome outcome = cpu->run(kCode);
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
    EXPECT_EQ(cpu->reg(kV0), 64u * 3u);
    EXPECT_GT(figures(*cpu).blocks, 64u);
    EXPECT_EQ(writable_and_executable(), std::vector<std::string>{});
}

// Code that runs once stays in the interpreter; code that runs again is compiled.
TEST(Jit, CompilesOnlyWhatRunsAgain) {
    GuestMemory memory;
    Interpreter cpu(memory, kCodeCacheBudget, jit::backend());
    write_calls(memory, 200, 1);
    ASSERT_EQ(cpu.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    const std::uint64_t once = figures(cpu).blocks;
    EXPECT_LT(once, 10u);        // the loop's own blocks, not the 200 functions
    write_calls(memory, 200, 5); // rewritten: decoded afresh, and run five times
    ASSERT_EQ(cpu.run(kCode).kind, RunOutcome::Kind::ThreadReturned);
    EXPECT_EQ(cpu.reg(kV0), 1000u);
    EXPECT_GE(figures(cpu).blocks - once, 200u);
}

// Compiled code has a budget: far more code than it holds runs to the same sum, the buffer
// started afresh whenever it is full, and the instructions counted alike.
TEST(Jit, CodeMuchLargerThanItsBudgetRunsAlike) {
    const auto calls = [](bool small) {
        GuestMemory memory;
        jit::JitOptions options;
        options.compile_after = 0;
        if (small)
            options.code_budget = 1 << 20;
        Interpreter cpu(memory, kCodeCacheBudget, jit::backend(options));
        write_calls(memory, 20000, 2);
        const RunOutcome outcome = cpu.run(kCode);
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::ThreadReturned) << outcome.fault;
        EXPECT_EQ(cpu.reg(kV0), 40000u);
        return std::pair{figures(cpu).flushes, cpu.instructions()};
    };
    const auto [flushes, instructions] = calls(true);
    EXPECT_GE(flushes, 2u);
    const auto [roomy_flushes, roomy_instructions] = calls(false);
    EXPECT_EQ(roomy_flushes, 0u);
    EXPECT_EQ(instructions, roomy_instructions);
}

} // namespace
} // namespace zelvo

#endif
