/*
 * Turns guest instruction words into blocks of pre-decoded operations and keeps them in one
 * fixed-size byte buffer. `build` reads words from the guest arena, decodes each through `decode`
 * and `decode_op`, and stops at a branch with its delay slot or at another block end, leaving a
 * draft. `insert` copies the draft into the buffer and links the block into a hash chain, the fast
 * table and each arena page's block list, marking the page words it came from. `drop` compares
 * written bytes with those marks and retires every block of a touched page, bumping the generation
 * so links go stale. `flush` resets all of it when the buffer has no room, and `on_page_change_`
 * hears whenever a page gains its first block or loses its last.
 */
#include "handheld/cpu/code_cache.h"

#include "handheld/cpu/cpu_state.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zelvo {

namespace {

// A result aimed at register 0 goes to this slot, so a handler can store without checking for
// $zero.
constexpr std::uint8_t kSink = CpuState::kSink;

std::uint8_t destination(unsigned r) {
    return r == 0 ? kSink : static_cast<std::uint8_t>(r);
}

// Source operands read register 0 as it is; only destinations are remapped.
std::uint8_t reg(unsigned r) {
    return static_cast<std::uint8_t>(r);
}

// The operation an instruction word at `pc` decodes to.
DecodedOp decode_op(std::uint32_t word, std::uint32_t pc, const InstructionInfo &info,
                    const void *const *handlers) {
    const Word w{word};
    // Handler starts with one name per entry of instructions.def, so this cast picks the
    // instruction's own handler unless a case below replaces it.
    Handler handler = static_cast<Handler>(info.op);
    DecodedOp op{nullptr, 0, 0, 0, 0, 0};
    // The return address skips the delay slot: a call at 0x08800100 links 0x08800108.
    const std::uint32_t link = pc + 8;
    switch (info.format) {
    case Format::RdRsRt:
    case Format::RdRtRs:
        op.d = destination(w.rd());
        op.s = reg(w.rs());
        op.t = reg(w.rt());
        break;
    case Format::RdRtSa:
        op.d = destination(w.rd());
        op.t = reg(w.rt());
        op.a = static_cast<std::uint8_t>(w.sa());
        // An all-zero word in this format is the usual nop and runs as Nop.
        if (word == 0)
            handler = Handler::Nop;
        break;
    case Format::RsRt:
    case Format::RsRtBranch:
    case Format::RsBranch:
    case Format::RsImm:
        op.s = reg(w.rs());
        op.t = reg(w.rt());
        // Linking branches carry the return address in imm; their targets come from the word again
        // in `branch_exit`.
        op.imm = info.has(insn::Links) ? link : static_cast<std::uint32_t>(w.simm());
        break;
    case Format::Rd:
        op.d = destination(w.rd());
        break;
    case Format::Rs:
        op.s = reg(w.rs());
        break;
    case Format::RdRs:
        op.d = destination(w.rd());
        op.s = reg(w.rs());
        op.imm = link; // jalr
        break;
    case Format::RdRt:
        op.d = destination(w.rd());
        op.t = reg(w.rt());
        break;
    case Format::Jump:
        op.imm = link;
        // A plain jump does nothing until its exit, which carries the target; a jal keeps its
        // handler to write the link register.
        if (info.op == Op::J)
            handler = Handler::Nop;
        break;
    case Format::RtRsImm:
        op.d = destination(w.rt());
        op.s = reg(w.rs());
        op.imm = static_cast<std::uint32_t>(w.simm());
        break;
    case Format::RtRsUimm:
        op.d = destination(w.rt());
        op.s = reg(w.rs());
        op.imm = w.imm();
        break;
    case Format::RtUimm:
        op.d = destination(w.rt());
        // The immediate is stored already shifted: 0x1234 becomes 0x12340000.
        op.imm = w.imm() << 16;
        break;
    case Format::RtFs:
        // mfc1 rt, fs: d = rt, s = fs; mtc1 rt, fs: t = rt, d = fs.
        if (info.op == Op::Mfc1) {
            op.d = destination(w.rt());
            op.s = reg(w.fs());
        } else {
            op.t = reg(w.rt());
            op.d = reg(w.fs());
        }
        break;
    case Format::RtFc:
        op.d = destination(w.rt());
        op.t = reg(w.rt());
        // rt is both destination and source here; `a` holds the control register number taken from
        // the fs field.
        op.a = static_cast<std::uint8_t>(w.fs());
        break;
    case Format::CcBranch:
        op.a = static_cast<std::uint8_t>(w.branch_cc());
        break;
    case Format::FdFsFt:
    case Format::FdFs:
        op.d = reg(w.fd());
        op.s = reg(w.fs());
        op.t = reg(w.ft());
        break;
    case Format::CcFsFt:
        op.s = reg(w.fs());
        op.t = reg(w.ft());
        // The condition sits in the low four bits and the condition code above: condition 2 with
        // code 1 gives 0x12.
        op.a = static_cast<std::uint8_t>(w.condition() | w.compare_cc() << 4);
        break;
    case Format::Extract: {
        // Size is the rd field plus one: pos 4 and rd 7 give a 0xFF mask. Size 32 is special-cased
        // because shifting by 32 is undefined; a field that runs past bit 31 becomes Reserved.
        const unsigned pos = w.sa(), size = w.rd() + 1;
        op.d = destination(w.rt());
        op.s = reg(w.rs());
        op.a = static_cast<std::uint8_t>(pos);
        op.imm = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
        if (pos + size > 32)
            handler = Handler::Reserved;
        break;
    }
    case Format::Insert: {
        const unsigned pos = w.sa(), msb = w.rd();
        op.d = destination(w.rt());
        op.t = reg(w.rt());
        op.s = reg(w.rs());
        op.a = static_cast<std::uint8_t>(pos);
        // pos 8 and msb 15 give size 8 and mask 0xFF00. When msb < pos the size wraps, the mask
        // becomes all ones, and the handler becomes Reserved.
        const unsigned size = msb - pos + 1;
        op.imm = (size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1) << pos;
        if (msb < pos)
            handler = Handler::Reserved;
        break;
    }
    case Format::RtMemory:
    case Format::FtMemory:
        // A floating-point load targets fpr, where index 0 is an ordinary register, so it is not
        // sent to the sink.
        op.d = info.format == Format::FtMemory ? reg(w.ft()) : destination(w.rt());
        op.t = reg(w.rt());
        op.s = reg(w.rs());
        op.imm = static_cast<std::uint32_t>(w.simm());
        // `a` is 1 for lwl and swl, telling the shared handler which half of the unaligned pair it
        // runs.
        op.a = info.op == Op::Lwl || info.op == Op::Swl; // the left of a pair
        break;
    case Format::Prefetch:
    case Format::None:
        // Instructions with no operands that cannot raise become Nop.
        if (!info.has(insn::Raises))
            handler = Handler::Nop;
        break;
    case Format::Code:
    case Format::Coprocessor:
    case Format::Vector:
        break;
    }
    op.handler = handlers[static_cast<std::size_t>(handler)];
    return op;
}

// An operation with no registers: only its handler and imm.
DecodedOp special(Handler handler, std::uint32_t imm, const void *const *handlers) {
    return DecodedOp{handlers[static_cast<std::size_t>(handler)], 0, 0, 0, 0, imm};
}

// The exit after a branch at `pc` and its delay slot.
DecodedOp branch_exit(const InstructionInfo &info, std::uint32_t word, std::uint32_t pc,
                      const void *const *handlers) {
    // Register jumps learn their target at run time; j and jal have one fixed by the word and pc;
    // every other branch exits through its conditional target.
    switch (info.op) {
    case Op::Jr:
    case Op::Jalr:
        return special(Handler::ExitRegister, 0, handlers);
    case Op::J:
    case Op::Jal:
        return special(Handler::ExitJump, Word{word}.jump_target(pc), handlers);
    default:
        return special(Handler::ExitBranch, Word{word}.branch_target(pc), handlers);
    }
}

std::uint32_t read_word(GuestMemory &memory, std::uint32_t offset) {
    std::uint32_t word;
    // memcpy reads the word without depending on the host buffer's alignment.
    std::memcpy(&word, memory.arena() + offset, 4);
    return word;
}

} // namespace

CodeCache::CodeCache(GuestMemory &memory, PageChange on_page_change, std::size_t budget)
    : memory_(memory), on_page_change_(std::move(on_page_change)), budget_(budget), blocks_(budget),
      buckets_(kBuckets * sizeof(Block *)),
      pages_bytes_(GuestMemory::kArenaPages * sizeof(CodePage)),
      pages_(reinterpret_cast<CodePage *>(pages_bytes_.data())) {
    // After a flush, a block with every instruction plus a few extra operations (probe, stub,
    // exit) must fit, or insert could never place it.
    if (budget_ < bytes_for(kMaxInstructions + 4))
        throw std::invalid_argument("a code cache must hold a block of the longest kind");
}

// The draft is reset first so a reused draft carries nothing from an earlier build.
bool CodeCache::build(std::uint32_t pc, const BuildRules &rules, BlockDraft &draft) const {
    draft.header = Block{};
    draft.ops.clear();
    const std::optional<std::uint32_t> first = memory_.arena_offset(pc);
    if ((pc & 3) != 0 || !first) {
        FaultReport &f = draft.fault;
        f = FaultReport{};
        // A misaligned pc, or one at or above 0x80000000, is an address error; any other pc that
        // maps to no arena byte is an unmapped fetch.
        const bool address_error = (pc & 3) != 0 || pc >= 0x80000000u;
        f.kind = address_error ? CpuException::AddressLoad : CpuException::UnmappedFetch;
        f.pc = pc;
        f.address = pc;
        f.size = 4;
        f.fetch = true;
        return false;
    }
    Block &b = draft.header;
    std::vector<DecodedOp> &ops = draft.ops;
    b.pc = pc;
    b.arena_begin = *first;
    const void *const *handlers = rules.handlers;
    // `unprobed` overrides everything, and an empty `probed` function counts as no probe.
    const auto probed = [&rules](std::uint32_t at, std::uint32_t offset) {
        return !rules.unprobed && rules.probed && rules.probed(at, offset);
    };
    if (probed(pc, *first))
        ops.push_back(special(Handler::Probe, pc, handlers));
    if (rules.in_stubs && rules.in_stubs(pc))
        ops.push_back(special(Handler::Stub, pc, handlers));
    // `index_of` subtracts this count so that `pc_of` maps operations back to instruction
    // addresses.
    b.prefix = static_cast<std::uint32_t>(ops.size());

    std::uint32_t address = pc;
    std::uint32_t offset = *first;
    for (;;) {
        const std::uint32_t word = read_word(memory_, offset);
        const InstructionInfo &info = decode(word);
        ops.push_back(decode_op(word, address, info, handlers));
        ++b.count;
        b.arena_end = offset + 4;
        // A branch always ends the block, with its slot decoded here rather than as a block of its
        // own.
        if (info.has(insn::Slot)) {
            const std::uint32_t slot = address + 4;
            const std::optional<std::uint32_t> slot_offset = memory_.arena_offset(slot);
            // An unmapped slot leaves arena_end at the branch, so only the branch's page is marked
            // as code.
            if (!slot_offset) {
                ops.push_back(special(Handler::FetchFault, slot, handlers));
            } else {
                const std::uint32_t slot_word = read_word(memory_, *slot_offset);
                const InstructionInfo &slot_info = decode(slot_word);
                // A branch in a delay slot is a reserved instruction, as the reference has it. A
                // nop there is counted and not run: nothing can follow its branch but the exit
                // (a likely branch keeps it, as it skips its slot by place).
                if (slot_info.has(insn::Slot))
                    ops.push_back(special(Handler::Reserved, 0, handlers));
                else if (slot_word != 0 || info.has(insn::Likely))
                    ops.push_back(decode_op(slot_word, slot, slot_info, handlers));
                b.arena_end = *slot_offset + 4;
            }
            ++b.count;
            b.ends_in_slot = true;
            ops.push_back(branch_exit(info, word, address, handlers));
            // end_pc lies past the slot even when the slot was not fetched.
            b.end_pc = slot + 4;
            break;
        }
        address += 4;
        offset += 4;
        // address has already moved past this instruction, so a zero page offset means the next
        // word starts a new page; a block therefore crosses a page only through a delay slot. A
        // next address that needs a probe or stub ends the block so that it starts a block of its
        // own.
        if (info.has(insn::Raises) || rules.single || (address & kPageMask) == 0 ||
            b.count >= kMaxInstructions || probed(address, offset) ||
            (rules.in_stubs && rules.in_stubs(address))) {
            ops.push_back(special(Handler::ExitJump, address, handlers));
            b.end_pc = address;
            break;
        }
    }
    // size counts the prefix and the exit as well as the instructions.
    b.size = static_cast<std::uint32_t>(ops.size());
    return true;
}

Block *CodeCache::place(void *at, const BlockDraft &draft) {
    // The header is copied by placement new and the operations are copied raw right after it; the
    // static_assert keeps them aligned.
    Block *b = new (at) Block(draft.header);
    std::memcpy(b->ops(), draft.ops.data(), draft.ops.size() * sizeof(DecodedOp));
    return b;
}

Block *CodeCache::temporary(const BlockDraft &draft) {
    // The buffer only grows and is reused, and growing may move it, so a pointer to the previous
    // temporary block is no longer valid.
    temporary_.resize(std::max(temporary_.size(), bytes_for(draft.ops.size())));
    return place(temporary_.data(), draft);
}

Block *CodeCache::find_slow(std::uint32_t pc) {
    Block *const *buckets = reinterpret_cast<Block *const *>(buckets_.data());
    for (Block *b = buckets[bucket_of(pc)]; b != nullptr; b = b->hash_next)
        if (b->pc == pc) {
            // A hit here refreshes the fast entry, which a colliding pc may have taken over.
            fast_[(pc >> 2) & (kFastEntries - 1)] = {pc, b};
            return b;
        }
    return nullptr;
}

Block *CodeCache::insert(const BlockDraft &draft) {
    const std::size_t bytes = bytes_for(draft.ops.size());
    // Dropped blocks keep their bytes counted until a flush, so a full budget can be reached with
    // few live blocks.
    if (used_ + bytes > budget_)
        flush();
    Block *b = place(blocks_.data() + used_, draft);
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    ++blocks_cached_;
    Block **bucket = reinterpret_cast<Block **>(buckets_.data()) + bucket_of(b->pc);
    // The newest block goes to the front of its chain, so a lookup sees it before an older block
    // with the same pc.
    b->hash_next = *bucket;
    *bucket = b;
    fast_[(b->pc >> 2) & (kFastEntries - 1)] = {b->pc, b};
    for (std::uint32_t page = b->first_page(); page <= b->last_page(); ++page) {
        link_page(b, static_cast<int>(page - b->first_page()), page);
        CodePage &code = pages_[page];
        const std::uint32_t base = page << kPageBits;
        // On a block's first page, marking starts at its first word; on a second page it starts at
        // word 0 and ends before arena_end.
        const std::uint32_t first = (std::max(b->arena_begin, base) - base) >> 2;
        const std::uint32_t last = (std::min(b->arena_end, base + kPageSize) - base) >> 2;
        for (std::uint32_t w = first; w < last; ++w)
            code.words[w / 64] |= std::uint64_t{1} << (w % 64);
    }
    return b;
}

void CodeCache::link_page(Block *block, int which, std::uint32_t page) {
    CodePage &code = pages_[page];
    // Only a page's first block is reported. `listed` keeps code_pages_ free of duplicates until a
    // flush clears it.
    const bool fresh = code.head == nullptr;
    block->page_prev[which] = nullptr;
    block->page_next[which] = code.head;
    if (code.head != nullptr) {
        // The old head may sit on this page as either its first or its second page; its links for
        // this page use the matching index.
        const int other = code.head->first_page() == page ? 0 : 1;
        code.head->page_prev[other] = block;
    }
    code.head = block;
    if (!code.listed) {
        code.listed = true;
        code_pages_.push_back(page);
    }
    if (fresh)
        on_page_change_(page);
}

void CodeCache::unlink_page(Block *block, int which, std::uint32_t page) {
    CodePage &code = pages_[page];
    Block *prev = block->page_prev[which];
    Block *next = block->page_next[which];
    if (prev != nullptr)
        prev->page_next[prev->first_page() == page ? 0 : 1] = next;
    else
        code.head = next;
    if (next != nullptr)
        next->page_prev[next->first_page() == page ? 0 : 1] = prev;
    // Once the last block is gone, the word marks are cleared, so later writes to the page drop
    // nothing; the page stays in code_pages_ until a flush.
    if (code.head == nullptr) {
        code.words = {};
        on_page_change_(page);
    }
}

bool CodeCache::drop(std::uint32_t offset, std::uint32_t size) {
    if (size == 0)
        return false;
    // The end is computed in 64 bits so that offset + size cannot wrap.
    const std::uint64_t end = std::uint64_t{offset} + size;
    bool dropped = false;
    for (std::uint32_t page = offset >> kPageBits; page <= (end - 1) >> kPageBits; ++page) {
        CodePage &code = pages_[page];
        if (code.head == nullptr)
            continue;
        // The words written, as a run of bits looked at 64 at a time.
        const std::uint64_t base = std::uint64_t{page} << kPageBits;
        const auto first =
            static_cast<std::uint32_t>((std::max<std::uint64_t>(offset, base) - base) >> 2);
        // Rounding up covers a partly written word: byte 6 of a page with size 1 gives first 1 and
        // last 2, so only word 1 is checked.
        const auto last = static_cast<std::uint32_t>((std::min(end, base + kPageSize) - base + 3) >>
                                                     2); // past the last word touched
        bool touched = false;
        for (std::uint32_t w = first; w < last && !touched;) {
            // Chunks stop at each 64-bit boundary: w 60 and last 70 check bits 60 to 63, then bits
            // 0 to 5 of the next entry.
            const std::uint32_t bits = std::min(64 - w % 64, last - w);
            const std::uint64_t mask =
                (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1) << (w % 64);
            touched = (code.words[w / 64] & mask) != 0;
            w += bits;
        }
        if (!touched)
            continue;
        // The whole page goes, including blocks from words that were not written.
        drop_page(page);
        dropped = true;
    }
    return dropped;
}

void CodeCache::drop_page(std::uint32_t page) {
    ++generation_;
    // Each retire unlinks the head from this page's list, so the loop ends once the list is empty.
    while (Block *b = pages_[page].head)
        retire(b);
}

void CodeCache::drop_all() {
    ++generation_;
    // Only listed pages can hold blocks. A block lying on two pages is unlinked from both, so a
    // later page's list may already be empty. No bytes are freed; used_ stays as it is.
    for (const std::uint32_t page : code_pages_)
        while (Block *b = pages_[page].head)
            retire(b);
}

void CodeCache::retire(Block *block) {
    // The block is only marked dead; its bytes stay readable until a flush.
    block->alive = false;
    FastEntry &entry = fast_[(block->pc >> 2) & (kFastEntries - 1)];
    // The fast entry is cleared only when it still points to this block, since another pc may
    // share that slot.
    if (entry.block == block)
        entry = {};
    Block **link = reinterpret_cast<Block **>(buckets_.data()) + bucket_of(block->pc);
    // The block must be in its bucket's chain; the walk finds the pointer that leads to it.
    while (*link != block)
        link = &(*link)->hash_next;
    *link = block->hash_next;
    for (std::uint32_t page = block->first_page(); page <= block->last_page(); ++page)
        unlink_page(block, static_cast<int>(page - block->first_page()), page);
}

void CodeCache::flush() {
    // Every page that held code lets writes through again; the blocks' bytes are free.
    ++generation_;
    ++flushes_;
    for (const std::uint32_t page : code_pages_) {
        CodePage &code = pages_[page];
        const bool held = code.head != nullptr;
        // The pages are reset wholesale instead of each block being retired; pages already emptied
        // by unlink_page were reported then, so only pages still holding blocks are reported here.
        code = CodePage{};
        if (held)
            on_page_change_(page);
    }
    code_pages_.clear();
    std::memset(buckets_.data(), 0, buckets_.size());
    fast_.fill({});
    // The next insert places at the buffer's start; peak_ keeps the highest use reached so far.
    used_ = 0;
}

} // namespace zelvo
