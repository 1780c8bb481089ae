// What the handheld needs to know of a MIPS instruction word: whether it branches (the next word
// then runs in its delay slot), which register a branch links, and which memory it touches.
#pragma once

#include <cstdint>
#include <optional>

namespace zelvo {

// A load or store: its opcode, its width in bytes, and whether it may be unaligned.
struct MemoryOp {
    std::uint32_t opcode;
    std::uint32_t width;
    bool may_be_unaligned; // lwl, lwr, swl, swr: they touch the aligned word around the address
};

// The load or store `word` is, or nullptr.
const MemoryOp *memory_op(std::uint32_t word);
// Stores (sb to sdc1, sc included) write; every other memory operation reads.
constexpr bool is_store(const MemoryOp &op) {
    return (op.opcode & 0x08) != 0;
}

// Whether `word` is a branch or jump: the instruction after it runs in its delay slot.
bool has_delay_slot(std::uint32_t word);
// The register a branch-and-link writes (ra, or jalr's rd), as the delay slot sees it.
std::optional<int> link_register(std::uint32_t word);

} // namespace zelvo
