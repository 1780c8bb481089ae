// An instruction word of the device's CPU: its fields, and what the one table of instructions
// (instructions.def) says of it: which instruction it is, its operands, whether it branches (the
// next word then runs in its delay slot), links or touches memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// The fields of an instruction word; where a field means something depends on the instruction.
struct Word {
    std::uint32_t raw;

    constexpr std::uint32_t opcode() const { return raw >> 26; }
    constexpr unsigned rs() const { return (raw >> 21) & 31; }
    constexpr unsigned rt() const { return (raw >> 16) & 31; }
    constexpr unsigned rd() const { return (raw >> 11) & 31; }
    constexpr unsigned sa() const { return (raw >> 6) & 31; }
    constexpr std::uint32_t funct() const { return raw & 63; }
    constexpr std::uint32_t imm() const { return raw & 0xFFFF; }
    constexpr std::int32_t simm() const { return static_cast<std::int16_t>(raw & 0xFFFF); }
    constexpr std::uint32_t target() const { return raw & 0x03FFFFFF; }
    constexpr std::uint32_t code() const { return (raw >> 6) & 0xFFFFF; }
    // The floating-point unit's names for the same fields.
    constexpr unsigned ft() const { return rt(); }
    constexpr unsigned fs() const { return rd(); }
    constexpr unsigned fd() const { return sa(); }
    // A compare's condition (c.cond.s) and the condition code it writes or a bc1 reads.
    constexpr unsigned condition() const { return raw & 15; }
    constexpr unsigned compare_cc() const { return (raw >> 8) & 7; }
    constexpr unsigned branch_cc() const { return (raw >> 18) & 7; }

    // Where a branch at `pc` goes when taken (the offset counts from its delay slot).
    constexpr std::uint32_t branch_target(std::uint32_t pc) const {
        return pc + 4 + (static_cast<std::uint32_t>(simm()) << 2);
    }
    // Where j or jal at `pc` goes: in the 256 MiB region of its delay slot.
    constexpr std::uint32_t jump_target(std::uint32_t pc) const {
        return ((pc + 4) & 0xF0000000u) | (target() << 2);
    }
};

// How an instruction's operands are written.
enum class Format : std::uint8_t {
    None,
    Code,        // syscall 0x10
    RdRsRt,      // addu rd, rs, rt
    RdRtRs,      // sllv rd, rt, rs
    RdRtSa,      // sll rd, rt, sa
    RsRt,        // mult rs, rt
    Rd,          // mfhi rd
    Rs,          // jr rs
    RdRs,        // jalr rd, rs; clz rd, rs
    RdRt,        // seb rd, rt
    RsBranch,    // bgez rs, target
    RsRtBranch,  // beq rs, rt, target
    RsImm,       // teqi rs, imm
    Jump,        // j target
    RtRsImm,     // addiu rt, rs, simm
    RtRsUimm,    // ori rt, rs, imm
    RtUimm,      // lui rt, imm
    Coprocessor, // the kernel's coprocessor 0
    RtFs,        // mfc1 rt, fs
    RtFc,        // cfc1 rt, fcr
    CcBranch,    // bc1t cc, target
    FdFsFt,      // add.s fd, fs, ft
    FdFs,        // sqrt.s fd, fs
    CcFsFt,      // c.lt.s cc, fs, ft
    Extract,     // ext rt, rs, pos, size
    Insert,      // ins rt, rs, pos, size
    RtMemory,    // lw rt, offset(base)
    FtMemory,    // lwc1 ft, offset(base)
    Prefetch,    // pref hint, offset(base)
    Vector,      // the vector unit's
};

// What an instruction is and does besides its operation (instructions.def says what each means).
namespace insn {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Slot = 1u << 0;
inline constexpr std::uint32_t Likely = 1u << 1;
inline constexpr std::uint32_t Links = 1u << 2;
inline constexpr std::uint32_t Load = 1u << 3;
inline constexpr std::uint32_t Store = 1u << 4;
inline constexpr std::uint32_t Pair = 1u << 5;
inline constexpr std::uint32_t Fpu = 1u << 6;
inline constexpr std::uint32_t Device = 1u << 7;
inline constexpr std::uint32_t Raises = 1u << 8;
inline constexpr std::uint32_t kWidthShift = 12; // bytes a load or store touches
inline constexpr std::uint32_t Load1 = Load | 1u << kWidthShift;
inline constexpr std::uint32_t Load2 = Load | 2u << kWidthShift;
inline constexpr std::uint32_t Load4 = Load | 4u << kWidthShift;
inline constexpr std::uint32_t Store1 = Store | 1u << kWidthShift;
inline constexpr std::uint32_t Store2 = Store | 2u << kWidthShift;
inline constexpr std::uint32_t Store4 = Store | 4u << kWidthShift;
} // namespace insn

enum class Op : std::uint8_t {
#define INSTRUCTION(name, mnemonic, match, mask, format, flags) name,
#include "handheld/cpu/instructions.def"
#undef INSTRUCTION
    Reserved, // no row matches
};

struct InstructionInfo {
    Op op;
    std::string_view mnemonic;
    std::uint32_t match;
    std::uint32_t mask;
    Format format;
    std::uint32_t flags;

    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
    bool is_memory() const { return has(insn::Load | insn::Store); }
    std::uint32_t width() const { return flags >> insn::kWidthShift; }
};

// Every row of the table, in its order.
std::span<const InstructionInfo> instruction_table();
// The row `word` is; a word no row matches is the reserved instruction's row.
const InstructionInfo &decode(std::uint32_t word);
// The instruction at `pc` as an assembler writes it: "addiu $sp, $sp, -32", "beq $a0, $zero,
// 0x08900010", ".word 0xEC000000 (reserved)".
std::string disassemble(std::uint32_t word, std::uint32_t pc);
// The names of the general registers ("$zero" ... "$ra").
std::string_view register_name(unsigned r);
// An address as disassembly and fault reports write it: "0x08900010".
std::string hex_address(std::uint32_t address);

// ---- what the debugger needs of a word

// Whether `word` is a branch or jump: the instruction after it runs in its delay slot.
bool has_delay_slot(std::uint32_t word);
// The register a branch-and-link writes (ra, or jalr's rd), as the delay slot sees it.
std::optional<int> link_register(std::uint32_t word);

} // namespace zelvo
