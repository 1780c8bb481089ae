// A program run on the handheld's own core and on the reference, one instruction (a branch with
// its delay slot) at a time, the two compared after every step: the general registers, hi and lo,
// the pc, the floating-point registers and FCSR, the data area, and any exception's kind. Then the
// same program on the JIT (where the build has one, every block compiled), in one run or two, to
// exactly as many instructions: it must end as the interpreter did, to the fault's message.
//
// Known differences are allowed for, the reference taking the handheld core's results after the
// step:
// - division by zero: the device's divider leaves a quotient of -1 (1 for a negative dividend) and
//   the dividend as the remainder; the reference divides by one (hi and lo);
// - the device's floating-point values: its default NaN 0x7FC00000 (with the top fraction bit
//   meaning quiet, where the reference has it mean signalling) and its words for conversions of
//   -infinity and negative values out of range (the floating-point registers and FCSR);
// - an sc after an sc since the ll: every sc ends the link on the handheld's core; the reference
//   keeps it after an sc to another address, which the architecture leaves unpredictable (the
//   sc's register and the word it may have stored).
#pragma once

#include "handheld/cpu/guest_memory.h"
#include "handheld/cpu/interpreter.h"
#include "tests/reference/instruction_generator.h"
#include "tests/reference/unicorn_cpu.h"
#include "tests/support/test_core.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace zelvo::test {

class Lockstep {
  public:
    Lockstep();

    // Runs the program on both, then on the JIT (its run split after `split` instructions, none:
    // not split); what first differed, with the listing, or nullopt.
    std::optional<std::string> run(const Program &program, std::uint64_t split = 0);
    // How often each instruction of the table ran so far, on both.
    const std::array<std::uint64_t, 256> &executed() const { return executed_; }

  private:
    std::optional<std::string> run_lockstep(const Program &program);
    std::optional<std::string> compare_jit(const Program &program, std::uint64_t instructions,
                                           std::uint64_t split);
    std::optional<std::string> compare(const Program &program, std::uint32_t pc,
                                       const RunOutcome &own, const RunOutcome &reference);

    // Unicorn 2.0.1 crashes in its own code after some fifteen thousand programs on one engine
    // (invalidating translations once its code buffer has been flushed): a fresh one now and then.
    static constexpr int kProgramsPerEngine = 1000;

    GuestMemory own_memory_, reference_memory_, jit_memory_;
    Interpreter own_;
    std::unique_ptr<Interpreter> jit_;
    RunOutcome last_own_; // the interpreter's outcome of the last step
    std::unique_ptr<UnicornCpu> reference_;
    int programs_ = 0; // on this engine
    // Whether the program ran an ll, and an sc since its last one.
    bool linked_ = false;
    bool sc_since_ll_ = false;
    std::array<std::uint64_t, 256> executed_{};
};

} // namespace zelvo::test
