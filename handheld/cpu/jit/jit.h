// The JIT: host code for the interpreter's blocks on x86-64, emitted with xbyak, beside the
// threaded code and run by the same run loop (NativeBackend).
//
// A block is compiled once the run loop has run it `compile_after` times: code that runs once (a
// module that jumps into every word of RAM) never pays for compiling. Its hot instructions are
// emitted inline (emitters.cpp), every other one as a call of the interpreter's own handler, which
// also takes every case an inline form leaves (a load or store off the page table's fast way, an
// overflow, a trap, a fault): faults, watches and changed code come out exactly as the
// interpreter's. Guest registers a block uses most live in host registers within it.
//
// Blocks jump into each other through link slots (data beside the code, set by the run loop, never
// by patching code); a block checks at its entry that it is still alive and that its instructions
// fit within the run's limit, and otherwise hands back to the run loop, which runs what remains in
// the interpreter. Compiled code has a budget: when it is full every block is dropped and the
// buffer used again from its start, as the code cache does.
#pragma once

#include "handheld/cpu/interpreter.h"
#include "handheld/cpu/jit/executable_memory.h"
#include "handheld/cpu/native_backend.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelvo::jit {

struct JitOptions {
    std::size_t code_budget = std::size_t{32} << 20; // bytes of host code at most
    unsigned compile_after = 2;                      // runs in the interpreter first (0: none)
};

// What compiled code returns to the run loop: the instructions it may still run, and the link slot
// it left by (to be set to the next block's code), or kLeftByHandler.
struct NativeReturn {
    std::uint64_t remaining;
    void **slot;
};
inline void **const kLeftByHandler = reinterpret_cast<void **>(1);

// Figures of the compiled code, for measurements.
struct JitFigures {
    std::uint64_t blocks = 0;     // compiled since the start
    std::uint64_t code_bytes = 0; // emitted since the start
    std::uint64_t flushes = 0;
    std::uint64_t nanoseconds = 0; // spent compiling
};

class Jit final : public NativeBackend {
  public:
    Jit(Interpreter &interpreter, const JitOptions &options);

    const void *code_for(Block &block) override;
    BlockExit run(const void *code, std::uint64_t limit) override;
    void unlink() override { pending_link_ = nullptr; }
    void add_figures(CodeCacheFigures &figures) const override;

    const JitFigures &figures() const { return figures_; }

    // ---- for compiled code, which calls these
    // Runs `op` through the interpreter's handler; false when the run must end (exit_ says why).
    static bool run_operation(Jit *jit, Block *block, const DecodedOp *op);
    // The compiled code of the block at `pc`, or nullptr.
    static const void *lookup(Jit *jit, std::uint32_t pc);

  private:
    using Enter = NativeReturn (*)(CpuState *state, const void *code, std::uint64_t remaining,
                                   const std::uintptr_t *tables, std::uint64_t limit);

    void emit_stubs();
    // Starts the buffer afresh: every block compiled before is unreachable.
    void reset();
    const void *compile(Block &block);

    Interpreter &interpreter_;
    JitOptions options_;
    ExecutableMemory memory_;
    std::size_t stubs_end_ = 0; // the stubs stay; blocks follow them
    std::size_t used_ = 0;      // code bytes taken
    std::size_t slots_used_ = 0;
    Enter enter_ = nullptr;
    const void *leave_ = nullptr; // back to the run loop
    std::uint64_t code_cache_flushes_ = 0;
    void **pending_link_ = nullptr;
    BlockExit exit_ = BlockExit::Continue; // why a handler ended the run
    JitFigures figures_;
};

// The JIT for an interpreter to run beside it.
Interpreter::BackendFactory backend(const JitOptions &options = {});

} // namespace zelvo::jit
