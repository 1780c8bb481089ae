#include "tests/reference/lockstep.h"

#include <cstdio>
#include <cstring>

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

// Whether the instruction at pc, or the delay slot after it, divides by zero.
bool divides_by_zero(const Program &program, std::uint32_t pc, const CpuContext &before) {
    const auto word_at = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
        if (address < kProgramCode || address >= program.end())
            return std::nullopt;
        return program.code[(address - kProgramCode) / 4];
    };
    const std::uint32_t word = *word_at(pc);
    std::optional<std::uint32_t> slot;
    if (has_delay_slot(word))
        slot = word_at(pc + 4);
    for (const std::optional<std::uint32_t> w : {std::optional(word), slot}) {
        if (!w)
            continue;
        const Op op = decode(*w).op;
        if (op != Op::Div && op != Op::Divu)
            continue;
        const unsigned divisor = Word{*w}.rt();
        const std::optional<int> link = slot && w == slot ? link_register(word) : std::nullopt;
        const std::uint32_t value =
            link && *link == static_cast<int>(divisor) ? pc + 8 : before.gpr[divisor];
        if (value == 0)
            return true;
    }
    return false;
}

} // namespace

Lockstep::Lockstep()
    : own_(own_memory_), reference_(std::make_unique<UnicornCpu>(reference_memory_)) {}

std::optional<std::string> Lockstep::run(const Program &program) {
    if (++programs_ > kProgramsPerEngine) {
        reference_.reset(); // one engine at a time over the memory
        reference_ = std::make_unique<UnicornCpu>(reference_memory_);
        programs_ = 1;
    }
    load(own_memory_, program);
    load(reference_memory_, program);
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
        RunOutcome own = own_.run(pc, one);
        const RunOutcome reference = reference_->run(pc, one);
        // A jump to where no code can be fetched: the reference faults as it gets there, the
        // handheld's core as the next step begins there.
        if (own.kind == RunOutcome::Kind::Preempted && reference.kind == RunOutcome::Kind::Fault &&
            (reference.exception == CpuException::UnmappedFetch ||
             reference.exception == CpuException::AddressLoad) &&
            (own.pc < kProgramCode || own.pc >= program.end() || (own.pc & 3) != 0))
            own = own_.run(own.pc, one);
        // Division by zero, in the step's instruction or its delay slot: what the device's
        // divider leaves, not the reference's.
        if (divides_by_zero(program, pc, before)) {
            const CpuContext after = own_.save();
            reference_->set_hilo(after.hi, after.lo);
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
