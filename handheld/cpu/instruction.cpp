#include "handheld/cpu/instruction.h"

namespace zelvo {

namespace {

constexpr MemoryOp kMemoryOps[] = {
    {0x20, 1, false}, {0x21, 2, false}, {0x22, 4, true},  {0x23, 4, false}, {0x24, 1, false},
    {0x25, 2, false}, {0x26, 4, true},  {0x28, 1, false}, {0x29, 2, false}, {0x2A, 4, true},
    {0x2B, 4, false}, {0x2E, 4, true},  {0x30, 4, false}, {0x31, 4, false}, {0x35, 8, false},
    {0x38, 4, false}, {0x39, 4, false}, {0x3D, 8, false},
};

constexpr int kReturnAddress = 31;

} // namespace

const MemoryOp *memory_op(std::uint32_t word) {
    for (const MemoryOp &op : kMemoryOps)
        if (op.opcode == word >> 26)
            return &op;
    return nullptr;
}

bool has_delay_slot(std::uint32_t word) {
    const std::uint32_t opcode = word >> 26;
    const std::uint32_t funct = word & 0x3F;
    const std::uint32_t rs = (word >> 21) & 0x1F;
    return (opcode == 0 && (funct == 0x08 || funct == 0x09)) || opcode == 1 ||
           (opcode >= 2 && opcode <= 7) || (opcode >= 0x14 && opcode <= 0x17) ||
           (opcode >= 0x10 && opcode <= 0x12 && rs == 8);
}

std::optional<int> link_register(std::uint32_t word) {
    const std::uint32_t opcode = word >> 26;
    const std::uint32_t rt = (word >> 16) & 0x1F;
    if (opcode == 3) // jal
        return kReturnAddress;
    if (opcode == 0 && (word & 0x3F) == 0x09) // jalr
        return static_cast<int>((word >> 11) & 0x1F);
    if (opcode == 1 && rt >= 0x10 && rt <= 0x13) // bltzal, bgezal and their likely forms
        return kReturnAddress;
    return std::nullopt;
}

} // namespace zelvo
