/*
 * Turns one decoded block into x86-64 code with Xbyak. analyse() runs first and gives the
 * most-used guest registers up to nine host registers, noting which of them the block writes and
 * whether it jumps back to its own start. compile() then emits the entry checks and loads those
 * registers. It emits each operation either inline through its emitter or as a call through one
 * shared handler stub. dirty_ tracks which cached registers each way out must store, and direct
 * exits go through one of two link slots. emit_cold() places the slow paths, the handler stub, the
 * deferred cold_ code and the unlinked slot stubs after the hot code.
 */
#include "handheld/cpu/jit/block_compiler.h"

#include "handheld/cpu/instruction.h"
#include "handheld/cpu/jit/jit.h"

#include <algorithm>
#include <unordered_map>

namespace zelvo::jit {

namespace {

using namespace Xbyak::util;
using Xbyak::Reg64;

// The host registers guest registers live in.
const Reg64 kCache[] = {rbx, r12, r13, rsi, rdi, r8, r9, r10, r11};
// analyse() hands out indices below this into kCache, so guest registers past the ninth most used
// stay in the state.
constexpr int kCacheCount = 9;
constexpr std::size_t kWriteTable = GuestMemory::kTableEntries * sizeof(std::uintptr_t);

std::uint64_t bit(unsigned r) {
    return std::uint64_t{1} << r;
}

bool is_exit(Handler h) {
    return h == Handler::ExitJump || h == Handler::ExitBranch || h == Handler::ExitRegister;
}

const InstructionInfo *info_of(Handler h) {
    const auto i = static_cast<std::size_t>(h);
    return i < static_cast<std::size_t>(Handler::Reserved) ? &instruction_table()[i] : nullptr;
}

// The general registers an operation reads or writes, by what the code cache decodes into its
// fields: the floating-point unit's own registers are not among them.
std::uint64_t registers_of(Handler h, const DecodedOp &op) {
    const InstructionInfo *info = info_of(h);
    if (info == nullptr)
        return 0;
    std::uint64_t used = 0;
    // Only the unit's moves and its loads and stores touch a general register, each through one
    // field. Its arithmetic touches none.
    if (info->has(insn::Fpu)) {
        switch (info->op) {
        case Op::Mfc1:
        case Op::Cfc1:
            used = bit(op.d);
            break;
        case Op::Mtc1:
        case Op::Ctc1:
            used = bit(op.t);
            break;
        case Op::Lwc1:
        case Op::Swc1:
            used = bit(op.s);
            break;
        default:
            break;
        }
    } else {
        used = bit(op.s) | bit(op.t) | bit(op.d);
        if (info->has(insn::Links))
            used |= bit(31);
    }
    // $0 and the sink never get a host register: read() gives zero for them and done() drops
    // writes to them.
    return used & ~bit(0) & ~bit(CpuState::kSink);
}

} // namespace

// The map is built once, from the first call's table. emplace keeps the lowest Handler when two
// share an address, and at() throws for an address not in the table.
Handler handler_of(const void *const *handlers, const void *handler) {
    static const std::unordered_map<const void *, Handler> by_address = [handlers] {
        std::unordered_map<const void *, Handler> map;
        for (std::size_t h = 0; h < static_cast<std::size_t>(Handler::Count); ++h)
            map.emplace(handlers[h], static_cast<Handler>(h));
        return map;
    }();
    return by_address.at(handler);
}

BlockCompiler::BlockCompiler(std::uint8_t *at, std::size_t room, const Runtime &runtime,
                             Block &block, void **slots)
    : Xbyak::CodeGenerator(room, at), runtime_(runtime), block_(block), slots_(slots) {
    static const bool lzcnt = Xbyak::util::Cpu().has(Xbyak::util::Cpu::tLZCNT);
    lzcnt_ = lzcnt;
    host_.fill(-1);
}

void BlockCompiler::analyse() {
    std::array<unsigned, 33> uses{};
    const DecodedOp *ops = block_.ops();
    for (std::uint32_t i = block_.prefix; i < block_.size; ++i) {
        const Handler h = handler_of(runtime_.handlers, ops[i].handler);
        if (is_exit(h)) {
            // A register jump's target is known only at run time, so only a direct exit to the
            // block's own pc sets loops_.
            loops_ = h != Handler::ExitRegister && ops[i].imm == block_.pc;
            break;
        }
        const std::uint64_t used = registers_of(h, ops[i]);
        for (unsigned r = 1; r < 32; ++r)
            if (used & bit(r))
                ++uses[r];
        const InstructionInfo *info = info_of(h);
        if (info != nullptr && !info->has(insn::Fpu)) {
            written_ |= bit(ops[i].d);
            if (info->has(insn::Links))
                written_ |= bit(31);
        } else if (info != nullptr && (info->op == Op::Mfc1 || info->op == Op::Cfc1)) {
            written_ |= bit(ops[i].d);
        }
    }
    std::array<unsigned, 31> order{};
    for (unsigned r = 1; r < 32; ++r)
        order[r - 1] = r;
    // Most-used first, and stable_sort keeps lower register numbers first on ties. Example: $4
    // used five times and $2 and $3 three times each give $4 rbx, $2 r12 and $3 r13.
    std::stable_sort(order.begin(), order.end(),
                     [&](unsigned a, unsigned b) { return uses[a] > uses[b]; });
    for (int k = 0; k < kCacheCount && uses[order[k]] > 0; ++k) {
        host_[order[k]] = k;
        cached_ |= bit(order[k]);
    }
    written_ &= cached_;
}

BlockCompiler::R32 BlockCompiler::read(unsigned r, const R32 &scratch) {
    if (r == 0 || r == kSink) {
        xor_(scratch, scratch);
        return scratch;
    }
    if (host_[r] >= 0)
        return kCache[host_[r]].cvt32();
    mov(scratch, gpr(r));
    return scratch;
}

BlockCompiler::R32 BlockCompiler::out(unsigned d) {
    return d < 32 && host_[d] >= 0 ? kCache[host_[d]].cvt32() : eax;
}

BlockCompiler::R32 BlockCompiler::keep(unsigned d) {
    const R32 v = out(d);
    if (d < 32 && host_[d] < 0)
        mov(v, gpr(d));
    return v;
}

void BlockCompiler::done(unsigned d, const R32 &value) {
    if (d == 0 || d == kSink)
        return;
    if (host_[d] >= 0) {
        if (!same(value, kCache[host_[d]].cvt32()))
            mov(kCache[host_[d]].cvt32(), value);
        dirty_ |= bit(d);
    } else {
        mov(gpr(d), value);
    }
}

void BlockCompiler::binary(const DecodedOp &op,
                           const std::function<void(const R32 &, const R32 &)> &f,
                           bool commutative) {
    if (op.d == kSink)
        return;
    const R32 d = out(op.d);
    const R32 a = read(op.s, ecx);
    const R32 b = read(op.t, edx);
    // The cases follow how the destination aliases the operands. When d is b and f is not
    // commutative, e.g. subu $5, $6, $5 with $5 cached, mov d, a would destroy b, so the result is
    // built in eax and copied.
    if (same(d, a)) {
        f(d, b);
    } else if (same(d, b)) {
        if (commutative) {
            f(d, a);
        } else {
            mov(eax, a);
            f(eax, b);
            mov(d, eax);
        }
    } else {
        mov(d, a);
        f(d, b);
    }
    done(op.d, d);
}

void BlockCompiler::compare(unsigned s, unsigned t) {
    // test x, x sets ZF and SF as cmp x, 0 does and clears OF, so every Cond reads right. With s
    // as $0 it gives the ZF of cmp 0, b, which is what Eq and Ne read.
    if (t == 0) {
        const R32 a = read(s, ecx);
        test(a, a);
    } else if (s == 0) {
        const R32 b = read(t, edx);
        test(b, b);
    } else {
        cmp(read(s, ecx), read(t, edx));
    }
}

void BlockCompiler::link(unsigned d, std::uint32_t value) {
    // Emits only movs, which leave the flags alone, so a linking branch still has its compare's
    // flags when branch() runs.
    if (d == kSink || d == 0)
        return;
    const R32 v = out(d);
    mov(v, value);
    done(d, v);
}

BlockCompiler::SlowPath &BlockCompiler::slow_path(const DecodedOp &op) {
    // Each slow path counts as a handler call, so emit_cold() emits the shared stub and compile()
    // sees a delay-slot operation that may call one. slow_ is a deque, so the returned reference
    // stays valid.
    SlowPath &path = slow_.emplace_back();
    path.op = &op;
    ++handler_calls_;
    return path;
}

BlockCompiler::SlowPath &BlockCompiler::address(const DecodedOp &op, unsigned size, bool write) {
    SlowPath &path = slow_path(op);
    const R32 base = read(op.s, eax);
    lea(eax, ptr[base.cvt64() + static_cast<int>(op.imm)]);
    // Misaligned halfword and word accesses go to the handler: for a word at an address ending in
    // 2, al & 3 is 2.
    if (size > 1) {
        test(al, static_cast<std::uint8_t>(size - 1));
        jnz(path.go, T_NEAR);
    }
    mov(edx, eax);
    // The page's entry sits at r15 + (address >> kPageBits) * 8, in the write table for stores. A
    // null entry goes to the handler.
    shr(edx, kPageBits);
    mov(rdx, qword[r15 + rdx * 8 + static_cast<int>(write ? kWriteTable : 0)]);
    test(rdx, rdx);
    jz(path.go, T_NEAR);
    return path;
}

void BlockCompiler::jump_if(Cond cond, const Xbyak::Label &to) {
    switch (cond) {
    case Cond::Eq:
    case Cond::Zero:
        je(to, T_NEAR);
        break;
    case Cond::Ne:
    case Cond::NonZero:
        jne(to, T_NEAR);
        break;
    case Cond::Lt:
        jl(to, T_NEAR);
        break;
    case Cond::Ge:
        jge(to, T_NEAR);
        break;
    case Cond::Le:
        jle(to, T_NEAR);
        break;
    case Cond::Gt:
        jg(to, T_NEAR);
        break;
    }
}

void BlockCompiler::set_if(Cond cond, const Xbyak::Address &to) {
    switch (cond) {
    case Cond::Eq:
    case Cond::Zero:
        sete(to);
        break;
    case Cond::Ne:
    case Cond::NonZero:
        setne(to);
        break;
    case Cond::Lt:
        setl(to);
        break;
    case Cond::Ge:
        setge(to);
        break;
    case Cond::Le:
        setle(to);
        break;
    case Cond::Gt:
        setg(to);
        break;
    }
}

namespace {
BlockCompiler::Cond negation(BlockCompiler::Cond c) {
    using C = BlockCompiler::Cond;
    switch (c) {
    case C::Eq:
        return C::Ne;
    case C::Ne:
        return C::Eq;
    case C::Lt:
        return C::Ge;
    case C::Ge:
        return C::Lt;
    case C::Le:
        return C::Gt;
    case C::Gt:
        return C::Le;
    case C::Zero:
        return C::NonZero;
    case C::NonZero:
        return C::Zero;
    }
    return c;
}
} // namespace

void BlockCompiler::branch(const DecodedOp &op, Cond cond) {
    (void)op;
    const InstructionInfo *info = info_of(handler_of(runtime_.handlers, block_.ops()[at_].handler));
    likely_ = info != nullptr && info->has(insn::Likely);
    // r14 gets 1 back because the entry charged the whole block. Only the registers dirty at the
    // branch are stored, since the delay slot never runs.
    if (likely_) {
        // Not taken: its delay slot is skipped, one instruction less, and on past it.
        const std::uint64_t dirty = dirty_;
        jump_if(negation(cond), likely_not_taken_);
        cold_.push_back([this, dirty] {
            L(likely_not_taken_);
            add(r14, 1);
            write_back(dirty);
            exit_to(block_.end_pc, 1);
        });
        return;
    }
    const Handler next = handler_of(runtime_.handlers, block_.ops()[at_ + 1].handler);
    // When the next operation is already the exit, nothing can change the flags before
    // emit_exit(), so they are kept. Otherwise the condition goes to the frame byte.
    condition_in_flags_ = is_exit(next);
    cond_ = cond;
    if (!condition_in_flags_)
        set_if(cond, byte[rsp + kFrameTaken]);
}

void BlockCompiler::load_all() {
    for (unsigned r = 1; r < 32; ++r)
        if (host_[r] >= 0)
            mov(kCache[host_[r]].cvt32(), gpr(r));
}

void BlockCompiler::reload_all() {
    load_all();
}

void BlockCompiler::write_back(std::uint64_t dirty) {
    for (unsigned r = 1; r < 32; ++r)
        if ((dirty & bit(r)) && host_[r] >= 0)
            mov(gpr(r), kCache[host_[r]].cvt32());
}

// The count so far is the frame's limit minus what r14 still allows, stored in the state for the
// handler. It includes the whole current block, which was charged at entry.
void BlockCompiler::set_instructions() {
    mov(rax, qword[rsp + kFrameLimit]);
    sub(rax, r14);
    mov(qword[rbp + static_cast<int>(offsetof(CpuState, instructions))], rax);
}

void BlockCompiler::to_handler(const DecodedOp &op, const Xbyak::Label &back) {
    // The return address goes in the frame, not on the stack. The operation's pointer goes in rdx,
    // which the handler stub leaves untouched up to its call, where rdx is the third argument
    // register.
    lea(rax, ptr[rip + back]);
    mov(qword[rsp + kFrameReturn], rax);
    mov(rdx, reinterpret_cast<std::uintptr_t>(&op));
    jmp(handler_, T_NEAR);
}

void BlockCompiler::exit_to(std::uint32_t target, int slot) {
    // The jump goes through the slot, which emit_cold() first points at a stub storing this
    // target. rdx carries the slot's address, which the leave stub takes as the slot left by.
    exit_target_[slot] = target; // the slot's way out says it while it is not linked
    lea(rdx, ptr[rip + static_cast<const void *>(&slots_[slot])]);
    jmp(qword[rdx]);
}

void BlockCompiler::exit_register() {
    const int target = static_cast<int>(offsetof(CpuState, jump_target));
    mov(rdi, reinterpret_cast<std::uintptr_t>(runtime_.jit));
    mov(esi, dword[rbp + target]);
    mov(rax, reinterpret_cast<std::uintptr_t>(&Jit::lookup));
    call(rax);
    xor_(edx, edx);
    test(rax, rax);
    Xbyak::Label unlinked;
    jz(unlinked, T_NEAR);
    jmp(rax);
    L(unlinked);
    mov(eax, dword[rbp + target]);
    mov(field(offsetof(CpuState, pc)), eax);
    jmp(runtime_.leave, T_NEAR);
}

void BlockCompiler::loop_back() {
    // Back to the block's own start without leaving it: the registers stay where they are (every
    // register the block writes counts as written from its start on).
    const std::uint64_t dirty = dirty_;
    Xbyak::Label &leave = labels_.emplace_back();
    Xbyak::Label &over = labels_.emplace_back();
    if (slot_calls_) {
        // A handler in the delay slot may have dropped this very block.
        mov(rax, reinterpret_cast<std::uintptr_t>(&block_.alive));
        cmp(byte[rax], 0);
        je(leave, T_NEAR);
    }
    // Charges the next pass. A borrow means fewer instructions remain than the block holds, so r14
    // is restored and the run leaves to the block's start through slot 0.
    sub(r14, block_.count);
    jb(over, T_NEAR);
    jmp(top_, T_NEAR);
    cold_.push_back([this, dirty, &leave, &over] {
        L(over);
        add(r14, block_.count);
        L(leave);
        write_back(dirty);
        exit_to(block_.pc, 0);
    });
}

void BlockCompiler::emit_exit(const DecodedOp &op) {
    const Handler h = handler_of(runtime_.handlers, op.handler);
    if (h == Handler::ExitRegister) {
        write_back(dirty_);
        exit_register();
        return;
    }
    const auto go = [&](std::uint32_t target, int slot) {
        if (loops_ && target == block_.pc && slot == 0) {
            loop_back();
        } else {
            write_back(dirty_);
            exit_to(target, slot);
        }
    };
    if (h == Handler::ExitJump) {
        go(op.imm, 0);
        return;
    }
    // A likely branch not taken has left already; otherwise the condition decides.
    if (!likely_) {
        Xbyak::Label &taken = labels_.emplace_back();
        if (condition_in_flags_) {
            jump_if(cond_, taken);
        } else {
            cmp(byte[rsp + kFrameTaken], 0);
            jne(taken, T_NEAR);
        }
        go(block_.end_pc, 1);
        L(taken);
    }
    go(op.imm, 0);
}

void BlockCompiler::compile() {
    analyse();
    const DecodedOp *ops = block_.ops();
    // The entry: still alive, and room for the whole block within the run's limit.
    mov(rax, reinterpret_cast<std::uintptr_t>(&block_.alive));
    cmp(byte[rax], 0);
    je(dead_, T_NEAR);
    // The whole block's count is charged up front. A borrow sends the run to over_, which gives
    // the count back and leaves at the block's start.
    sub(r14, block_.count);
    jb(over_, T_NEAR);
    load_all();
    L(top_);
    // After a loop back, every register the block writes is still only in its host register, so
    // from top_ on they all count as dirty.
    dirty_ = loops_ ? written_ : 0;
    handler_calls_ = 0;
    for (at_ = block_.prefix; at_ < block_.size; ++at_) {
        const DecodedOp &op = ops[at_];
        const Handler h = handler_of(runtime_.handlers, op.handler);
        if (is_exit(h)) {
            emit_exit(op);
            break;
        }
        const unsigned calls = handler_calls_;
        // false means there is no inline form for this case, so the operation is handed to its
        // handler and code resumes at after.
        if (!emitter(h)(*this, op)) {
            ++handler_calls_;
            Xbyak::Label &after = labels_.emplace_back();
            to_handler(op, after);
            L(after);
        }
        // The delay slot is the operation right before the exit (a branch calls no handler).
        if (block_.ends_in_slot && at_ + 2 == block_.size)
            slot_calls_ = slot_calls_ || handler_calls_ != calls;
    }
    emit_cold();
}

void BlockCompiler::emit_cold() {
    for (SlowPath &path : slow_) {
        L(path.go);
        to_handler(*path.op, path.back);
    }
    // The one way to a handler: every register the block writes written back (those not written
    // yet hold what they were loaded with), the count set, and all of them loaded again after.
    if (handler_calls_ != 0) {
        L(handler_);
        write_back(written_);
        set_instructions();
        mov(rdi, reinterpret_cast<std::uintptr_t>(runtime_.jit));
        mov(rsi, reinterpret_cast<std::uintptr_t>(&block_));
        mov(rax, reinterpret_cast<std::uintptr_t>(&Jit::run_operation));
        call(rax);
        test(al, al);
        // If run_operation returns false (al zero), the run ends through left_. Otherwise the
        // registers are reloaded and control returns to the address to_handler() left in the
        // frame.
        jz(left_, T_NEAR);
        reload_all();
        jmp(qword[rsp + kFrameReturn]);
    }
    // cold_ may grow while it is emitted: by index.
    for (std::size_t i = 0; i < cold_.size(); ++i)
        cold_[i]();
    // The way out after a handler ended the run: it said why, and its count stands.
    L(left_);
    mov(edx, 1);
    jmp(runtime_.leave, T_NEAR);
    // Dropped, or no room within the limit: the run loop goes on at the block's start.
    L(over_);
    add(r14, block_.count);
    L(dead_);
    mov(field(offsetof(CpuState, pc)), block_.pc);
    jmp(runtime_.leave, T_NEAR);
    // The slots' ways out until they are linked: each says where it goes.
    const std::uint32_t targets[2] = {exit_target_[0], exit_target_[1]};
    for (int k = 0; k < 2; ++k) {
        slots_[k] = const_cast<std::uint8_t *>(getCurr());
        mov(field(offsetof(CpuState, pc)), targets[k]);
        jmp(runtime_.leave, T_NEAR);
    }
}

} // namespace zelvo::jit
