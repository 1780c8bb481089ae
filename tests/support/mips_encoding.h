// Just enough of the MIPS32 encoding to write test programs and the reference CPU's own scratch
// code: each function gives one instruction word.
#pragma once

#include <cstdint>

namespace zelvo::mips {

constexpr std::uint32_t kNop = 0;
constexpr std::uint32_t kSyscall = 0x0000000C;
constexpr std::uint32_t kBreak = 0x0000000D;
constexpr std::uint32_t kReserved = 0xEC000000; // major opcode 0x3B: reserved
constexpr int kReturnRegister = 31;

constexpr std::uint32_t immediate(std::uint32_t opcode, int rt, int rs, std::int32_t imm) {
    return opcode << 26 | static_cast<std::uint32_t>(rs) << 21 |
           static_cast<std::uint32_t>(rt) << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
// A SPECIAL (major opcode 0) instruction by its fields.
constexpr std::uint32_t special(unsigned rs, unsigned rt, unsigned rd, unsigned sa,
                                std::uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// seb, seh, wsbh, wsbw, bitrev: SPECIAL3's byte shuffles by their sa field.
constexpr std::uint32_t bshfl(unsigned rt, unsigned rd, unsigned op) {
    return 0x7C000020u | rt << 16 | rd << 11 | op << 6;
}

constexpr std::uint32_t lui(int rt, std::uint32_t imm) {
    return immediate(0x0F, rt, 0, static_cast<std::int32_t>(imm));
}
constexpr std::uint32_t ori(int rt, int rs, std::uint32_t imm) {
    return immediate(0x0D, rt, rs, static_cast<std::int32_t>(imm));
}
constexpr std::uint32_t addiu(int rt, int rs, std::int32_t imm) {
    return immediate(0x09, rt, rs, imm);
}
constexpr std::uint32_t lw(int rt, std::int32_t offset, int base) {
    return immediate(0x23, rt, base, offset);
}
constexpr std::uint32_t sw(int rt, std::int32_t offset, int base) {
    return immediate(0x2B, rt, base, offset);
}
constexpr std::uint32_t ll(int rt, std::int32_t offset, int base) {
    return immediate(0x30, rt, base, offset);
}
constexpr std::uint32_t sc(int rt, std::int32_t offset, int base) {
    return immediate(0x38, rt, base, offset);
}
constexpr std::uint32_t bne(int rs, int rt, std::int32_t words) {
    return immediate(0x05, rt, rs, words);
}
constexpr std::uint32_t jr(int rs) {
    return special(static_cast<unsigned>(rs), 0, 0, 0, 0x08);
}
constexpr std::uint32_t jalr(int rs) {
    return special(static_cast<unsigned>(rs), 0, kReturnRegister, 0, 0x09);
}
constexpr std::uint32_t jal(std::uint32_t target) {
    return 0x0C000000u | ((target >> 2) & 0x03FFFFFF);
}
constexpr std::uint32_t addu(int rd, int rs, int rt) {
    return special(static_cast<unsigned>(rs), static_cast<unsigned>(rt), static_cast<unsigned>(rd),
                   0, 0x21);
}

// The floating-point unit's moves: rt the general register, fs the FPU's (or its control
// register).
constexpr std::uint32_t mfc1(int rt, int fs) {
    return 0x44000000u | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(fs) << 11;
}
constexpr std::uint32_t cfc1(int rt, int fs) {
    return 0x44400000u | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(fs) << 11;
}
constexpr std::uint32_t mtc1(int rt, int fs) {
    return 0x44800000u | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(fs) << 11;
}
constexpr std::uint32_t ctc1(int rt, int fs) {
    return 0x44C00000u | static_cast<std::uint32_t>(rt) << 16 |
           static_cast<std::uint32_t>(fs) << 11;
}

} // namespace zelvo::mips
