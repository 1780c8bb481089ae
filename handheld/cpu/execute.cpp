// The interpreter's threaded code: one handler per operation, each ending in a jump straight to
// the next operation's handler (GNU labels as values, which g++, clang and Emscripten compile),
// and block exits that jump into the next block through its link.
//
// Instructions are counted a block at a time, as a block is entered; a block left early (a fault,
// a probe, a watch, code that changed under it) takes back what it did not run.
#include "handheld/cpu/fpu.h"
#include "handheld/cpu/interpreter.h"

#include <bit>
#include <cstring>
#include <iterator>

namespace zelvo {

namespace {

constexpr std::uint32_t kFir = 0x00010000; // the FPU implements single precision

// Reverses the four bytes, so 0x11223344 becomes 0x44332211; wsbw uses it directly and
// reverse_bits uses it as its last step.
std::uint32_t byte_swap(std::uint32_t x) {
    return (x >> 24) | ((x >> 8) & 0x0000FF00u) | ((x << 8) & 0x00FF0000u) | (x << 24);
}

// Swaps neighbouring bits, then bit pairs, then nibbles, which reverses the bits inside each byte;
// the closing byte swap then reverses the byte order, so 0x00000001 becomes 0x80000000.
std::uint32_t reverse_bits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return byte_swap(x);
}

// lwl, lwr, swl and swr, little-endian: `byte` is the address's place in its aligned word.
std::uint32_t load_left(std::uint32_t old, std::uint32_t word, std::uint32_t byte) {
    // lwl puts bytes 0 through `byte` of the word into rt from the top down. At byte 1, rt keeps
    // its low half (0x00FFFFFF >> 8 = 0x0000FFFF) and the word's low two bytes go to the top
    // through word << 16. At byte 3 the whole word replaces rt.
    const unsigned shift = 8 * byte;
    const std::uint32_t keep = byte == 3 ? 0 : 0x00FFFFFFu >> shift;
    return (old & keep) | (word << (24 - shift));
}
std::uint32_t load_right(std::uint32_t old, std::uint32_t word, std::uint32_t byte) {
    const unsigned shift = 8 * byte;
    // Byte 0 is set apart because 32 - 0 would shift a 32-bit value by 32, which C++ leaves
    // undefined; there the whole word replaces rt. At byte 1, rt keeps its top byte (0xFF000000)
    // and takes the word's upper three bytes, shifted down by 8.
    const std::uint32_t keep = byte == 0 ? 0 : 0xFFFFFFFFu << (32 - shift);
    return (old & keep) | (word >> shift);
}
std::uint32_t store_left(std::uint32_t word, std::uint32_t value, std::uint32_t byte) {
    // swl writes rt's top bytes into memory bytes 0 through `byte`. At byte 0 only rt's top byte
    // lands, as value >> 24, in the word's low byte, and 0xFFFFFF00 keeps the other three. At byte
    // 3 all of rt replaces the word.
    const unsigned shift = 8 * byte;
    const std::uint32_t keep = byte == 3 ? 0 : 0xFFFFFF00u << shift;
    return (word & keep) | (value >> (24 - shift));
}
std::uint32_t store_right(std::uint32_t word, std::uint32_t value, std::uint32_t byte) {
    const unsigned shift = 8 * byte;
    // Byte 0 is set apart to avoid a shift by 32, and there all of rt is stored. At byte 2 the
    // mask 0xFFFFFFFF >> 16 = 0x0000FFFF keeps the word's low half, and rt's low half goes into
    // the top half through value << 16.
    const std::uint32_t keep = byte == 0 ? 0 : 0xFFFFFFFFu >> (32 - shift);
    return (word & keep) | (value << shift);
}

// Joins hi:lo into one 64-bit accumulator for mult, madd and msub; set_hilo splits it back, with
// the high word in hi.
std::uint64_t hilo(const CpuState &s) {
    return std::uint64_t{s.hi} << 32 | s.lo;
}

void set_hilo(CpuState &s, std::uint64_t value) {
    s.hi = static_cast<std::uint32_t>(value >> 32);
    s.lo = static_cast<std::uint32_t>(value);
}

} // namespace

// Three modes. With a null block it only hands out the label table. With a block and no `only`, it
// runs that block and goes on through links until an exit leaves or `limit` would be passed. With
// `only`, it runs that single operation and then returns.
Interpreter::Exit Interpreter::execute(Block *block, std::uint64_t limit, const DecodedOp *only) {
    // Its order has to match the Handler enumeration: the instructions.def entries first, then the
    // machine's own operations. The static_assert checks the count but not the order.
    static const void *const kHandlers[] = {
#define INSTRUCTION(name, mnemonic, match, mask, format, flags) &&op_##name,
#include "handheld/cpu/instructions.def"
#undef INSTRUCTION
        &&op_Reserved,   &&op_Nop,          &&op_Probe,      &&op_Stub,   &&op_ExitJump,
        &&op_ExitBranch, &&op_ExitRegister, &&op_FetchFault, &&op_Return,
    };
    static_assert(std::size(kHandlers) == static_cast<std::size_t>(Handler::Count));
    // Label addresses exist only inside this function. A call with no block is therefore how the
    // table reaches handlers_ before any block runs, and it runs nothing.
    if (block == nullptr) {
        handlers_ = kHandlers;
        return Exit::Continue;
    }

    // Local aliases for the register files; each handler indexes them by the decoded fields op->s,
    // op->t and op->d.
    std::uint32_t *const R = state_.gpr;
    std::uint32_t *const F = state_.fpr;
    // The fast way's read table, its write table right after it: one register for both.
    const std::uintptr_t *const fast = memory_.fast_tables();
    // Example: with state_.instructions at 100 and a block of 8, icount is 108 before the first
    // handler runs. The exits below subtract whatever part of the 8 did not run.
    std::uint64_t icount = state_.instructions + block->count;
    Block *cur = block;
    const DecodedOp *op = cur->ops();
    // Set by a branch handler and read by the block's exit operation, which comes after the delay
    // slot. It is never cleared, so each exit that reads it relies on its own branch having just
    // written it.
    bool taken = false;
    // Exits taken through FOLLOW or ExitRegister leave with this Continue; the other exits set
    // their own result before they leave.
    Exit result = Exit::Continue;
    // One operation alone: its handler, then back to the compiled code, whose count is the
    // block's already.
    DecodedOp alone[2];
    // The copy runs in a two-entry array whose second entry is the Return operation, so NEXT after
    // the copy ends the run. icount is not raised here because the compiled code has already
    // counted the block.
    if (only != nullptr) {
        alone[0] = *only;
        // The remaining fields are zero because op_Return reads none of them.
        alone[1] = DecodedOp{kHandlers[static_cast<std::size_t>(Handler::Return)], 0, 0, 0, 0, 0};
        op = alone;
        icount = state_.instructions;
    }
    // The instruction of the block that `op` is.
    const auto index = [&] { return cur->index_of(only != nullptr ? only : op); };

#define NEXT()                                                                                     \
    do {                                                                                           \
        ++op;                                                                                      \
        goto * op->handler;                                                                        \
    } while (0)
// fault_ is reset first so no field of an earlier fault survives. The raise label fills in pc and
// in_slot from the operation's place in the block.
#define RAISE(kind_, address_, size_)                                                              \
    do {                                                                                           \
        fault_ = FaultReport{};                                                                    \
        fault_.kind = CpuException::kind_;                                                         \
        fault_.address = (address_);                                                               \
        fault_.size = (size_);                                                                     \
        goto raise;                                                                                \
    } while (0)
// The host bytes of a load: the address plus its page's entry, or the slow way where there is
// none.
#define READ(address_, size_, pointer_)                                                            \
    const std::uint8_t *pointer_;                                                                  \
    {                                                                                              \
        const std::uintptr_t e_ = fast[(address_) >> kPageBits];                                   \
        if (e_ == 0) [[unlikely]] {                                                                \
            state_.instructions = icount;                                                          \
            pointer_ = slow_read(address_, size_);                                                 \
            if (pointer_ == nullptr)                                                               \
                goto memory_stop;                                                                  \
        } else {                                                                                   \
            pointer_ = reinterpret_cast<const std::uint8_t *>(e_ + (address_));                    \
        }                                                                                          \
    }
// The write table is the second half of fast_tables(). As in READ, an entry is added to the whole
// guest address. The slow path stores icount first so the slow path sees the right count, and a
// write that dropped decoded code leaves through code_changed.
#define WRITE(address_, value_, size_)                                                             \
    {                                                                                              \
        const std::uintptr_t e_ = (fast + GuestMemory::kTableEntries)[(address_) >> kPageBits];    \
        if (e_ == 0) [[unlikely]] {                                                                \
            state_.instructions = icount;                                                          \
            if (!slow_write(address_, value_, size_))                                              \
                goto memory_stop;                                                                  \
            if (code_changed_)                                                                     \
                goto code_changed;                                                                 \
        } else {                                                                                   \
            const auto v_ = (value_);                                                              \
            std::memcpy(reinterpret_cast<std::uint8_t *>(e_ + (address_)), &v_, size_);            \
        }                                                                                          \
    }
// The alignment check comes before any memory access. For example, lw at 0x1002 gives 0x1002 & 3 =
// 2 and raises AddressLoad with address 0x1002 and size 4, and rt keeps its old value.
#define LOAD(type_, result_, size_)                                                                \
    {                                                                                              \
        const std::uint32_t a = R[op->s] + op->imm;                                                \
        if (a & ((size_)-1))                                                                       \
            RAISE(AddressLoad, a, size_);                                                          \
        READ(a, size_, p);                                                                         \
        type_ v;                                                                                   \
        std::memcpy(&v, p, sizeof v);                                                              \
        R[op->d] = result_;                                                                        \
        NEXT();                                                                                    \
    }
// The register is cut down to the access width by the cast, so sb of 0x12345678 stores 0x78.
#define STORE(type_, size_)                                                                        \
    {                                                                                              \
        const std::uint32_t a = R[op->s] + op->imm;                                                \
        if (a & ((size_)-1))                                                                       \
            RAISE(AddressStore, a, size_);                                                         \
        const type_ v = static_cast<type_>(R[op->t]);                                              \
        WRITE(a, v, size_);                                                                        \
        NEXT();                                                                                    \
    }
// On to the block at `target` through link `i` when it is known and within the limit.
#define FOLLOW(i, target)                                                                          \
    do {                                                                                           \
        Block *next_ = cur->links[i];                                                              \
        if (next_ != nullptr && cur->link_generation[i] == code_.generation() &&                   \
            icount + next_->count <= limit) {                                                      \
            cur = next_;                                                                           \
            icount += cur->count;                                                                  \
            op = cur->ops();                                                                       \
            goto * op->handler;                                                                    \
        }                                                                                          \
        state_.pc = (target);                                                                      \
        link_from_ = cur;                                                                          \
        link_index_ = (i);                                                                         \
        goto leave;                                                                                \
    } while (0)
// If fpu::commit refuses the raised flags, the instruction raises FloatingPoint and the
// destination register keeps its old value.
#define FPU(outcome_, destination_)                                                                \
    {                                                                                              \
        const fpu::Outcome r_ = (outcome_);                                                        \
        if (!fpu::commit(state_.fcsr, r_.raised))                                                  \
            RAISE(FloatingPoint, 0, 0);                                                            \
        destination_ = r_.bits;                                                                    \
        NEXT();                                                                                    \
    }
// A branch only records its decision here. The next operation is its delay slot, and after that
// the block's exit reads `taken`.
#define BRANCH(condition)                                                                          \
    taken = (condition);                                                                           \
    NEXT();
// A likely branch not taken skips its delay slot: on to the exit, one instruction less.
#define BRANCH_LIKELY(condition)                                                                   \
    taken = (condition);                                                                           \
    if (!taken) {                                                                                  \
        --icount;                                                                                  \
        op += 2;                                                                                   \
        goto * op->handler;                                                                        \
    }                                                                                              \
    NEXT();
// A branch-and-link: the link is written whether or not it is taken, after its condition is read.
#define LINKED(branch, condition)                                                                  \
    {                                                                                              \
        const bool condition_ = (condition);                                                       \
        R[31] = op->imm;                                                                           \
        branch(condition_);                                                                        \
    }
// The NEXT inside is what keeps one trap handler from falling through into the next label.
#define TRAP_IF(condition)                                                                         \
    if (condition)                                                                                 \
        RAISE(Trap, 0, 0);                                                                         \
    NEXT();

    // link_from_ is cleared only for a block run, so a single operation leaves it as it was.
    // FOLLOW sets it again when it leaves through a link it could not take.
    if (only == nullptr)
        link_from_ = nullptr;
    goto * op->handler;

    // ---- shifts and arithmetic
op_Sll:
    R[op->d] = R[op->t] << op->a;
    NEXT();
op_Srl:
    R[op->d] = R[op->t] >> op->a;
    NEXT();
op_Rotr:
    R[op->d] = std::rotr(R[op->t], op->a);
    NEXT();
op_Sra:
    // The shift is done on the signed value, which C++20 defines as arithmetic, so 0x80000000
    // shifted right by 4 gives 0xF8000000.
    R[op->d] = static_cast<std::uint32_t>(static_cast<std::int32_t>(R[op->t]) >> op->a);
    NEXT();
op_Sllv:
    // Only the low five bits of rs count, so a shift by 33 shifts by 1.
    R[op->d] = R[op->t] << (R[op->s] & 31);
    NEXT();
op_Srlv:
    R[op->d] = R[op->t] >> (R[op->s] & 31);
    NEXT();
op_Rotrv:
    R[op->d] = std::rotr(R[op->t], static_cast<int>(R[op->s] & 31));
    NEXT();
op_Srav:
    R[op->d] = static_cast<std::uint32_t>(static_cast<std::int32_t>(R[op->t]) >> (R[op->s] & 31));
    NEXT();
op_Movz:
    if (R[op->t] == 0)
        R[op->d] = R[op->s];
    NEXT();
op_Movn:
    if (R[op->t] != 0)
        R[op->d] = R[op->s];
    NEXT();
op_Mfhi:
    R[op->d] = state_.hi;
    NEXT();
op_Mthi:
    state_.hi = R[op->s];
    NEXT();
op_Mflo:
    R[op->d] = state_.lo;
    NEXT();
op_Mtlo:
    state_.lo = R[op->s];
    NEXT();
op_Clz:
    // countl_zero of 0 is 32, so rd becomes 32 when rs is zero.
    R[op->d] = static_cast<std::uint32_t>(std::countl_zero(R[op->s]));
    NEXT();
op_Clo:
    R[op->d] = static_cast<std::uint32_t>(std::countl_one(R[op->s]));
    NEXT();
// Both operands are sign-extended to 64 bits before the multiply. -1 times 2 gives hi 0xFFFFFFFF
// and lo 0xFFFFFFFE.
op_Mult:
    set_hilo(state_, static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(R[op->s])} *
                                                static_cast<std::int32_t>(R[op->t])));
    NEXT();
op_Multu:
    set_hilo(state_, std::uint64_t{R[op->s]} * R[op->t]);
    NEXT();
op_Div : {
    // Division by zero leaves what the device's divider leaves: a quotient of -1 (1 for a
    // negative dividend) and the dividend as the remainder.
    const auto n = static_cast<std::int32_t>(R[op->s]);
    const auto d = static_cast<std::int32_t>(R[op->t]);
    if (d == 0) {
        state_.lo = n >= 0 ? 0xFFFFFFFFu : 1u;
        state_.hi = static_cast<std::uint32_t>(n);
    } else if (n == INT32_MIN && d == -1) {
        state_.lo = static_cast<std::uint32_t>(n);
        state_.hi = 0;
    } else {
        state_.lo = static_cast<std::uint32_t>(n / d);
        state_.hi = static_cast<std::uint32_t>(n % d);
    }
    NEXT();
}
op_Divu : {
    const std::uint32_t n = R[op->s], d = R[op->t];
    // As in the signed case, a zero divisor gives lo 0xFFFFFFFF and leaves the dividend in hi.
    state_.lo = d == 0 ? 0xFFFFFFFFu : n / d;
    state_.hi = d == 0 ? n : n % d;
    NEXT();
}
// The 64-bit sum wraps modulo 2^64, and no overflow is raised for it.
op_Madd:
    set_hilo(state_, hilo(state_) + static_cast<std::uint64_t>(
                                        std::int64_t{static_cast<std::int32_t>(R[op->s])} *
                                        static_cast<std::int32_t>(R[op->t])));
    NEXT();
op_Maddu:
    set_hilo(state_, hilo(state_) + std::uint64_t{R[op->s]} * R[op->t]);
    NEXT();
op_Msub:
    set_hilo(state_, hilo(state_) - static_cast<std::uint64_t>(
                                        std::int64_t{static_cast<std::int32_t>(R[op->s])} *
                                        static_cast<std::int32_t>(R[op->t])));
    NEXT();
op_Msubu:
    set_hilo(state_, hilo(state_) - std::uint64_t{R[op->s]} * R[op->t]);
    NEXT();
// On signed overflow, for example 0x7FFFFFFF + 1, the instruction raises Overflow and rd is left
// unchanged.
op_Add : {
    std::int32_t r;
    if (__builtin_add_overflow(static_cast<std::int32_t>(R[op->s]),
                               static_cast<std::int32_t>(R[op->t]), &r))
        RAISE(Overflow, 0, 0);
    R[op->d] = static_cast<std::uint32_t>(r);
    NEXT();
}
op_Addu:
    R[op->d] = R[op->s] + R[op->t];
    NEXT();
op_Sub : {
    std::int32_t r;
    if (__builtin_sub_overflow(static_cast<std::int32_t>(R[op->s]),
                               static_cast<std::int32_t>(R[op->t]), &r))
        RAISE(Overflow, 0, 0);
    R[op->d] = static_cast<std::uint32_t>(r);
    NEXT();
}
op_Subu:
    R[op->d] = R[op->s] - R[op->t];
    NEXT();
op_And:
    R[op->d] = R[op->s] & R[op->t];
    NEXT();
op_Or:
    R[op->d] = R[op->s] | R[op->t];
    NEXT();
op_Xor:
    R[op->d] = R[op->s] ^ R[op->t];
    NEXT();
op_Nor:
    R[op->d] = ~(R[op->s] | R[op->t]);
    NEXT();
op_Slt:
    // The comparison yields 0 or 1, which is stored as the whole word.
    R[op->d] = static_cast<std::int32_t>(R[op->s]) < static_cast<std::int32_t>(R[op->t]);
    NEXT();
op_Sltu:
    R[op->d] = R[op->s] < R[op->t];
    NEXT();
op_Max:
    // Signed comparison: max of 0xFFFFFFFF (-1) and 1 gives 1.
    R[op->d] = static_cast<std::int32_t>(R[op->s]) > static_cast<std::int32_t>(R[op->t]) ? R[op->s]
                                                                                         : R[op->t];
    NEXT();
op_Min:
    R[op->d] = static_cast<std::int32_t>(R[op->s]) < static_cast<std::int32_t>(R[op->t]) ? R[op->s]
                                                                                         : R[op->t];
    NEXT();
op_Tge:
    TRAP_IF(static_cast<std::int32_t>(R[op->s]) >= static_cast<std::int32_t>(R[op->t]));
op_Tgeu:
    TRAP_IF(R[op->s] >= R[op->t]);
op_Tlt:
    TRAP_IF(static_cast<std::int32_t>(R[op->s]) < static_cast<std::int32_t>(R[op->t]));
op_Tltu:
    TRAP_IF(R[op->s] < R[op->t]);
op_Teq:
    TRAP_IF(R[op->s] == R[op->t]);
op_Tne:
    TRAP_IF(R[op->s] != R[op->t]);
op_Tgei:
    TRAP_IF(static_cast<std::int32_t>(R[op->s]) >= static_cast<std::int32_t>(op->imm));
op_Tgeiu:
    TRAP_IF(R[op->s] >= op->imm);
op_Tlti:
    TRAP_IF(static_cast<std::int32_t>(R[op->s]) < static_cast<std::int32_t>(op->imm));
op_Tltiu:
    TRAP_IF(R[op->s] < op->imm);
op_Teqi:
    TRAP_IF(R[op->s] == op->imm);
op_Tnei:
    TRAP_IF(R[op->s] != op->imm);
op_Addi : {
    std::int32_t r;
    if (__builtin_add_overflow(static_cast<std::int32_t>(R[op->s]),
                               static_cast<std::int32_t>(op->imm), &r))
        RAISE(Overflow, 0, 0);
    R[op->d] = static_cast<std::uint32_t>(r);
    NEXT();
}
op_Addiu:
    R[op->d] = R[op->s] + op->imm;
    NEXT();
op_Slti:
    R[op->d] = static_cast<std::int32_t>(R[op->s]) < static_cast<std::int32_t>(op->imm);
    NEXT();
op_Sltiu:
    R[op->d] = R[op->s] < op->imm;
    NEXT();
op_Andi:
    R[op->d] = R[op->s] & op->imm;
    NEXT();
op_Ori:
    R[op->d] = R[op->s] | op->imm;
    NEXT();
op_Xori:
    R[op->d] = R[op->s] ^ op->imm;
    NEXT();
op_Lui:
    // op->imm already holds the finished value, and no shift happens here.
    R[op->d] = op->imm;
    NEXT();
op_Ext:
    // op->a is the field's lowest bit and op->imm its mask, so a = 4 with imm = 0xFF takes bits 4
    // to 11.
    R[op->d] = (R[op->s] >> op->a) & op->imm;
    NEXT();
op_Ins:
    // Here op->imm is the field's mask already in place. rt keeps its bits outside the mask and
    // takes rs, shifted left by op->a, inside it.
    R[op->d] = (R[op->t] & ~op->imm) | ((R[op->s] << op->a) & op->imm);
    NEXT();
op_Wsbh:
    // Swaps the bytes within each halfword, so 0x11223344 becomes 0x22114433.
    R[op->d] = ((R[op->t] & 0x00FF00FFu) << 8) | ((R[op->t] >> 8) & 0x00FF00FFu);
    NEXT();
op_Wsbw:
    R[op->d] = byte_swap(R[op->t]);
    NEXT();
op_Seb:
    R[op->d] = static_cast<std::uint32_t>(static_cast<std::int8_t>(R[op->t]));
    NEXT();
op_Bitrev:
    R[op->d] = reverse_bits(R[op->t]);
    NEXT();
op_Seh:
    R[op->d] = static_cast<std::uint32_t>(static_cast<std::int16_t>(R[op->t]));
    NEXT();
// These have nothing to do in the interpreter, but they still count as run.
op_Sync:
op_Pref:
op_Nop:
    NEXT();

    // ---- branches and jumps: the branch decides, its delay slot runs, the exit goes on
op_J:
    // The jump itself does nothing here; its target comes from the ExitJump operation that ends
    // the block.
    NEXT();
op_Jal:
    // op->imm holds the return address, and it is written before the delay slot runs.
    R[31] = op->imm;
    NEXT();
op_Jr:
    // The target is saved in jump_target before the delay slot runs, because the slot may
    // overwrite rs. ExitRegister reads it afterwards.
    state_.jump_target = R[op->s];
    NEXT();
op_Jalr:
    state_.jump_target = R[op->s];
    R[op->d] = op->imm;
    NEXT();
op_Beq:
    BRANCH(R[op->s] == R[op->t]);
op_Bne:
    BRANCH(R[op->s] != R[op->t]);
op_Blez:
    BRANCH(static_cast<std::int32_t>(R[op->s]) <= 0);
op_Bgtz:
    BRANCH(static_cast<std::int32_t>(R[op->s]) > 0);
op_Bltz:
    BRANCH(static_cast<std::int32_t>(R[op->s]) < 0);
op_Bgez:
    BRANCH(static_cast<std::int32_t>(R[op->s]) >= 0);
op_Bltzal:
    LINKED(BRANCH, static_cast<std::int32_t>(R[op->s]) < 0);
op_Bgezal:
    LINKED(BRANCH, static_cast<std::int32_t>(R[op->s]) >= 0);
op_Beql:
    // When not taken, the delay slot is skipped and one instruction is taken off the count, since
    // the block counted the slot.
    BRANCH_LIKELY(R[op->s] == R[op->t]);
op_Bnel:
    BRANCH_LIKELY(R[op->s] != R[op->t]);
op_Blezl:
    BRANCH_LIKELY(static_cast<std::int32_t>(R[op->s]) <= 0);
op_Bgtzl:
    BRANCH_LIKELY(static_cast<std::int32_t>(R[op->s]) > 0);
op_Bltzl:
    BRANCH_LIKELY(static_cast<std::int32_t>(R[op->s]) < 0);
op_Bgezl:
    BRANCH_LIKELY(static_cast<std::int32_t>(R[op->s]) >= 0);
op_Bltzall:
    LINKED(BRANCH_LIKELY, static_cast<std::int32_t>(R[op->s]) < 0);
op_Bgezall:
    LINKED(BRANCH_LIKELY, static_cast<std::int32_t>(R[op->s]) >= 0);
op_Bc1f:
    // op->a selects which floating-point condition bit is tested.
    BRANCH((state_.fcsr & fpu::condition_bit(op->a)) == 0);
op_Bc1t:
    BRANCH((state_.fcsr & fpu::condition_bit(op->a)) != 0);
op_Bc1fl:
    BRANCH_LIKELY((state_.fcsr & fpu::condition_bit(op->a)) == 0);
op_Bc1tl:
    BRANCH_LIKELY((state_.fcsr & fpu::condition_bit(op->a)) != 0);

op_ExitJump:
    // Link 0 holds the jump's fixed target. A link from an older code generation, or one that
    // would carry icount past `limit`, is not followed; instead the pc is set and the block
    // leaves.
    FOLLOW(0, op->imm);
op_ExitBranch:
    // Taken branches go through link 0 to op->imm, and untaken ones go through link 1 to end_pc,
    // the fall-through address.
    if (taken)
        FOLLOW(0, op->imm);
    FOLLOW(1, cur->end_pc);
// A register target has no stored link, so code_.find looks it up every time. If no block is
// found, or the limit would be passed, the run leaves with pc set to the target.
op_ExitRegister : {
    const std::uint32_t target = state_.jump_target;
    if (Block *next = code_.find(target); next != nullptr && icount + next->count <= limit) {
        cur = next;
        icount += cur->count;
        op = cur->ops();
        goto * op->handler;
    }
    state_.pc = target;
    goto leave;
}

    // ---- memory
op_Lb:
    LOAD(std::int8_t, static_cast<std::uint32_t>(v), 1);
op_Lbu:
    LOAD(std::uint8_t, v, 1);
op_Lh:
    LOAD(std::int16_t, static_cast<std::uint32_t>(v), 2);
op_Lhu:
    LOAD(std::uint16_t, v, 2);
op_Lw:
    LOAD(std::uint32_t, v, 4);
// The address, and the value read, are what a later sc checks before it stores.
op_Ll : {
    const std::uint32_t a = R[op->s] + op->imm;
    if (a & 3)
        RAISE(AddressLoad, a, 4);
    READ(a, 4, p);
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    R[op->d] = v;
    state_.linked = true;
    state_.linked_address = a;
    state_.linked_value = v;
    NEXT();
}
op_Lwl:
// There is no alignment check, because only the aligned word around `a` is read; op->a picks lwl
// (non-zero) or lwr.
op_Lwr : {
    // The aligned word around the address, merged into rt from its high (lwl) or low (lwr)
    // end, little-endian. (The two labels are one address: the op says which.)
    const std::uint32_t a = R[op->s] + op->imm;
    READ(a & ~3u, 4, p);
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    R[op->d] = op->a ? load_left(R[op->t], word, a & 3) : load_right(R[op->t], word, a & 3);
    NEXT();
}
op_Sb:
    STORE(std::uint8_t, 1);
op_Sh:
    STORE(std::uint16_t, 2);
op_Sw:
    STORE(std::uint32_t, 4);
op_Sc : {
    // Stores when the link holds: an ll of this address, and the word still what it read. Every
    // sc ends the link, stored or not, wherever it goes (as the architecture's later releases
    // say and cores of one processor do; an sc to another address than the ll's, which the
    // architecture leaves unpredictable, fails and ends it too).
    const std::uint32_t a = R[op->s] + op->imm;
    if (a & 3)
        RAISE(AddressStore, a, 4);
    std::uint32_t stored = 0;
    if (state_.linked && state_.linked_address == a) {
        READ(a, 4, p);
        std::uint32_t current;
        std::memcpy(&current, p, 4);
        if (current == state_.linked_value) {
            const std::uint32_t v = R[op->t];
            // The link ends and rd is set before WRITE, because WRITE can leave the block through
            // memory_stop or code_changed.
            state_.linked = false;
            R[op->d] = 1;
            WRITE(a, v, 4);
            NEXT();
        }
    }
    // The failing path: rd gets 0 and the link ends.
    state_.linked = false;
    R[op->d] = stored;
    NEXT();
}
op_Swl:
op_Swr : {
    // A read, merge and write of the aligned word; where there is no memory, a store's fault.
    const std::uint32_t a = R[op->s] + op->imm;
    const std::uint32_t aligned = a & ~3u;
    // Checked before READ, so that a word with no memory behind it is reported as a store's fault.
    if (!memory_.arena_offset(aligned)) {
        no_memory(aligned, 4, true);
        goto memory_stop;
    }
    READ(aligned, 4, p);
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    // op->a picks swl (non-zero) or swr. The merged word is written back whole.
    word = op->a ? store_left(word, R[op->t], a & 3) : store_right(word, R[op->t], a & 3);
    WRITE(aligned, word, 4);
    NEXT();
}
op_Lwc1 : {
    const std::uint32_t a = R[op->s] + op->imm;
    if (a & 3)
        RAISE(AddressLoad, a, 4);
    READ(a, 4, p);
    // The loaded bytes go straight into the floating-point register, with no conversion.
    std::memcpy(&F[op->d], p, 4);
    NEXT();
}
op_Swc1 : {
    const std::uint32_t a = R[op->s] + op->imm;
    if (a & 3)
        RAISE(AddressStore, a, 4);
    const std::uint32_t v = F[op->t];
    WRITE(a, v, 4);
    NEXT();
}

    // ---- the floating-point unit
op_Mfc1:
    R[op->d] = F[op->s];
    NEXT();
op_Mtc1:
    F[op->d] = R[op->t];
    NEXT();
op_Cfc1:
    // Control register 31 is fcsr and register 0 reads kFir; every other register reads 0.
    R[op->d] = op->a == 31 ? state_.fcsr : op->a == 0 ? kFir : 0;
    NEXT();
op_Ctc1:
    if (op->a == 31) {
        // Only the bits in fpu::kWritable take the new value, and the rest of fcsr is kept.
        state_.fcsr = (R[op->t] & fpu::kWritable) | (state_.fcsr & ~fpu::kWritable);
        // The new value stays in fcsr even when it makes fpu::traps true and the instruction then
        // raises FloatingPoint.
        if (fpu::traps(state_.fcsr))
            RAISE(FloatingPoint, 0, 0);
    }
    NEXT();
op_AddS:
    FPU(fpu::add(state_.fcsr, F[op->s], F[op->t]), F[op->d]);
op_SubS:
    FPU(fpu::sub(state_.fcsr, F[op->s], F[op->t]), F[op->d]);
op_MulS:
    FPU(fpu::mul(state_.fcsr, F[op->s], F[op->t]), F[op->d]);
op_DivS:
    FPU(fpu::div(state_.fcsr, F[op->s], F[op->t]), F[op->d]);
op_SqrtS:
    FPU(fpu::sqrt(state_.fcsr, F[op->s]), F[op->d]);
op_AbsS:
    // A bit operation on the sign alone: no flag is raised, and a NaN passes through with only its
    // sign cleared.
    F[op->d] = F[op->s] & 0x7FFFFFFFu;
    NEXT();
op_MovS:
    F[op->d] = F[op->s];
    NEXT();
op_NegS:
    F[op->d] = F[op->s] ^ 0x80000000u;
    NEXT();
op_RoundWS:
    FPU(fpu::to_word(F[op->s], fpu::Rounding::Nearest), F[op->d]);
op_TruncWS:
    FPU(fpu::to_word(F[op->s], fpu::Rounding::TowardZero), F[op->d]);
op_CeilWS:
    FPU(fpu::to_word(F[op->s], fpu::Rounding::Up), F[op->d]);
op_FloorWS:
    FPU(fpu::to_word(F[op->s], fpu::Rounding::Down), F[op->d]);
op_CvtWS:
    // Unlike the four conversions above, this one uses the rounding mode set in fcsr.
    FPU(fpu::to_word(F[op->s], fpu::rounding(state_.fcsr)), F[op->d]);
op_CvtSW:
    FPU(fpu::from_word(state_.fcsr, F[op->s]), F[op->d]);
op_CondS : {
    // The low four bits of op->a pick the comparison and the bits above them pick the condition
    // bit, so a = 0x12 compares with predicate 2 and sets condition bit 1.
    const fpu::Comparison c = fpu::compare(F[op->s], F[op->t], op->a & 15);
    if (!fpu::commit(state_.fcsr, c.raised))
        RAISE(FloatingPoint, 0, 0);
    const std::uint32_t bit = fpu::condition_bit(op->a >> 4);
    state_.fcsr = c.condition ? state_.fcsr | bit : state_.fcsr & ~bit;
    NEXT();
}

    // ---- exceptions
op_Syscall:
    // These three raise the exception named.
    RAISE(Syscall, 0, 0);
op_Break:
    RAISE(Break, 0, 0);
op_Cop0:
op_Cache:
    RAISE(CoprocessorUnusable, 0, 0);
op_Reserved:
op_VfpuTransfer:
op_Vfpu0:
op_Vfpu1:
op_Vfpu3:
op_LvS:
op_Vfpu4:
op_LvlrQ:
op_LvQ:
op_Vfpu5:
op_SvS:
op_Vfpu6:
op_SvlrQ:
op_SvQ:
op_Vfpu7:
    // The vector unit's encodings raise the same exception as an undecodable word; describe()
    // reports them with the note that they are not emulated.
    RAISE(ReservedInstruction, 0, 0);
op_FetchFault:
    // op->imm is the address that could not be fetched.
    RAISE(UnmappedFetch, op->imm, 4);

    // ---- the machine's own operations
op_Probe:
    if (probe_) {
        // The probe sees the count from before this block. If it says to stop, the whole block is
        // taken off, as if none of it had run, and the run leaves with pc at op->imm.
        state_.instructions = icount - cur->count;
        if (probe_(op->imm)) {
            icount -= cur->count;
            state_.pc = op->imm;
            result = Exit::Probed;
            goto leave;
        }
    }
    NEXT();
op_Stub:
    // A system call: the stub's two words count as run, whether the call returns at once or
    // the thread waits and goes on at ra later.
    state_.instructions = icount;
    // A system call ends any ll/sc link.
    state_.linked = false;
    stub_handler_(physical_address(op->imm));
    if (stop_requested_) {
        // On a stop request, pc is left at the stub's own address.
        state_.pc = op->imm;
        result = Exit::Stopped;
        goto leave;
    }
    if (pending_watch_) {
        watched_access_ = pending_watch_;
        pending_watch_.reset();
        // A watched access during the call stops the run at the return address, since the call
        // itself counts as run.
        state_.pc = R[31];
        result = Exit::Probed;
        goto leave;
    }
    NEXT();

    // ---- leaving the threaded code
op_Return:
    // Reached only after the single operation of an `only` run.
    result = Exit::Ran;
    goto leave;
raise : {
    // Example: a block of 5 that faults at k = 2 takes 3 off icount, so the 2 instructions before
    // the fault count. In a delay slot, pc goes back to the branch, so a rerun will decide the
    // branch again.
    const std::uint32_t k = index();
    fault_.pc = cur->pc + 4 * k;
    fault_.in_slot = cur->ends_in_slot && k == cur->count - 1;
    icount -= cur->count - k;
    state_.pc = fault_.in_slot ? fault_.pc - 4 : fault_.pc;
    result = Exit::Fault;
    goto leave;
}
memory_stop : {
    // slow_read or slow_write said why: a fault (in fault_), or a watched access to stop before.
    if (!watched_access_)
        goto raise;
    const std::uint32_t k = index();
    const bool in_slot = cur->ends_in_slot && k == cur->count - 1;
    icount -= cur->count - k;
    state_.pc = cur->pc + 4 * k - (in_slot ? 4 : 0);
    result = Exit::Probed;
    goto leave;
}
code_changed : {
    // A store dropped decoded code, perhaps this block's own: go on from the next instruction,
    // decoded afresh. In a delay slot the exit comes next anyway, and its links are stale now.
    code_changed_ = false;
    // The store itself counts as run. In a block of 6 with the store at k = 2, 3 are taken off, so
    // instructions 0 to 2 count, and pc becomes the block's pc plus 12.
    const std::uint32_t k = index();
    if (cur->ends_in_slot && k == cur->count - 1)
        NEXT();
    icount -= cur->count - k - 1;
    state_.pc = cur->pc + 4 * (k + 1);
    goto leave;
}
leave:
    // Every way out of the threaded code passes here, so this one write makes the count state_
    // keeps final.
    state_.instructions = icount;
    return result;

#undef NEXT
#undef RAISE
#undef READ
#undef WRITE
#undef LOAD
#undef STORE
#undef FOLLOW
#undef FPU
#undef BRANCH
#undef BRANCH_LIKELY
#undef TRAP_IF
#undef LINKED
}

} // namespace zelvo
