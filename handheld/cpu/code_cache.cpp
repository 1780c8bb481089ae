#include "handheld/cpu/code_cache.h"

#include "handheld/cpu/cpu_state.h"

#include <algorithm>
#include <cstring>

namespace zelvo {

namespace {

constexpr std::uint8_t kSink = CpuState::kSink;

std::uint8_t destination(unsigned r) {
    return r == 0 ? kSink : static_cast<std::uint8_t>(r);
}

std::uint8_t reg(unsigned r) {
    return static_cast<std::uint8_t>(r);
}

// The operation an instruction word at `pc` decodes to.
DecodedOp decode_op(std::uint32_t word, std::uint32_t pc, const InstructionInfo &info,
                    const void *const *handlers) {
    const Word w{word};
    Handler handler = static_cast<Handler>(info.op);
    DecodedOp op{nullptr, 0, 0, 0, 0, 0};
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
        if (word == 0)
            handler = Handler::Nop;
        break;
    case Format::RsRt:
    case Format::RsRtBranch:
    case Format::RsBranch:
    case Format::RsImm:
        op.s = reg(w.rs());
        op.t = reg(w.rt());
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
        op.a = static_cast<std::uint8_t>(w.condition() | w.compare_cc() << 4);
        break;
    case Format::Extract: {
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
        const unsigned size = msb - pos + 1;
        op.imm = (size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1) << pos;
        if (msb < pos)
            handler = Handler::Reserved;
        break;
    }
    case Format::RtMemory:
    case Format::FtMemory:
        op.d = info.format == Format::FtMemory ? reg(w.ft()) : destination(w.rt());
        op.t = reg(w.rt());
        op.s = reg(w.rs());
        op.imm = static_cast<std::uint32_t>(w.simm());
        op.a = info.op == Op::Lwl || info.op == Op::Swl; // the left of a pair
        break;
    case Format::Prefetch:
    case Format::None:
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

DecodedOp special(Handler handler, std::uint32_t imm, const void *const *handlers) {
    return DecodedOp{handlers[static_cast<std::size_t>(handler)], 0, 0, 0, 0, imm};
}

// The exit after a branch at `pc` and its delay slot.
DecodedOp branch_exit(const InstructionInfo &info, std::uint32_t word, std::uint32_t pc,
                      const void *const *handlers) {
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
    std::memcpy(&word, memory.arena() + offset, 4);
    return word;
}

} // namespace

CodeCache::CodeCache(GuestMemory &memory, PageChange on_page_change)
    : memory_(memory), on_page_change_(std::move(on_page_change)) {}

BuiltBlock CodeCache::build(std::uint32_t pc, const BuildRules &rules) const {
    BuiltBlock built;
    const std::optional<std::uint32_t> first = memory_.arena_offset(pc);
    if ((pc & 3) != 0 || !first) {
        FaultReport &f = built.fault;
        const bool address_error = (pc & 3) != 0 || pc >= 0x80000000u;
        f.kind = address_error ? CpuException::AddressLoad : CpuException::UnmappedFetch;
        f.pc = pc;
        f.address = pc;
        f.size = 4;
        f.fetch = true;
        return built;
    }
    auto block = std::make_unique<Block>();
    Block &b = *block;
    b.pc = pc;
    b.arena_begin = *first;
    const void *const *handlers = rules.handlers;
    if (rules.probed && rules.probed(pc, *first))
        b.ops.push_back(special(Handler::Probe, pc, handlers));
    if (rules.in_stubs && rules.in_stubs(pc))
        b.ops.push_back(special(Handler::Stub, pc, handlers));
    b.prefix = static_cast<std::uint32_t>(b.ops.size());

    std::uint32_t address = pc;
    std::uint32_t offset = *first;
    for (;;) {
        const std::uint32_t word = read_word(memory_, offset);
        const InstructionInfo &info = decode(word);
        b.ops.push_back(decode_op(word, address, info, handlers));
        ++b.count;
        b.arena_end = offset + 4;
        if (info.has(insn::Slot)) {
            const std::uint32_t slot = address + 4;
            const std::optional<std::uint32_t> slot_offset = memory_.arena_offset(slot);
            if (!slot_offset) {
                b.ops.push_back(special(Handler::FetchFault, slot, handlers));
            } else {
                const std::uint32_t slot_word = read_word(memory_, *slot_offset);
                const InstructionInfo &slot_info = decode(slot_word);
                // A branch in a delay slot is a reserved instruction, as the reference has it. A
                // nop there is counted and not run: nothing can follow its branch but the exit
                // (a likely branch keeps it, as it skips its slot by place).
                if (slot_info.has(insn::Slot))
                    b.ops.push_back(special(Handler::Reserved, 0, handlers));
                else if (slot_word != 0 || info.has(insn::Likely))
                    b.ops.push_back(decode_op(slot_word, slot, slot_info, handlers));
                b.arena_end = *slot_offset + 4;
            }
            ++b.count;
            b.ends_in_slot = true;
            b.ops.push_back(branch_exit(info, word, address, handlers));
            b.end_pc = slot + 4;
            break;
        }
        address += 4;
        offset += 4;
        if (info.has(insn::Raises) || rules.single || (address & kPageMask) == 0 ||
            b.count >= kMaxInstructions || (rules.probed && rules.probed(address, offset)) ||
            (rules.in_stubs && rules.in_stubs(address))) {
            b.ops.push_back(special(Handler::ExitJump, address, handlers));
            b.end_pc = address;
            break;
        }
    }
    built.block = std::move(block);
    return built;
}

Block *CodeCache::find_slow(std::uint32_t pc) {
    const auto found = blocks_.find(pc);
    if (found == blocks_.end())
        return nullptr;
    fast_[(pc >> 2) & (kFastEntries - 1)] = {pc, found->second.get()};
    return found->second.get();
}

Block *CodeCache::insert(std::unique_ptr<Block> block) {
    Block *b = block.get();
    blocks_[b->pc] = std::move(block);
    fast_[(b->pc >> 2) & (kFastEntries - 1)] = {b->pc, b};
    for (std::uint32_t page = b->arena_begin >> kPageBits; page <= (b->arena_end - 1) >> kPageBits;
         ++page) {
        auto [entry, fresh] = pages_.try_emplace(page);
        CodePage &code = entry->second;
        code.blocks.push_back(b);
        const std::uint32_t first = std::max(b->arena_begin, page << kPageBits);
        const std::uint32_t last = std::min(b->arena_end, (page + 1) << kPageBits);
        for (std::uint32_t o = first; o < last; o += 4)
            code.words.set((o & kPageMask) >> 2);
        if (fresh)
            on_page_change_(page);
    }
    return b;
}

bool CodeCache::drop(std::uint32_t offset, std::uint32_t size) {
    if (size == 0)
        return false;
    const std::uint32_t end = offset + size;
    bool dropped = false;
    for (std::uint32_t page = offset >> kPageBits; page <= (end - 1) >> kPageBits; ++page) {
        const auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        CodePage &code = found->second;
        const std::uint32_t first = std::max(offset, page << kPageBits) & kPageMask;
        const std::uint32_t last = std::min(end, (page + 1) << kPageBits) - (page << kPageBits);
        bool touched = false;
        for (std::uint32_t o = first & ~3u; o < last && !touched; o += 4)
            touched = code.words.test(o >> 2);
        if (!touched)
            continue;
        std::vector<Block *> victims;
        for (Block *b : code.blocks)
            if (b->arena_begin < end && offset < b->arena_end)
                victims.push_back(b);
        for (Block *b : victims)
            retire(b);
        dropped = dropped || !victims.empty();
    }
    return dropped;
}

void CodeCache::drop_all() {
    std::vector<Block *> all;
    for (const auto &[pc, b] : blocks_)
        all.push_back(b.get());
    for (Block *b : all)
        retire(b);
}

void CodeCache::retire(Block *block) {
    block->alive = false;
    ++generation_;
    FastEntry &entry = fast_[(block->pc >> 2) & (kFastEntries - 1)];
    if (entry.block == block)
        entry = {};
    for (std::uint32_t page = block->arena_begin >> kPageBits;
         page <= (block->arena_end - 1) >> kPageBits; ++page) {
        const auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        std::vector<Block *> &list = found->second.blocks;
        list.erase(std::remove(list.begin(), list.end(), block), list.end());
        if (list.empty()) {
            pages_.erase(found);
            on_page_change_(page);
        } else {
            mark(found->second, page);
        }
    }
    const auto owner = blocks_.find(block->pc);
    if (owner != blocks_.end() && owner->second.get() == block) {
        dropped_.push_back(std::move(owner->second));
        blocks_.erase(owner);
    }
}

void CodeCache::mark(CodePage &page, std::uint32_t page_number) {
    page.words.reset();
    const std::uint32_t base = page_number << kPageBits;
    for (const Block *b : page.blocks) {
        const std::uint32_t first = std::max(b->arena_begin, base);
        const std::uint32_t last = std::min(b->arena_end, base + kPageSize);
        for (std::uint32_t o = first; o < last; o += 4)
            page.words.set((o - base) >> 2);
    }
}

} // namespace zelvo
