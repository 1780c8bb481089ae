// The inline forms of the hot instructions, one per row of instructions.def that has one (the
// table is expanded from it): each emits the instruction's work on host registers, and leaves what
// it cannot finish (a fault, an overflow, a trap, memory off the fast way) to the interpreter's
// handler through a slow path. A row without one is emitted as a call of the handler.
#include "handheld/cpu/fpu.h"
#include "handheld/cpu/jit/block_compiler.h"

#include <iterator>

namespace zelvo::jit {

namespace {

using namespace Xbyak::util;
using C = BlockCompiler;
using R32 = BlockCompiler::R32;
using Cond = BlockCompiler::Cond;
constexpr unsigned kSink = CpuState::kSink;

// No inline form: the handler is called.
template <Handler H> bool emit(C &, const DecodedOp &) {
    // Every Handler without a specialization below gets false, and compile() then emits a call of
    // its handler.
    return false;
}

#define EMIT(name) template <> bool emit<Handler::name>(C & c, const DecodedOp &op)

// ---- arithmetic and logic on registers
#define BINARY(name, instruction, commutative)                                                     \
    EMIT(name) {                                                                                   \
        c.binary(                                                                                  \
            op, [&c](const R32 &x, const R32 &y) { c.instruction(x, y); }, commutative);           \
        return true;                                                                               \
    }
// Subu is the only one here that is not commutative, so binary() goes through eax when d is the
// same register as t.
BINARY(Addu, add, true)
BINARY(Subu, sub, false)
BINARY(And, and_, true)
BINARY(Or, or_, true)
BINARY(Xor, xor_, true)
#undef BINARY

EMIT(Nor) {
    if (op.d == kSink)
        return true;
    // The result is computed in eax, so operands in any register and any d work. done() copies it
    // out.
    const R32 a = c.read(op.s, ecx), b = c.read(op.t, edx);
    c.mov(eax, a);
    c.or_(eax, b);
    c.not_(eax);
    c.done(op.d, eax);
    return true;
}

// Sets d to a condition of comparing s with t (or with op.imm).
void set_compare(C &c, const DecodedOp &op, bool immediate, bool is_signed) {
    if (op.d == kSink)
        return;
    const R32 a = c.read(op.s, ecx);
    // The immediate is compared as its 32-bit signed pattern for both slti and sltiu; only the
    // condition read differs.
    if (immediate)
        c.cmp(a, static_cast<std::int32_t>(op.imm));
    else
        c.cmp(a, c.read(op.t, edx));
    // setl reads the signed order and setb the unsigned one. For s = 0xFFFFFFFF and t = 1, slt
    // gives 1 and sltu gives 0.
    if (is_signed)
        c.setl(al);
    else
        c.setb(al);
    // out() emits no code, so d may be eax here; movzx then widens al in place.
    const R32 d = c.out(op.d);
    c.movzx(d, al);
    c.done(op.d, d);
}
EMIT(Slt) {
    set_compare(c, op, false, true);
    return true;
}
EMIT(Sltu) {
    set_compare(c, op, false, false);
    return true;
}
EMIT(Slti) {
    set_compare(c, op, true, true);
    return true;
}
EMIT(Sltiu) {
    set_compare(c, op, true, false);
    return true;
}

// max and min: d = the greater (the lesser) of s and t, signed.
void select(C &c, const DecodedOp &op, bool greater) {
    if (op.d == kSink)
        return;
    const R32 a = c.read(op.s, ecx), b = c.read(op.t, edx);
    // eax starts as t and takes s only when s is greater (or smaller) by the signed cmp. For
    // example, max of -3 and 2 keeps 2.
    c.mov(eax, b);
    c.cmp(a, b);
    if (greater)
        c.cmovg(eax, a);
    else
        c.cmovl(eax, a);
    c.done(op.d, eax);
}
EMIT(Max) {
    select(c, op, true);
    return true;
}
EMIT(Min) {
    select(c, op, false);
    return true;
}

// movz and movn: d = s when t is (is not) zero.
void move_if(C &c, const DecodedOp &op, bool zero) {
    if (op.d == kSink)
        return;
    // The reads use ecx and edx, so keep() may load an uncached d into eax without clobbering an
    // operand. The cmov then leaves d unchanged when the condition fails.
    const R32 t = c.read(op.t, edx);
    const R32 s = c.read(op.s, ecx);
    const R32 d = c.keep(op.d);
    c.test(t, t);
    if (zero)
        c.cmovz(d, s);
    else
        c.cmovnz(d, s);
    c.done(op.d, d);
}
EMIT(Movz) {
    move_if(c, op, true);
    return true;
}
EMIT(Movn) {
    move_if(c, op, false);
    return true;
}

// add, sub, addi: the sum unless it overflows, which the handler raises.
void trapping(C &c, const DecodedOp &op, bool subtract, bool immediate) {
    // The slow path is registered first. When the 32-bit signed result overflows, jo goes to the
    // handler, which runs the whole operation, and the inline done() is skipped. With the sink as
    // destination only the overflow check remains.
    C::SlowPath &slow = c.slow_path(op);
    c.mov(eax, c.read(op.s, ecx));
    if (immediate)
        c.add(eax, static_cast<std::int32_t>(op.imm));
    else if (subtract)
        c.sub(eax, c.read(op.t, edx));
    else
        c.add(eax, c.read(op.t, edx));
    c.jo(slow.go, C::T_NEAR);
    c.done(op.d, eax);
    c.L(slow.back);
}
EMIT(Add) {
    trapping(c, op, false, false);
    return true;
}
EMIT(Sub) {
    trapping(c, op, true, false);
    return true;
}
EMIT(Addi) {
    trapping(c, op, false, true);
    return true;
}

// ---- immediates
EMIT(Addiu) {
    if (op.d == kSink)
        return true;
    const R32 d = c.out(op.d);
    // With s as $0 the result is the immediate. Otherwise lea adds without touching the flags, and
    // the 32-bit destination drops the carry, so 0xFFFFFFFF + 1 gives 0.
    if (op.s == 0)
        c.mov(d, op.imm);
    else
        c.lea(d, c.ptr[c.read(op.s, ecx).cvt64() + static_cast<std::int32_t>(op.imm)]);
    c.done(op.d, d);
    return true;
}

#define IMMEDIATE(name, instruction)                                                               \
    EMIT(name) {                                                                                   \
        if (op.d == kSink)                                                                         \
            return true;                                                                           \
        const R32 d = c.out(op.d);                                                                 \
        const R32 s = c.read(op.s, ecx);                                                           \
        if (!C::same(d, s))                                                                        \
            c.mov(d, s);                                                                           \
        c.instruction(d, op.imm);                                                                  \
        c.done(op.d, d);                                                                           \
        return true;                                                                               \
    }
// Andi, Ori and Xori apply op.imm as decoded to a copy of s in d. The copy is skipped when s
// already lives in d.
IMMEDIATE(Andi, and_)
IMMEDIATE(Ori, or_)
IMMEDIATE(Xori, xor_)
#undef IMMEDIATE

EMIT(Lui) {
    // op.imm is written as it stands, so for lui it must already hold the upper-half constant.
    c.link(op.d, op.imm);
    return true;
}

// ---- shifts
#define SHIFT(name, instruction)                                                                   \
    EMIT(name) {                                                                                   \
        if (op.d == kSink)                                                                         \
            return true;                                                                           \
        const R32 d = c.out(op.d);                                                                 \
        const R32 t = c.read(op.t, edx);                                                           \
        if (!C::same(d, t))                                                                        \
            c.mov(d, t);                                                                           \
        if (op.a != 0)                                                                             \
            c.instruction(d, op.a);                                                                \
        c.done(op.d, d);                                                                           \
        return true;                                                                               \
    }
// Sll, Srl, Sra and Rotr shift by the constant op.a. With a zero amount only the copy into d is
// emitted.
SHIFT(Sll, shl)
SHIFT(Srl, shr)
SHIFT(Sra, sar)
SHIFT(Rotr, ror)
#undef SHIFT

#define VARIABLE_SHIFT(name, instruction)                                                          \
    EMIT(name) {                                                                                   \
        if (op.d == kSink)                                                                         \
            return true;                                                                           \
        const R32 s = c.read(op.s, ecx);                                                           \
        if (!C::same(s, ecx))                                                                      \
            c.mov(ecx, s);                                                                         \
        c.mov(eax, c.read(op.t, edx));                                                             \
        c.instruction(eax, cl);                                                                    \
        c.done(op.d, eax);                                                                         \
        return true;                                                                               \
    }
VARIABLE_SHIFT(Sllv, shl)
VARIABLE_SHIFT(Srlv, shr)
VARIABLE_SHIFT(Srav, sar)
VARIABLE_SHIFT(Rotrv, ror)
#undef VARIABLE_SHIFT

// ---- bit fields and byte shuffles
EMIT(Ext) {
    if (op.d == kSink)
        return true;
    // The field is shifted down by op.a and masked with op.imm. With a = 4 and imm = 0xFF, s =
    // 0x12345678 gives 0x67.
    c.mov(eax, c.read(op.s, ecx));
    if (op.a != 0)
        c.shr(eax, op.a);
    c.and_(eax, op.imm);
    c.done(op.d, eax);
    return true;
}
EMIT(Ins) {
    if (op.d == kSink)
        return true;
    // The field of s is shifted to op.a and masked by op.imm, and the rest comes from t. With a =
    // 8, imm = 0xFF00, s = 0xAB and t = 0x11223344 the result is 0x1122AB44.
    c.mov(eax, c.read(op.s, ecx));
    if (op.a != 0)
        c.shl(eax, op.a);
    c.and_(eax, op.imm);
    c.mov(edx, c.read(op.t, edx));
    c.and_(edx, ~op.imm);
    c.or_(eax, edx);
    c.done(op.d, eax);
    return true;
}
EMIT(Seb) {
    if (op.d == kSink)
        return true;
    const R32 t = c.read(op.t, edx);
    const R32 d = c.out(op.d);
    // Sign-extends the low byte of t; Seh below does the same with the low halfword.
    c.movsx(d, t.cvt8());
    c.done(op.d, d);
    return true;
}
EMIT(Seh) {
    if (op.d == kSink)
        return true;
    const R32 t = c.read(op.t, edx);
    const R32 d = c.out(op.d);
    c.movsx(d, t.cvt16());
    c.done(op.d, d);
    return true;
}
EMIT(Wsbw) {
    if (op.d == kSink)
        return true;
    c.mov(eax, c.read(op.t, edx));
    c.bswap(eax);
    c.done(op.d, eax);
    return true;
}
EMIT(Wsbh) {
    if (op.d == kSink)
        return true;
    c.mov(eax, c.read(op.t, edx));
    c.bswap(eax);
    // bswap and then a 16-bit rotate swap the bytes inside each halfword: 0x11223344 becomes
    // 0x44332211, then 0x22114433.
    c.ror(eax, 16);
    c.done(op.d, eax);
    return true;
}
EMIT(Clz) {
    // Without lzcnt on the host this falls back to the handler, even for the sink. lzcnt of 0
    // gives 32, as clz does.
    if (!c.has_lzcnt())
        return false;
    if (op.d == kSink)
        return true;
    c.lzcnt(eax, c.read(op.s, ecx));
    c.done(op.d, eax);
    return true;
}
EMIT(Clo) {
    if (!c.has_lzcnt())
        return false;
    if (op.d == kSink)
        return true;
    // Leading ones are the leading zeros of the complement: 0xF0000000 becomes 0x0FFFFFFF, giving
    // 4.
    c.mov(eax, c.read(op.s, ecx));
    c.not_(eax);
    c.lzcnt(eax, eax);
    c.done(op.d, eax);
    return true;
}

// ---- hi and lo
Xbyak::Address hi(C &c) {
    return c.field(offsetof(CpuState, hi));
}
Xbyak::Address lo(C &c) {
    return c.field(offsetof(CpuState, lo));
}
EMIT(Mfhi) {
    if (op.d != kSink) {
        c.mov(eax, hi(c));
        c.done(op.d, eax);
    }
    return true;
}
EMIT(Mflo) {
    if (op.d != kSink) {
        c.mov(eax, lo(c));
        c.done(op.d, eax);
    }
    return true;
}
EMIT(Mthi) {
    // read() returns a host register or ecx, and either is stored straight to the state field.
    c.mov(hi(c), c.read(op.s, ecx));
    return true;
}
EMIT(Mtlo) {
    c.mov(lo(c), c.read(op.s, ecx));
    return true;
}

// The 64-bit product of s and t in rax.
void product(C &c, const DecodedOp &op, bool is_signed) {
    // s and t are both read before rcx is overwritten, since s may sit in ecx. Sign-extended
    // operands make the 64-bit imul exact for signed values. The 32-bit movs zero-extend, and a
    // product of two unsigned 32-bit values fits 64 bits, so imul's low half is exact too.
    const R32 s = c.read(op.s, ecx);
    const R32 t = c.read(op.t, edx);
    if (is_signed) {
        c.movsxd(rax, s);
        c.movsxd(rcx, t);
    } else {
        c.mov(eax, s);
        c.mov(ecx, t);
    }
    c.imul(rax, rcx);
}
// hi:lo = product, or hi:lo plus or minus it.
void multiply(C &c, const DecodedOp &op, bool is_signed, int accumulate) {
    product(c, op, is_signed);
    // hi:lo is joined into rdx; madd adds the product and msub takes hi:lo minus it. Example:
    // hi:lo = 5 minus a product of 7 gives -2, stored as lo 0xFFFFFFFE and hi 0xFFFFFFFF.
    if (accumulate != 0) {
        c.mov(edx, hi(c));
        c.shl(rdx, 32);
        c.mov(ecx, lo(c));
        c.or_(rdx, rcx);
        if (accumulate > 0)
            c.add(rax, rdx);
        else {
            c.sub(rdx, rax);
            c.mov(rax, rdx);
        }
    }
    // lo takes the low 32 bits, then the shift brings the high 32 bits down for hi.
    c.mov(lo(c), eax);
    c.shr(rax, 32);
    c.mov(hi(c), eax);
}
EMIT(Mult) {
    multiply(c, op, true, 0);
    return true;
}
EMIT(Multu) {
    multiply(c, op, false, 0);
    return true;
}
EMIT(Madd) {
    multiply(c, op, true, 1);
    return true;
}
EMIT(Maddu) {
    multiply(c, op, false, 1);
    return true;
}
EMIT(Msub) {
    multiply(c, op, true, -1);
    return true;
}
EMIT(Msubu) {
    multiply(c, op, false, -1);
    return true;
}

// div and divu; the divider's results for a zero divisor (and INT_MIN / -1) are the handler's.
void divide(C &c, const DecodedOp &op, bool is_signed) {
    C::SlowPath &slow = c.slow_path(op);
    // The divisor is read first into ecx, then the dividend into eax with edx as scratch, so
    // neither read clobbers the other before cdq or xor sets edx.
    const R32 d = c.read(op.t, ecx);
    if (!C::same(d, ecx))
        c.mov(ecx, d);
    c.mov(eax, c.read(op.s, edx));
    c.test(ecx, ecx);
    // A zero divisor, including $0 read as zero, would fault on the host divide, so it goes to the
    // handler.
    c.jz(slow.go, C::T_NEAR);
    if (is_signed) {
        // Every signed division by -1 goes to the handler, which covers INT_MIN / -1, whose
        // quotient idiv cannot hold.
        c.cmp(ecx, -1);
        c.je(slow.go, C::T_NEAR);
        c.cdq();
        c.idiv(ecx);
    } else {
        c.xor_(edx, edx);
        c.div(ecx);
    }
    // The quotient goes to lo and the remainder to hi, as idiv and div leave them in eax and edx.
    c.mov(lo(c), eax);
    c.mov(hi(c), edx);
    c.L(slow.back);
}
EMIT(Div) {
    divide(c, op, true);
    return true;
}
EMIT(Divu) {
    divide(c, op, false);
    return true;
}

// ---- traps: the handler raises
void trap_if(C &c, const DecodedOp &op, Cond cond, bool immediate, bool is_signed) {
    C::SlowPath &slow = c.slow_path(op);
    const R32 a = c.read(op.s, ecx);
    // The slow path is taken when the trap condition holds. The immediate forms compare with
    // op.imm's 32-bit signed pattern even when an unsigned jump reads the result.
    if (immediate)
        c.cmp(a, static_cast<std::int32_t>(op.imm));
    else
        c.cmp(a, c.read(op.t, edx));
    switch (cond) {
    case Cond::Eq:
        c.je(slow.go, C::T_NEAR);
        break;
    case Cond::Ne:
        c.jne(slow.go, C::T_NEAR);
        break;
    case Cond::Ge:
        if (is_signed)
            c.jge(slow.go, C::T_NEAR);
        else
            c.jae(slow.go, C::T_NEAR);
        break;
    // Only Lt reaches the default, since the rows below pass Ge, Lt, Eq and Ne.
    default: // Lt
        if (is_signed)
            c.jl(slow.go, C::T_NEAR);
        else
            c.jb(slow.go, C::T_NEAR);
        break;
    }
    c.L(slow.back);
}
#define TRAP(name, cond, immediate, is_signed)                                                     \
    EMIT(name) {                                                                                   \
        trap_if(c, op, Cond::cond, immediate, is_signed);                                          \
        return true;                                                                               \
    }
// Each row gives the condition, the immediate form and the signedness; trap_if reads is_signed
// only for Ge and Lt.
TRAP(Tge, Ge, false, true)
TRAP(Tgeu, Ge, false, false)
TRAP(Tlt, Lt, false, true)
TRAP(Tltu, Lt, false, false)
TRAP(Teq, Eq, false, true)
TRAP(Tne, Ne, false, true)
TRAP(Tgei, Ge, true, true)
TRAP(Tgeiu, Ge, true, false)
TRAP(Tlti, Lt, true, true)
TRAP(Tltiu, Lt, true, false)
TRAP(Teqi, Eq, true, true)
TRAP(Tnei, Ne, true, true)
#undef TRAP

// ---- loads and stores: the page table's fast way inline, the handler off it
template <class Load> bool load(C &c, const DecodedOp &op, unsigned size, Load load_into) {
    if (op.d == kSink)
        return false; // rare: the handler keeps the access and its faults
    C::SlowPath &slow = c.address(op, size, false);
    // out(d) is asked for after address(), which used eax and rdx, so d may be eax: the load reads
    // rdx + rax before writing it.
    const R32 d = c.out(op.d);
    load_into(d);
    c.done(op.d, d);
    // back sits after done(), so the handler's return skips the inline write of d.
    c.L(slow.back);
    return true;
}
EMIT(Lb) {
    return load(c, op, 1, [&c](const R32 &d) { c.movsx(d, c.byte[rdx + rax]); });
}
EMIT(Lbu) {
    return load(c, op, 1, [&c](const R32 &d) { c.movzx(d, c.byte[rdx + rax]); });
}
EMIT(Lh) {
    return load(c, op, 2, [&c](const R32 &d) { c.movsx(d, c.word[rdx + rax]); });
}
EMIT(Lhu) {
    return load(c, op, 2, [&c](const R32 &d) { c.movzx(d, c.word[rdx + rax]); });
}
EMIT(Lw) {
    return load(c, op, 4, [&c](const R32 &d) { c.mov(d, c.dword[rdx + rax]); });
}
EMIT(Lwc1) {
    // The word goes through ecx, since eax and rdx hold the address, into the FPU register in the
    // state.
    C::SlowPath &slow = c.address(op, 4, false);
    c.mov(ecx, c.dword[rdx + rax]);
    c.mov(c.fpr(op.d), ecx);
    c.L(slow.back);
    return true;
}

void store(C &c, const DecodedOp &op, unsigned size) {
    C::SlowPath &slow = c.address(op, size, true);
    // t is read with ecx as scratch because eax and rdx hold the address. cvt8 and cvt16 give the
    // register's low byte or halfword to store.
    const R32 v = c.read(op.t, ecx);
    if (size == 1)
        c.mov(c.byte[rdx + rax], v.cvt8());
    else if (size == 2)
        c.mov(c.word[rdx + rax], v.cvt16());
    else
        c.mov(c.dword[rdx + rax], v);
    c.L(slow.back);
}
EMIT(Sb) {
    store(c, op, 1);
    return true;
}
EMIT(Sh) {
    store(c, op, 2);
    return true;
}
EMIT(Sw) {
    store(c, op, 4);
    return true;
}
EMIT(Swc1) {
    C::SlowPath &slow = c.address(op, 4, true);
    c.mov(ecx, c.fpr(op.t));
    c.mov(c.dword[rdx + rax], ecx);
    c.L(slow.back);
    return true;
}

// ---- the floating-point unit's moves (its arithmetic is the handlers')
EMIT(Mfc1) {
    if (op.d != kSink) {
        c.mov(eax, c.fpr(op.s));
        c.done(op.d, eax);
    }
    return true;
}
EMIT(Mtc1) {
    c.mov(c.fpr(op.d), c.read(op.t, ecx));
    return true;
}
EMIT(MovS) {
    c.mov(eax, c.fpr(op.s));
    c.mov(c.fpr(op.d), eax);
    return true;
}
EMIT(AbsS) {
    c.mov(eax, c.fpr(op.s));
    // Clears the sign bit of the single's bit pattern with no floating-point operation; NegS flips
    // the same bit.
    c.and_(eax, 0x7FFFFFFF);
    c.mov(c.fpr(op.d), eax);
    return true;
}
EMIT(NegS) {
    c.mov(eax, c.fpr(op.s));
    c.xor_(eax, 0x80000000u);
    c.mov(c.fpr(op.d), eax);
    return true;
}

// ---- branches and jumps: the condition now, the exit after the delay slot
#define BRANCH(name, cond)                                                                         \
    EMIT(name) {                                                                                   \
        c.compare(op.s, op.t);                                                                     \
        c.branch(op, Cond::cond);                                                                  \
        return true;                                                                               \
    }
// compare() sets the flags and branch() decides whether they stay in the flags or go to the frame
// byte. The likely forms differ only by their instruction info, which branch() reads.
BRANCH(Beq, Eq)
BRANCH(Bne, Ne)
BRANCH(Beql, Eq)
BRANCH(Bnel, Ne)
#undef BRANCH
#define BRANCH_ZERO(name, cond, links)                                                             \
    EMIT(name) {                                                                                   \
        c.compare(op.s, 0);                                                                        \
        if (links)                                                                                 \
            c.link(31, op.imm);                                                                    \
        c.branch(op, Cond::cond);                                                                  \
        return true;                                                                               \
    }
BRANCH_ZERO(Blez, Le, false)
BRANCH_ZERO(Bgtz, Gt, false)
BRANCH_ZERO(Bltz, Lt, false)
BRANCH_ZERO(Bgez, Ge, false)
BRANCH_ZERO(Blezl, Le, false)
BRANCH_ZERO(Bgtzl, Gt, false)
BRANCH_ZERO(Bltzl, Lt, false)
BRANCH_ZERO(Bgezl, Ge, false)
BRANCH_ZERO(Bltzal, Lt, true)
BRANCH_ZERO(Bgezal, Ge, true)
BRANCH_ZERO(Bltzall, Lt, true)
BRANCH_ZERO(Bgezall, Ge, true)
#undef BRANCH_ZERO
#define BRANCH_FPU(name, cond)                                                                     \
    EMIT(name) {                                                                                   \
        c.test(c.field(offsetof(CpuState, fcsr)), fpu::condition_bit(op.a));                       \
        c.branch(op, Cond::cond);                                                                  \
        return true;                                                                               \
    }
BRANCH_FPU(Bc1f, Zero)
BRANCH_FPU(Bc1t, NonZero)
BRANCH_FPU(Bc1fl, Zero)
BRANCH_FPU(Bc1tl, NonZero)
#undef BRANCH_FPU

EMIT(J) {
    (void)c, (void)op;
    // The jump itself is the block's exit operation, so j emits nothing.
    return true;
}
EMIT(Jal) {
    c.link(31, op.imm);
    return true;
}
EMIT(Jr) {
    // The target goes into jump_target, where exit_register() reads it at the block's exit.
    c.mov(c.field(offsetof(CpuState, jump_target)), c.read(op.s, ecx));
    return true;
}
EMIT(Jalr) {
    // The target is stored before the link, so jalr with d equal to s jumps to the old value of s.
    c.mov(c.field(offsetof(CpuState, jump_target)), c.read(op.s, ecx));
    c.link(op.d, op.imm);
    return true;
}

// ---- nothing to do
EMIT(Sync) {
    (void)c, (void)op;
    return true;
}
EMIT(Pref) {
    (void)c, (void)op;
    return true;
}
EMIT(Nop) {
    (void)c, (void)op;
    return true;
}

#undef EMIT

// The table is indexed by Handler: the rows of instructions.def in order, then the
// pseudo-handlers, whose order must match the Handler enum; the static_assert checks only the
// count. Of the pseudo-handlers, Nop has an inline form, the exits are never asked since compile()
// handles them first, and the rest call their handlers.
constexpr Emitter kEmitters[] = {
#define INSTRUCTION(name, mnemonic, match, mask, format, flags) &emit<Handler::name>,
#include "handheld/cpu/instructions.def"
#undef INSTRUCTION
    &emit<Handler::Reserved>,     &emit<Handler::Nop>,        &emit<Handler::Probe>,
    &emit<Handler::Stub>,         &emit<Handler::ExitJump>,   &emit<Handler::ExitBranch>,
    &emit<Handler::ExitRegister>, &emit<Handler::FetchFault>, &emit<Handler::Return>,
};
static_assert(std::size(kEmitters) == static_cast<std::size_t>(Handler::Count));

} // namespace

// handler must be below Handler::Count, since the table is read without a check.
Emitter emitter(Handler handler) {
    return kEmitters[static_cast<std::size_t>(handler)];
}

} // namespace zelvo::jit
