/*
 * Builds the text and the cause-register value reported for a FaultReport, all from one table.
 * Each row of that table pairs a CpuException with its message number, its cause exception code
 * and its name. describe picks a layout by kind. Unmapped accesses name the address and the PC.
 * Other exceptions read as "CPU exception N (name) at PC", then detail's explanation, then a note
 * when the fault is in a delay slot. numbered_exception maps a message number back to its kind,
 * and cause_register builds the cause value.
 */
#include "handheld/cpu/exceptions.h"

#include "handheld/cpu/instruction.h"

#include <cstdio>

namespace zelvo {

namespace {

struct ExceptionRow {
    CpuException kind;
    int number;         // as the run's messages have always numbered them
    std::uint32_t code; // the cause register's exception code
    const char *name;
};

// The three unmapped rows share the number 0, so numbers can't tell them apart.
constexpr ExceptionRow kExceptions[] = {
    {CpuException::UnmappedRead, 0, 2, "read from"},
    {CpuException::UnmappedWrite, 0, 3, "write to"},
    {CpuException::UnmappedFetch, 0, 2, "instruction fetch from"},
    {CpuException::AddressLoad, 12, 4, "address error on load or fetch"},
    {CpuException::AddressStore, 13, 5, "address error on store"},
    {CpuException::Syscall, 17, 8, "syscall instruction"},
    {CpuException::Break, 18, 9, "break instruction"},
    {CpuException::CoprocessorUnusable, 19, 11, "coprocessor unusable"},
    {CpuException::ReservedInstruction, 20, 10, "reserved instruction"},
    {CpuException::Overflow, 21, 12, "integer overflow"},
    {CpuException::Trap, 22, 13, "trap"},
    {CpuException::FloatingPoint, 23, 15, "floating-point exception"},
};

// Kinds with no row, such as None, get the first row, UnmappedRead.
const ExceptionRow &row(CpuException kind) {
    for (const ExceptionRow &r : kExceptions)
        if (r.kind == kind)
            return r;
    return kExceptions[0];
}

// What more there is to say of an exception, after its name and PC.
std::string detail(const FaultReport &f) {
    // Any address at or above 0x80000000 counts as outside user space.
    const bool kernel_space = f.address >= 0x80000000u;
    switch (f.kind) {
    case CpuException::AddressLoad:
        if (f.fetch)
            return kernel_space ? "an instruction fetch from " + hex_address(f.address) +
                                      ", outside user space"
                                : "an instruction fetch from the unaligned address " +
                                      hex_address(f.address);
        // A load that isn't a fetch uses the same wording as a store, with "load from".
        [[fallthrough]];
    case CpuException::AddressStore: {
        const char *access = f.kind == CpuException::AddressLoad ? "load from " : "store to ";
        // A size of 0 is taken as 1, so the division is safe and every address counts as aligned.
        // For example, size 4 at 0x1002 is unaligned, and size 4 at 0x80001000 is outside user
        // space.
        if (f.address % (f.size ? f.size : 1) != 0)
            return "unaligned " + std::to_string(f.size) + "-byte " + access +
                   hex_address(f.address);
        return std::string(access) + hex_address(f.address) + ", outside user space";
    }
    // Explains the word by its decode, in order: a vector-unit op, a branch in a delay slot, an
    // ext or ins with a bad field, otherwise the raw word.
    case CpuException::ReservedInstruction: {
        const InstructionInfo &info = decode(f.word);
        if (info.format == Format::Vector)
            return std::string(info.mnemonic) +
                   ", an instruction of the vector unit, which is not emulated";
        if (info.has(insn::Slot))
            return disassemble(f.word, f.pc) + ", a branch in a delay slot";
        if (info.op == Op::Ext || info.op == Op::Ins)
            return disassemble(f.word, f.pc) + ", a bit field outside the word";
        return "the word " + hex_address(f.word) + " is no instruction";
    }
    case CpuException::CoprocessorUnusable:
        return disassemble(f.word, f.pc) + ", which is the kernel's";
    // Other kinds get no extra text, and describe then adds no colon.
    default:
        return "";
    }
}

} // namespace

std::string describe(const FaultReport &f) {
    const ExceptionRow &r = row(f.kind);
    std::string text;
    switch (f.kind) {
    case CpuException::UnmappedRead:
    case CpuException::UnmappedWrite:
        text = std::string(r.name) + " unmapped address " + hex_address(f.address) + " (" +
               std::to_string(f.size) + " bytes) at PC " + hex_address(f.pc);
        break;
    case CpuException::UnmappedFetch:
        text = std::string(r.name) + " unmapped address " + hex_address(f.address) +
               " (a jump or return to it) at PC " + hex_address(f.pc);
        break;
    default: {
        text = "CPU exception " + std::to_string(r.number) + " (" + r.name + ") at PC " +
               hex_address(f.pc);
        const std::string more = detail(f);
        if (!more.empty())
            text += ": " + more;
        break;
    }
    }
    // The branch is taken to be the word just before pc.
    if (f.in_slot)
        text += " (in the delay slot of the branch at " + hex_address(f.pc - 4) + ")";
    return text;
}

// Number 0 never matches, since it would be ambiguous among the unmapped rows.
std::optional<CpuException> numbered_exception(int number) {
    for (const ExceptionRow &r : kExceptions)
        if (r.number == number && number != 0)
            return r.kind;
    return std::nullopt;
}

// The exception code goes into bits 2 to 6, and bit 31 marks a delay slot. A Syscall has code 8,
// giving 0x20, or 0x80000020 in a slot.
std::uint32_t cause_register(const FaultReport &f) {
    std::uint32_t cause = row(f.kind).code << 2;
    if (f.in_slot)
        cause |= 0x80000000u;
    return cause;
}

} // namespace zelvo
