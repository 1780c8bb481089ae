// Emits one block's host code: its entry checks, its guest registers in host registers, each
// operation inline (emitters.cpp) or as a call of the interpreter's handler, and its exits through
// link slots.
//
// Host registers: rbp holds the CpuState, r14 the instructions the run may still take, r15 the
// page tables' fast way; rax, rcx and rdx are scratch; the other nine hold the guest registers
// the block uses most, loaded at its entry and written back wherever it leaves (and before a
// handler runs, reloaded after).
#pragma once

#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>
#include <xbyak/xbyak_util.h>

#include "handheld/cpu/code_cache.h"
#include "handheld/cpu/cpu_state.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

namespace zelvo::jit {

class Jit;

// What the emitted code reaches outside itself.
struct Runtime {
    Jit *jit;
    const void *leave;           // the stub back to the run loop (rdx: the slot left by)
    const void *const *handlers; // the threaded code's, by Handler
};

class BlockCompiler : public Xbyak::CodeGenerator {
  public:
    // Emits into [at, at + room); `slots` are the block's two link slots.
    BlockCompiler(std::uint8_t *at, std::size_t room, const Runtime &runtime, Block &block,
                  void **slots);
    // Emits the block; throws Xbyak::Error when it does not fit.
    void compile();

    // ---- for the emitters
    using R32 = Xbyak::Reg32;
    static constexpr unsigned kSink = CpuState::kSink;
    // Guest register r's value in a host register: its own, or `scratch` loaded (zero for $zero).
    R32 read(unsigned r, const R32 &scratch);
    // Where to compute guest register d's new value: its host register, or eax.
    R32 out(unsigned d);
    // Guest register d was computed into `value` (out(d)).
    void done(unsigned d, const R32 &value);
    // Register d's current value in out(d) (for an operation that may keep it).
    R32 keep(unsigned d);
    static bool same(const R32 &a, const R32 &b) { return a.getIdx() == b.getIdx(); }
    // d = f(a, b) for a two-operand host instruction f(x, y): x = x op y.
    void binary(const DecodedOp &op, const std::function<void(const R32 &, const R32 &)> &f,
                bool commutative);
    // The state's words.
    Xbyak::Address gpr(unsigned r) { return dword[rbp + static_cast<int>(4 * r)]; }
    Xbyak::Address fpr(unsigned f) {
        return dword[rbp + static_cast<int>(offsetof(CpuState, fpr) + 4 * f)];
    }
    Xbyak::Address field(std::size_t offset) { return dword[rbp + static_cast<int>(offset)]; }
    // The way to the operation's handler, for cases its inline form leaves: jump to `go`; the
    // handler's outcome comes back at `back` (to be placed after the inline form).
    struct SlowPath {
        Xbyak::Label go, back;
        const DecodedOp *op;
    };
    SlowPath &slow_path(const DecodedOp &op);
    // The host address of a load or store of `size` bytes at guest R[op.s] + op.imm, in rdx + rax,
    // by the page table (`write`: the write table); off the fast way to the handler.
    SlowPath &address(const DecodedOp &op, unsigned size, bool write);
    // A branch's condition, and where it is kept until the block's exit.
    enum class Cond { Eq, Ne, Lt, Ge, Le, Gt, Zero, NonZero };
    void branch(const DecodedOp &op, Cond cond);
    // Sets the flags for a comparison of guest registers s and t.
    void compare(unsigned s, unsigned t);
    // Writes `value` into guest register d (a link).
    void link(unsigned d, std::uint32_t value);
    bool has_lzcnt() const { return lzcnt_; }

  private:
    struct Analysis;
    void analyse();
    void load_all();
    void write_back(std::uint64_t dirty);
    void set_instructions();
    // To the operation's handler, and back at `back`.
    void to_handler(const DecodedOp &op, const Xbyak::Label &back);
    void reload_all();
    void jump_if(Cond cond, const Xbyak::Label &to);
    void set_if(Cond cond, const Xbyak::Address &to);
    void emit_exit(const DecodedOp &op);
    void exit_to(std::uint32_t target, int slot);
    void exit_register();
    void loop_back();
    void emit_cold();

    const Runtime &runtime_;
    Block &block_;
    void **slots_;
    std::array<int, 33> host_{}; // guest register -> index in the cache registers, or -1
    std::uint64_t cached_ = 0;   // guest registers held in host registers
    std::uint64_t dirty_ = 0;    // of those, the ones written since the entry
    std::uint64_t written_ = 0;  // of those, the ones the block writes
    bool loops_ = false;         // the block branches back to its own start
    bool slot_calls_ = false;    // its delay slot may call a handler (which may drop code)
    bool lzcnt_ = false;
    // A branch's condition: in the flags right at the exit (`pending_`), or in a byte of the frame.
    bool condition_in_flags_ = false;
    Cond cond_ = Cond::Eq;
    bool likely_ = false;
    std::uint32_t at_ = 0;       // the operation being emitted
    unsigned handler_calls_ = 0; // handler calls and ways to them emitted so far
    Xbyak::Label top_, over_, dead_, left_, likely_not_taken_, handler_;
    std::uint32_t exit_target_[2] = {};
    std::deque<SlowPath> slow_;
    std::deque<Xbyak::Label> labels_;
    std::deque<std::function<void()>> cold_;
};

// The frame compiled code runs in (below the entry stub's pushes): the run's limit, and the byte
// a branch keeps its condition in across its delay slot.
inline constexpr int kFrameLimit = 0;
inline constexpr int kFrameTaken = 8;
inline constexpr int kFrameReturn = 16; // where the way to a handler returns to
inline constexpr int kFrameBytes = 24;

// Emits an operation inline; false when it has no inline form (the handler is called).
using Emitter = bool (*)(BlockCompiler &, const DecodedOp &);
// By Handler.
Emitter emitter(Handler handler);
// The Handler a threaded-code handler address is.
Handler handler_of(const void *const *handlers, const void *handler);

} // namespace zelvo::jit
