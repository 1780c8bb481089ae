#include "tests/reference/lockstep.h"

#include "handheld/cpu/fpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelvo::test {

namespace {

const char *kind_name(RunOutcome::Kind kind) {
    switch (kind) {
    case RunOutcome::Kind::Stopped:
        return "stopped";
    case RunOutcome::Kind::ThreadReturned:
        return "thread returned";
    case RunOutcome::Kind::Fault:
        return "fault";
    case RunOutcome::Kind::Preempted:
        return "went on";
    case RunOutcome::Kind::Probed:
        return "probed";
    }
    return "?";
}

void load(GuestMemory &memory, const Program &program) {
    memory.write(kProgramCode, {reinterpret_cast<const std::uint8_t *>(program.code.data()),
                                4 * program.code.size()});
    memory.write(kProgramData, program.data);
}

std::span<const std::uint8_t> data_of(const GuestMemory &memory) {
    return memory.ram().subspan(kProgramData - kRamBase, kProgramDataSize);
}

// One instruction of a step (its own, or after a branch its delay slot's), with the general
// registers as it finds them: a delay slot sees the link its branch wrote.
struct Stepped {
    std::uint32_t word;
    CpuContext registers;
};

std::vector<Stepped> step_instructions(const Program &program, std::uint32_t pc,
                                       const CpuContext &before) {
    const auto word_at = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
        if (address < kProgramCode || address >= program.end())
            return std::nullopt;
        return program.code[(address - kProgramCode) / 4];
    };
    const std::uint32_t word = *word_at(pc);
    std::vector<Stepped> stepped{{word, before}};
    if (has_delay_slot(word))
        if (const std::optional<std::uint32_t> slot = word_at(pc + 4)) {
            CpuContext registers = before;
            if (const std::optional<int> link = link_register(word); link && *link != 0)
                registers.gpr[static_cast<std::size_t>(*link)] = pc + 8;
            stepped.push_back({*slot, registers});
        }
    return stepped;
}

std::uint32_t address_of(const Stepped &s) {
    const Word w{s.word};
    return s.registers.gpr[w.rs()] + static_cast<std::uint32_t>(w.simm());
}

// Whether an instruction of the step divides by zero.
bool divides_by_zero(const std::vector<Stepped> &step) {
    return std::any_of(step.begin(), step.end(), [](const Stepped &s) {
        const Op op = decode(s.word).op;
        return (op == Op::Div || op == Op::Divu) && s.registers.gpr[Word{s.word}.rt()] == 0;
    });
}

// Whether an instruction of the step is a floating-point operation whose result the device's
// unit gives otherwise than the reference's (which keeps the legacy MIPS encoding of NaNs): one
// with a NaN operand (which NaNs signal differs, so may the exception) or an invalid operation
// (its default NaN; a conversion's word for -infinity and for negative values out of range).
// `after` is the handheld core's state after the step: its FCSR's cause tells an invalid one.
bool device_floating_point(const std::vector<Stepped> &step, const CpuContext &after) {
    return std::any_of(step.begin(), step.end(), [&](const Stepped &s) {
        const InstructionInfo &info = decode(s.word);
        switch (info.op) {
        case Op::AddS:
        case Op::SubS:
        case Op::MulS:
        case Op::DivS:
        case Op::SqrtS:
        case Op::RoundWS:
        case Op::TruncWS:
        case Op::CeilWS:
        case Op::FloorWS:
        case Op::CvtWS:
        case Op::CondS:
            break;
        default:
            return false;
        }
        const Word w{s.word};
        const bool two = info.format != Format::FdFs;
        return fpu::is_nan(s.registers.fpr[w.fs()]) ||
               (two && fpu::is_nan(s.registers.fpr[w.ft()])) ||
               ((after.fcsr >> fpu::kCauseShift) & fpu::kInvalid) != 0;
    });
}

} // namespace

Lockstep::Lockstep()
    : own_(own_memory_), jit_(make_jit_core(jit_memory_)),
      reference_(std::make_unique<UnicornCpu>(reference_memory_)) {}

std::optional<std::string> Lockstep::run(const Program &program, std::uint64_t split) {
    const std::uint64_t before = own_.instructions();
    if (std::optional<std::string> difference = run_lockstep(program))
        return difference;
    if (!jit_available())
        return std::nullopt;
    return compare_jit(program, own_.instructions() - before, split);
}

std::optional<std::string> Lockstep::compare_jit(const Program &program, std::uint64_t instructions,
                                                 std::uint64_t split) {
    load(jit_memory_, program);
    jit_->restore(program.start);
    const std::uint64_t start = jit_->instructions();
    // To exactly as many instructions; past them when the interpreter's last step faulted.
    const bool faulted = last_own_.kind != RunOutcome::Kind::Preempted;
    RunOutcome outcome;
    outcome.pc = kProgramCode;
    if (split != 0 && split < instructions) {
        Slice first;
        first.instructions = split;
        outcome = jit_->run(outcome.pc, first);
    }
    if (outcome.kind == RunOutcome::Kind::Stopped || outcome.kind == RunOutcome::Kind::Preempted) {
        Slice rest;
        const std::uint64_t ran = jit_->instructions() - start;
        rest.instructions = faulted ? UINT64_MAX : instructions - std::min(ran, instructions);
        outcome = jit_->run(outcome.pc, rest);
    }
    std::string differences;
    const auto differ = [&](const std::string &name, auto x, auto y) {
        if (x != y)
            differences += " " + name + " JIT " + std::to_string(x) + " interpreter " +
                           std::to_string(y) + ";";
    };
    differ("kind", static_cast<int>(outcome.kind), static_cast<int>(last_own_.kind));
    if (outcome.fault != last_own_.fault)
        differences +=
            " fault JIT \"" + outcome.fault + "\" interpreter \"" + last_own_.fault + "\";";
    differ("pc", outcome.pc, last_own_.pc);
    differ("exception", static_cast<int>(outcome.exception), static_cast<int>(last_own_.exception));
    differ("bad address", outcome.bad_address, last_own_.bad_address);
    differ("cause", outcome.cause, last_own_.cause);
    differ("instructions", jit_->instructions() - start, instructions);
    const CpuContext a = jit_->save(), b = own_.save();
    for (unsigned r = 0; r < 32; ++r) {
        differ(std::string(register_name(r)), a.gpr[r], b.gpr[r]);
        differ("$f" + std::to_string(r), a.fpr[r], b.fpr[r]);
    }
    differ("hi", a.hi, b.hi);
    differ("lo", a.lo, b.lo);
    differ("fcsr", a.fcsr, b.fcsr);
    if (!std::equal(data_of(jit_memory_).begin(), data_of(jit_memory_).end(),
                    data_of(own_memory_).begin()))
        differences += " the data area;";
    if (differences.empty())
        return std::nullopt;
    return "the JIT (split after " + std::to_string(split) + "):" + differences + "\n" +
           program.listing();
}

std::optional<std::string> Lockstep::run_lockstep(const Program &program) {
    last_own_ = RunOutcome{};
    last_own_.kind = RunOutcome::Kind::Preempted;
    last_own_.pc = kProgramCode;
    if (++programs_ > kProgramsPerEngine) {
        reference_.reset(); // one engine at a time over the memory
        reference_ = std::make_unique<UnicornCpu>(reference_memory_);
        programs_ = 1;
    }
    load(own_memory_, program);
    load(reference_memory_, program);
    linked_ = false;
    sc_since_ll_ = false;
    reference_->forget_code(kProgramCode, program.end());
    own_.restore(program.start);
    reference_->restore(program.start);
    std::uint32_t pc = kProgramCode;
    Slice one;
    one.instructions = 1;
    for (std::size_t step = 0; step <= program.code.size(); ++step) {
        if (pc == program.end())
            return std::nullopt;
        if (pc < kProgramCode || pc > program.end())
            return "the program left its code for " + hex_address(pc) + "\n" + program.listing();
        const std::uint32_t word = program.code[(pc - kProgramCode) / 4];
        const InstructionInfo &info = decode(word);
        ++executed_[static_cast<std::size_t>(info.op)];
        const CpuContext before = own_.save();
        const std::vector<Stepped> step_run = step_instructions(program, pc, before);
        // The first sc after an ll is the architecture's: it stores when it goes to the ll's
        // address. One after it finds the link as its core's rule leaves it.
        bool sc_after_sc = false;
        for (const Stepped &s : step_run) {
            const Op op = decode(s.word).op;
            if (op == Op::Ll) {
                linked_ = true;
                sc_since_ll_ = false;
            } else if (op == Op::Sc && linked_) {
                sc_after_sc = sc_after_sc || sc_since_ll_;
                sc_since_ll_ = true;
            }
        }
        RunOutcome own = own_.run(pc, one);
        last_own_ = own;
        const RunOutcome reference = reference_->run(pc, one);
        // A jump to where no code can be fetched: the reference faults as it gets there, the
        // handheld's core as the next step begins there.
        if (own.kind == RunOutcome::Kind::Preempted && reference.kind == RunOutcome::Kind::Fault &&
            (reference.exception == CpuException::UnmappedFetch ||
             reference.exception == CpuException::AddressLoad) &&
            (own.pc < kProgramCode || own.pc >= program.end() || (own.pc & 3) != 0))
            last_own_ = own = own_.run(own.pc, one);
        const CpuContext after = own_.save();
        // Division by zero, in the step's instruction or its delay slot: what the device's
        // divider leaves, not the reference's.
        if (divides_by_zero(step_run))
            reference_->set_hilo(after.hi, after.lo);
        // The device's floating-point values where they are not the reference's: the
        // reference takes the handheld's (also when both went on to fault after it, a delay
        // slot's before its jump to nowhere), its link left where the program's ll put it. When
        // one core trapped on it and the other did not, the program is over as far as they can
        // be compared.
        if (device_floating_point(step_run, after)) {
            if (own.kind != reference.kind)
                return std::nullopt;
            reference_->set_floating_point(after);
        }
        // An sc after an sc since the ll: the cores' rules for the link differ (and the
        // architecture leaves an sc elsewhere than the ll's address unpredictable): the reference
        // takes the handheld's outcome, its register and the word at the address.
        if (sc_after_sc && own.kind == reference.kind)
            for (const Stepped &s : step_run)
                if (decode(s.word).op == Op::Sc) {
                    reference_->set_reg(static_cast<int>(Word{s.word}.rt()),
                                        after.gpr[Word{s.word}.rt()]);
                    const std::uint32_t address = address_of(s);
                    if (const std::optional<std::uint32_t> word = own_memory_.peek32(address))
                        reference_memory_.write32(address, *word);
                }
        if (std::optional<std::string> difference = compare(program, pc, own, reference))
            return "step " + std::to_string(step) + ", " + hex_address(pc) + " " +
                   disassemble(word, pc) + ": " + *difference + "\n" + program.listing();
        if (own.kind != RunOutcome::Kind::Preempted)
            return std::nullopt; // both raised the same exception
        pc = own.pc;
    }
    return "the program did not end\n" + program.listing();
}

std::optional<std::string> Lockstep::compare(const Program &, std::uint32_t, const RunOutcome &own,
                                             const RunOutcome &reference) {
    if (own.kind != reference.kind)
        return std::string("own core ") + kind_name(own.kind) + " (" + own.fault + "), reference " +
               kind_name(reference.kind) + " (" + reference.fault + ")";
    if (own.kind == RunOutcome::Kind::Fault && own.exception != reference.exception)
        return "own core: " + own.fault + "; reference: " + reference.fault;
    const CpuContext a = own_.save();
    const CpuContext b = reference_->save();
    std::string differences;
    const auto differ = [&](const std::string &name, std::uint32_t x, std::uint32_t y) {
        if (x != y)
            differences +=
                " " + name + " own " + hex_address(x) + " reference " + hex_address(y) + ";";
    };
    for (unsigned r = 0; r < 32; ++r)
        differ(std::string(register_name(r)), a.gpr[r], b.gpr[r]);
    differ("hi", a.hi, b.hi);
    differ("lo", a.lo, b.lo);
    if (own.kind != RunOutcome::Kind::Fault)
        differ("pc", own.pc, reference.pc);
    for (unsigned f = 0; f < 32; ++f)
        differ("$f" + std::to_string(f), a.fpr[f], b.fpr[f]);
    differ("fcsr", a.fcsr, b.fcsr);
    const std::span<const std::uint8_t> x = data_of(own_memory_), y = data_of(reference_memory_);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) {
            differences += " memory at " +
                           hex_address(kProgramData + static_cast<std::uint32_t>(i)) + " own " +
                           std::to_string(x[i]) + " reference " + std::to_string(y[i]);
            break;
        }
    if (differences.empty())
        return std::nullopt;
    return differences;
}

} // namespace zelvo::test
