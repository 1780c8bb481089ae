/*
 * Decodes and disassembles instruction words from one table generated from instructions.def.
 * decode buckets the rows by major opcode and returns the first row in the bucket whose masked
 * bits match. disassemble, has_delay_slot and link_register all work from the row decode returns.
 * The bucket index is built once, on first use, and shared by every caller. disassemble formats
 * the operands by the row's Format, using Word's field accessors and the instruction's pc for
 * branch and jump targets.
 */
#include "handheld/cpu/instruction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <vector>

namespace zelvo {

namespace {

using namespace insn;

// The same INSTRUCTION macro builds the Op enum in instruction.h, so both list the instructions in
// the order of instructions.def.
constexpr InstructionInfo kTable[] = {
#define INSTRUCTION(name, mnemonic, match, mask, format, flags)                                    \
    {Op::name, mnemonic, match, mask, Format::format, flags},
#include "handheld/cpu/instructions.def"
#undef INSTRUCTION
};

// decode returns this row only when no row matches; its zero mask and match are never tested
// against a word.
constexpr InstructionInfo kReserved{Op::Reserved, "reserved", 0, 0, Format::None, Raises};

// The rows of each major opcode, most specific mask first.
struct Decoder {
    // Indexed by the top six bits of a row's match; decode looks only at the bucket of the word's
    // top six bits.
    std::array<std::vector<const InstructionInfo *>, 64> by_opcode;

    // A row whose mask has more bits set is tried first, and stable_sort keeps table order among
    // equal counts. A row fixing opcode and funct (12 mask bits) thus comes before one fixing only
    // the opcode (6 bits), so the narrower encoding wins.
    Decoder() {
        for (const InstructionInfo &row : kTable)
            by_opcode[row.match >> 26].push_back(&row);
        for (auto &rows : by_opcode)
            std::stable_sort(rows.begin(), rows.end(), [](auto *a, auto *b) {
                return std::popcount(a->mask) > std::popcount(b->mask);
            });
    }
};

// A function-local static: the language builds it once, thread-safely, on the first call.
const Decoder &decoder() {
    static const Decoder instance;
    return instance;
}

constexpr std::string_view kRegisterNames[32] = {
    "$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2",
    "$t3",   "$t4", "$t5", "$t6", "$t7", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5",
    "$s6",   "$s7", "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra"};

// c.cond.s by its condition field.
constexpr std::string_view kConditions[16] = {"f",   "un",  "eq", "ueq",  "olt", "ult",
                                              "ole", "ule", "sf", "ngle", "seq", "ngl",
                                              "lt",  "nge", "le", "ngt"};

// Hex without padding, for immediates and codes: 0xFF prints as "0xFF", unlike hex_address's eight
// digits.
std::string unsigned_number(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string fpr(unsigned r) {
    return "$f" + std::to_string(r);
}

// An empty result makes disassemble print the mnemonic alone.
std::string operands(const InstructionInfo &info, Word w, std::uint32_t pc) {
    using enum Format;
    const auto r = [](unsigned n) { return std::string(kRegisterNames[n]); };
    // Built for every format, though only the memory formats use it; simm -32 with rs 29 reads
    // "-32($sp)".
    const std::string memory = std::to_string(w.simm()) + "(" + r(w.rs()) + ")";
    switch (info.format) {
    case None:
    case Coprocessor:
    case Vector:
        return "";
    case Code:
        // A zero code prints nothing, so a plain "syscall" stands alone.
        return w.code() ? unsigned_number(w.code()) : "";
    case RdRsRt:
        return r(w.rd()) + ", " + r(w.rs()) + ", " + r(w.rt());
    case RdRtRs:
        return r(w.rd()) + ", " + r(w.rt()) + ", " + r(w.rs());
    case RdRtSa:
        return r(w.rd()) + ", " + r(w.rt()) + ", " + std::to_string(w.sa());
    case RsRt:
        return r(w.rs()) + ", " + r(w.rt());
    case Rd:
        return r(w.rd());
    case Rs:
        return r(w.rs());
    case RdRs:
        return r(w.rd()) + ", " + r(w.rs());
    case RdRt:
        return r(w.rd()) + ", " + r(w.rt());
    case RsBranch:
        return r(w.rs()) + ", " + hex_address(w.branch_target(pc));
    case RsRtBranch:
        return r(w.rs()) + ", " + r(w.rt()) + ", " + hex_address(w.branch_target(pc));
    case RsImm:
        return r(w.rs()) + ", " + std::to_string(w.simm());
    case Jump:
        return hex_address(w.jump_target(pc));
    case RtRsImm:
        return r(w.rt()) + ", " + r(w.rs()) + ", " + std::to_string(w.simm());
    case RtRsUimm:
        return r(w.rt()) + ", " + r(w.rs()) + ", " + unsigned_number(w.imm());
    case RtUimm:
        return r(w.rt()) + ", " + unsigned_number(w.imm());
    case RtFs:
        return r(w.rt()) + ", " + fpr(w.fs());
    case RtFc:
        return r(w.rt()) + ", $" + std::to_string(w.fs());
    case CcBranch:
        // Condition code 0 is left implicit: bc1t with cc 0 prints only the target.
        return (w.branch_cc() ? "$fcc" + std::to_string(w.branch_cc()) + ", " : "") +
               hex_address(w.branch_target(pc));
    case FdFsFt:
        return fpr(w.fd()) + ", " + fpr(w.fs()) + ", " + fpr(w.ft());
    case FdFs:
        return fpr(w.fd()) + ", " + fpr(w.fs());
    case CcFsFt:
        return (w.compare_cc() ? "$fcc" + std::to_string(w.compare_cc()) + ", " : "") +
               fpr(w.fs()) + ", " + fpr(w.ft());
    case Extract:
        // The rd field holds size minus one: rd 7 prints a size of 8.
        return r(w.rt()) + ", " + r(w.rs()) + ", " + std::to_string(w.sa()) + ", " +
               std::to_string(w.rd() + 1);
    case Insert:
        return r(w.rt()) + ", " + r(w.rs()) + ", " + std::to_string(w.sa()) + ", " +
               std::to_string(static_cast<int>(w.rd()) - static_cast<int>(w.sa()) + 1);
    case RtMemory:
        return r(w.rt()) + ", " + memory;
    case FtMemory:
        return fpr(w.ft()) + ", " + memory;
    case Prefetch:
        return std::to_string(w.rt()) + ", " + memory;
    }
    return "";
}

} // namespace

std::span<const InstructionInfo> instruction_table() {
    return kTable;
}

const InstructionInfo &decode(std::uint32_t word) {
    for (const InstructionInfo *row : decoder().by_opcode[word >> 26])
        if ((word & row->mask) == row->match)
            return *row;
    return kReserved;
}

std::string disassemble(std::uint32_t word, std::uint32_t pc) {
    const InstructionInfo &info = decode(word);
    // Checked before the nop test, so a zero word prints as nop only when some row matches it.
    if (info.op == Op::Reserved)
        return ".word " + hex_address(word) + " (reserved)";
    if (word == 0)
        return "nop";
    std::string mnemonic(info.mnemonic);
    if (info.op == Op::CondS)
        mnemonic = "c." + std::string(kConditions[Word{word}.condition()]) + ".s";
    if (info.format == Format::Vector)
        return mnemonic + " (vector unit, " + hex_address(word) + ")";
    const std::string args = operands(info, Word{word}, pc);
    return args.empty() ? mnemonic : mnemonic + " " + args;
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

std::string_view register_name(unsigned r) {
    // Masked, so any unsigned value selects one of the 32 names.
    return kRegisterNames[r & 31];
}

bool has_delay_slot(std::uint32_t word) {
    return decode(word).has(Slot);
}

std::optional<int> link_register(std::uint32_t word) {
    const InstructionInfo &info = decode(word);
    if (!info.has(Links))
        return std::nullopt;
    // jalr names its link register in rd; every other linking instruction writes $ra, register 31.
    return info.op == Op::Jalr ? static_cast<int>(Word{word}.rd()) : 31;
}

} // namespace zelvo
