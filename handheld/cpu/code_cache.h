// Decoded code: blocks of pre-decoded operations, found by the address they start at, and dropped
// exactly when the bytes they were decoded from change.
//
// A block is straight-line code from its first instruction up to a branch and its delay slot, a
// page boundary, an instruction that always raises, or an address a probe or a stub must see
// first (those start blocks of their own, the probe or the stub call being their first
// operation). Its last operation is an exit that goes to the next block, through a link once the
// next block is known; dropping any block invalidates every link at once (a generation count).
// Dropped blocks are kept until the run loop frees them, as the one running may be among them.
#pragma once

#include "handheld/cpu/exceptions.h"
#include "handheld/cpu/guest_memory.h"
#include "handheld/cpu/instruction.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zelvo {

// What the threaded code runs: the table's instructions, then operations of its own.
enum class Handler : std::uint16_t {
#define INSTRUCTION(name, mnemonic, match, mask, format, flags) name,
#include "handheld/cpu/instructions.def"
#undef INSTRUCTION
    Reserved,
    Nop,          // an instruction with no effect, or one whose only result goes to $zero
    Probe,        // asks the debugger's probe before the block's first instruction
    Stub,         // calls the stub handler before the stub's first word runs
    ExitJump,     // on to a fixed address
    ExitBranch,   // on to the branch's target when taken, else past its delay slot
    ExitRegister, // on to the address a register jump read
    FetchFault,   // a delay slot on a page that is not mapped
    Count,
};

// One pre-decoded operation: its handler and its operands. Register fields hold indices into
// CpuState::gpr (a destination of $zero is CpuState::kSink) or CpuState::fpr.
struct DecodedOp {
    const void *handler;
    std::uint8_t d, s, t, a;
    std::uint32_t imm;
};

struct Block {
    std::uint32_t pc = 0;     // the first instruction, in the view the code runs through
    std::uint32_t end_pc = 0; // after the last instruction
    std::uint32_t count = 0;  // instructions
    std::uint32_t prefix = 0; // operations before the first instruction (probe, stub)
    std::uint32_t arena_begin = 0, arena_end = 0; // the bytes decoded
    bool ends_in_slot = false;                    // the last instruction is a branch's delay slot
    bool alive = true;
    Block *links[2] = {};
    std::uint64_t link_generation[2] = {};
    std::vector<DecodedOp> ops;

    // The instruction an operation belongs to.
    std::uint32_t index_of(const DecodedOp *op) const {
        return static_cast<std::uint32_t>(op - ops.data()) - prefix;
    }
    std::uint32_t pc_of(const DecodedOp *op) const { return pc + 4 * index_of(op); }
};

// What a block is decoded under.
struct BuildRules {
    const void *const *handlers = nullptr; // by Handler
    // Whether the instruction at the address (arena offset) must first ask the probe.
    std::function<bool(std::uint32_t pc, std::uint32_t offset)> probed;
    std::function<bool(std::uint32_t pc)> in_stubs;
    bool single = false; // one instruction (with its delay slot), as a step runs it
};

// A block, or why there is none at that address.
struct BuiltBlock {
    std::unique_ptr<Block> block;
    FaultReport fault; // when there is no block
};

class CodeCache {
  public:
    // Told when an arena page starts or stops holding decoded code.
    using PageChange = std::function<void(std::uint32_t page)>;

    CodeCache(GuestMemory &memory, PageChange on_page_change);

    // The cached block starting at `pc`, or nullptr.
    Block *find(std::uint32_t pc) {
        FastEntry &entry = fast_[(pc >> 2) & (kFastEntries - 1)];
        if (entry.pc == pc && entry.block != nullptr)
            return entry.block;
        return find_slow(pc);
    }
    // Decodes the block at `pc` (not cached).
    BuiltBlock build(std::uint32_t pc, const BuildRules &rules) const;
    // Caches a block: its pages hold decoded code from now on.
    Block *insert(std::unique_ptr<Block> block);

    // Drops every block decoded from [offset, offset + size) of the arena; whether any was.
    bool drop(std::uint32_t offset, std::uint32_t size);
    void drop_all();
    // Frees the blocks dropped so far: only where none of them can be running.
    void free_dropped() { dropped_.clear(); }

    bool holds_code(std::uint32_t page) const { return pages_.contains(page); }
    // Changes whenever a block is dropped: links made before are stale.
    std::uint64_t generation() const { return generation_; }

  private:
    static constexpr std::size_t kFastEntries = 4096;
    static constexpr std::uint32_t kMaxInstructions = 256;
    struct FastEntry {
        std::uint32_t pc = 0;
        Block *block = nullptr;
    };
    struct CodePage {
        std::vector<Block *> blocks;
        std::bitset<kPageSize / 4> words; // which words some block was decoded from
    };

    Block *find_slow(std::uint32_t pc);
    void retire(Block *block);
    void mark(CodePage &page, std::uint32_t page_number);

    GuestMemory &memory_;
    PageChange on_page_change_;
    std::unordered_map<std::uint32_t, std::unique_ptr<Block>> blocks_;
    std::array<FastEntry, kFastEntries> fast_{};
    std::unordered_map<std::uint32_t, CodePage> pages_; // by arena page
    std::vector<std::unique_ptr<Block>> dropped_;
    std::uint64_t generation_ = 1;
};

} // namespace zelvo
