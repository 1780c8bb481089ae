// The handheld's own core against the reference emulator, instruction by instruction: random
// programs of valid instructions (every row of the instruction table the reference knows as the
// device does), with fuzzed registers, memory and floating-point control, compared after every
// step: registers, hi/lo, floating-point registers, FCSR, memory written and exceptions; then on
// the JIT, its run split at a random instruction, against the interpreter.
#include "tests/reference/lockstep.h"

#include <gtest/gtest.h>

#include <random>

namespace zelvo {
namespace {

TEST(Differential, RandomProgramsRunAlikeOnBothCores) {
    test::Lockstep lockstep;
    std::mt19937 engine(20261213);
    const std::function<std::uint32_t()> random = [&] {
        return static_cast<std::uint32_t>(engine());
    };
    for (int i = 0; i < 3000; ++i) {
        const test::Program program = test::generate_program(random, 24);
        const std::optional<std::string> difference = lockstep.run(program, engine() % 32);
        ASSERT_FALSE(difference) << "program " << i << ": " << *difference;
    }
    // Every instruction the two share ran, over and over (syscall and break, which end a
    // program, less often).
    for (const InstructionInfo &row : instruction_table())
        if (test::shared_with_reference(row))
            EXPECT_GE(lockstep.executed()[static_cast<std::size_t>(row.op)], 10u) << row.mnemonic;
}

} // namespace
} // namespace zelvo
