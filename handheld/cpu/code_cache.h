// Decoded code: blocks of pre-decoded operations, found by the address they start at, and dropped
// when the bytes they were decoded from change.
//
// A block is straight-line code from its first instruction up to a branch and its delay slot, a
// page boundary, an instruction that always raises, or an address a probe or a stub must see
// first (those start blocks of their own, the probe or the stub call being their first
// operation). Its last operation is an exit that goes to the next block, through a link once the
// next block is known; dropping any block invalidates every link at once (a generation count).
//
// The cache has a fixed budget of host memory, whatever the module does: blocks live in one
// buffer of that size, each taking the bytes its operations need. When the buffer is full, every
// block is dropped and the buffer is used again from its start (a flush), as a dynamic compiler
// does with its code buffer; decoding goes on. Only a flush reuses a block's bytes, and a flush
// happens only as a block is cached, between blocks: a dropped block stays readable until then,
// so the block running when its own code is written can finish.
//
// A write into decoded code drops every block of the page it lands in (in every view), not only
// those decoded from the bytes written: the cost is that of the blocks dropped plus the bytes
// looked at, never a rebuild of what is left. A page tells which of its words some block was
// decoded from; writes elsewhere in it (data beside code) drop nothing.
#pragma once

#include "handheld/cpu/exceptions.h"
#include "handheld/cpu/guest_memory.h"
#include "handheld/cpu/instruction.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zelvo {

// The cache's budget of host memory: 32 MB natively unless the build chooses otherwise
// (ZELVO_CODE_CACHE_MB; the page's build takes less).
#ifndef ZELVO_CODE_CACHE_MB
#define ZELVO_CODE_CACHE_MB 32
#endif
inline constexpr std::size_t kCodeCacheBudget = std::size_t{ZELVO_CODE_CACHE_MB} << 20;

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
    Return,       // after one operation run alone for compiled code: back to it
    Count,
};

// One pre-decoded operation: its handler and its operands. Register fields hold indices into
// CpuState::gpr (a destination of $zero is CpuState::kSink) or CpuState::fpr.
struct DecodedOp {
    const void *handler;
    std::uint8_t d, s, t, a;
    std::uint32_t imm;
};

// A block's header; its operations follow it in memory.
struct Block {
    std::uint32_t pc = 0;     // the first instruction, in the view the code runs through
    std::uint32_t end_pc = 0; // after the last instruction
    std::uint32_t count = 0;  // instructions
    std::uint32_t prefix = 0; // operations before the first instruction (probe, stub)
    std::uint32_t size = 0;   // operations
    std::uint32_t arena_begin = 0, arena_end = 0; // the bytes decoded
    bool ends_in_slot = false;                    // the last instruction is a branch's delay slot
    bool alive = true;
    std::uint16_t runs = 0;       // times the run loop ran it uncompiled (a compiler's measure)
    const void *native = nullptr; // its host code, once a compiler beside the interpreter made it
    Block *links[2] = {};
    std::uint64_t link_generation[2] = {};
    // The cache's own bookkeeping: the next block of the same hash bucket, and the blocks before
    // and after this one in each page's list (a block lies on at most two pages: its delay slot
    // may be the next page's first word).
    Block *hash_next = nullptr;
    Block *page_prev[2] = {}, *page_next[2] = {};

    DecodedOp *ops() { return reinterpret_cast<DecodedOp *>(this + 1); }
    const DecodedOp *ops() const { return reinterpret_cast<const DecodedOp *>(this + 1); }
    // The instruction an operation belongs to.
    std::uint32_t index_of(const DecodedOp *op) const {
        return static_cast<std::uint32_t>(op - ops()) - prefix;
    }
    std::uint32_t pc_of(const DecodedOp *op) const { return pc + 4 * index_of(op); }
    std::uint32_t first_page() const { return arena_begin >> kPageBits; }
    std::uint32_t last_page() const { return (arena_end - 1) >> kPageBits; }
};
static_assert(sizeof(Block) % alignof(DecodedOp) == 0, "operations follow the header aligned");

// What a block is decoded under.
struct BuildRules {
    const void *const *handlers = nullptr; // by Handler
    // Whether the instruction at the address (arena offset) must first ask the probe.
    std::function<bool(std::uint32_t pc, std::uint32_t offset)> probed;
    std::function<bool(std::uint32_t pc)> in_stubs;
    bool single = false;   // one instruction (with its delay slot), as a step runs it
    bool unprobed = false; // no probe asked, even where `probed` says so
};

// A block decoded and not yet placed: its header and operations.
struct BlockDraft {
    Block header;
    std::vector<DecodedOp> ops;
    FaultReport fault; // why there is no block, when `ops` is empty
};

class CodeCache {
  public:
    // Told when an arena page starts or stops holding decoded code.
    using PageChange = std::function<void(std::uint32_t page)>;

    CodeCache(GuestMemory &memory, PageChange on_page_change,
              std::size_t budget = kCodeCacheBudget);
    CodeCache(const CodeCache &) = delete;
    CodeCache &operator=(const CodeCache &) = delete;

    // The cached block starting at `pc`, or nullptr.
    Block *find(std::uint32_t pc) {
        FastEntry &entry = fast_[(pc >> 2) & (kFastEntries - 1)];
        if (entry.pc == pc && entry.block != nullptr)
            return entry.block;
        return find_slow(pc);
    }
    // Decodes the block at `pc` into `draft` (not cached); false when there is none (the draft's
    // fault says why).
    bool build(std::uint32_t pc, const BuildRules &rules, BlockDraft &draft) const;
    // Caches a block: its pages hold decoded code from now on. When the budget has no room left,
    // every block is dropped first and their bytes used again (flushes() counts it).
    Block *insert(const BlockDraft &draft);
    // A block for one run only, never cached; it lasts until the next one.
    Block *temporary(const BlockDraft &draft);

    // Drops every block of each page that [offset, offset + size) of the arena changes decoded
    // code in; whether any was.
    bool drop(std::uint32_t offset, std::uint32_t size);
    void drop_all();

    bool holds_code(std::uint32_t page) const { return pages_[page].head != nullptr; }
    // Changes whenever a block is dropped: links made before are stale.
    std::uint64_t generation() const { return generation_; }
    // How often the budget was full and the cache began afresh: blocks from before are gone.
    std::uint64_t flushes() const { return flushes_; }
    std::size_t budget() const { return budget_; }
    // Bytes of the budget taken by blocks since the last flush, dropped ones included; at most.
    std::size_t used() const { return used_; }
    std::size_t peak() const { return peak_; }
    // Blocks cached since the start.
    std::uint64_t blocks() const { return blocks_cached_; }

  private:
    static constexpr std::size_t kFastEntries = 4096;
    static constexpr std::size_t kBuckets = std::size_t{1} << 16;
    static constexpr std::uint32_t kMaxInstructions = 256;
    struct FastEntry {
        std::uint32_t pc = 0;
        Block *block = nullptr;
    };
    // An arena page's blocks: all zero when it holds none (the table is zero memory at first).
    struct CodePage {
        Block *head;
        // Which words a block was decoded from (or was, until the page is dropped whole).
        std::array<std::uint64_t, kPageSize / 4 / 64> words;
        bool listed; // in code_pages_
    };

    // The views of one word (the kernel's windows set the top bits) in buckets of their own.
    static std::size_t bucket_of(std::uint32_t pc) {
        return ((pc >> 2) ^ (pc >> 27)) & (kBuckets - 1);
    }
    static std::size_t bytes_for(std::size_t ops) {
        return sizeof(Block) + ops * sizeof(DecodedOp);
    }
    Block *find_slow(std::uint32_t pc);
    Block *place(void *at, const BlockDraft &draft);
    void link_page(Block *block, int which, std::uint32_t page);
    void unlink_page(Block *block, int which, std::uint32_t page);
    // Drops every block of the page; the page holds no code afterwards.
    void drop_page(std::uint32_t page);
    void retire(Block *block);
    void flush();

    GuestMemory &memory_;
    PageChange on_page_change_;
    std::size_t budget_;
    HostBuffer blocks_; // the budget: blocks one after another, from the start after a flush
    std::size_t used_ = 0, peak_ = 0;
    std::uint64_t blocks_cached_ = 0;
    HostBuffer buckets_; // Block *[kBuckets]: chains through Block::hash_next
    HostBuffer pages_bytes_;
    CodePage *pages_;                       // by arena page
    std::vector<std::uint32_t> code_pages_; // pages that held code since the last flush
    std::array<FastEntry, kFastEntries> fast_{};
    std::vector<std::byte> temporary_;
    std::uint64_t generation_ = 1;
    std::uint64_t flushes_ = 0;
};

} // namespace zelvo
