#include "handheld/cpu/jit/jit.h"

#include "handheld/cpu/jit/block_compiler.h"

#include <chrono>
#include <limits>

namespace zelvo::jit {

namespace {

using namespace Xbyak::util;

constexpr std::size_t kStubBytes = 4096;
// Room for the longest block's code (256 instructions, each with a way to its handler).
constexpr std::size_t kMaxBlockBytes = 64 * 1024;
constexpr std::size_t kSlotsPerBlock = 2;
// A block that could not be compiled is not tried again.
constexpr std::uint16_t kNever = std::numeric_limits<std::uint16_t>::max();

} // namespace

Jit::Jit(Interpreter &interpreter, const JitOptions &options)
    : interpreter_(interpreter), options_(options),
      memory_(kStubBytes + options.code_budget, options.code_budget / 8) {
    emit_stubs();
    reset();
}

void Jit::emit_stubs() {
    memory_.make_writable(0, kStubBytes);
    Xbyak::CodeGenerator gen(kStubBytes, memory_.code());
    // enter(state, code, remaining, tables, limit): the callee-saved registers kept, the frame
    // made, into the block's code.
    enter_ = gen.getCurr<Enter>();
    gen.push(rbx);
    gen.push(rbp);
    gen.push(r12);
    gen.push(r13);
    gen.push(r14);
    gen.push(r15);
    gen.sub(rsp, kFrameBytes);
    gen.mov(qword[rsp + kFrameLimit], r8);
    gen.mov(rbp, rdi);
    gen.mov(r14, rdx);
    gen.mov(r15, rcx);
    gen.xor_(edx, edx);
    gen.jmp(rsi);
    // Back to the run loop: the instructions left in rax, the slot (rdx) as it is.
    gen.align(16);
    leave_ = gen.getCurr();
    gen.mov(rax, r14);
    gen.add(rsp, kFrameBytes);
    gen.pop(r15);
    gen.pop(r14);
    gen.pop(r13);
    gen.pop(r12);
    gen.pop(rbp);
    gen.pop(rbx);
    gen.ret();
    stubs_end_ = kStubBytes;
    memory_.make_executable(0, kStubBytes);
}

void Jit::reset() {
    used_ = stubs_end_;
    slots_used_ = 0;
    pending_link_ = nullptr;
    code_cache_flushes_ = interpreter_.code_cache().flushes();
}

const void *Jit::code_for(Block &block) {
    if (interpreter_.code_cache().flushes() != code_cache_flushes_) {
        // The blocks are gone, and with them every way into their code.
        reset();
        ++figures_.flushes;
    }
    const void *code = block.native;
    if (code == nullptr && block.prefix == 0 && block.runs != kNever &&
        ++block.runs > options_.compile_after)
        code = compile(block);
    if (code != nullptr && pending_link_ != nullptr)
        *pending_link_ = const_cast<void *>(code);
    pending_link_ = nullptr;
    return code;
}

const void *Jit::compile(Block &block) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t slots_room = memory_.data_size() / sizeof(void *);
    if (used_ + kMaxBlockBytes > memory_.code_size() || slots_used_ + kSlotsPerBlock > slots_room) {
        // The budget is full: every block goes (their code with them) and the buffer is used
        // again from its start. This one runs in the interpreter this time.
        interpreter_.code_cache().drop_all();
        reset();
        ++figures_.flushes;
        return nullptr;
    }
    void **slots = reinterpret_cast<void **>(memory_.data()) + slots_used_;
    const Runtime runtime{this, leave_, interpreter_.handlers()};
    std::uint8_t *at = memory_.code() + used_;
    memory_.make_writable(used_, kMaxBlockBytes);
    std::size_t size = 0;
    try {
        BlockCompiler compiler(at, kMaxBlockBytes, runtime, block, slots);
        compiler.compile();
        size = compiler.getSize();
    } catch (const Xbyak::Error &) {
        block.runs = kNever;
    }
    memory_.make_executable(used_, size);
    if (size == 0)
        return nullptr;
    // The next block starts on a fresh cache line.
    used_ += (size + 63) / 64 * 64;
    slots_used_ += kSlotsPerBlock;
    block.native = at;
    ++figures_.blocks;
    figures_.code_bytes += size;
    figures_.nanoseconds +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    return at;
}

BlockExit Jit::run(const void *code, std::uint64_t limit) {
    CpuState &state = interpreter_.state();
    const NativeReturn back = enter_(&state, code, limit - state.instructions,
                                     interpreter_.memory().fast_tables(), limit);
    if (back.slot == kLeftByHandler) // the handler left the count, the pc and the reason
        return exit_;
    state.instructions = limit - back.remaining;
    pending_link_ = back.slot;
    return BlockExit::Continue;
}

bool Jit::run_operation(Jit *jit, Block *block, const DecodedOp *op) {
    const BlockExit exit = jit->interpreter_.run_operation(block, op);
    if (exit == BlockExit::Ran)
        return true;
    jit->exit_ = exit;
    return false;
}

const void *Jit::lookup(Jit *jit, std::uint32_t pc) {
    const Block *block = jit->interpreter_.code_cache().find(pc);
    return block != nullptr ? block->native : nullptr;
}

void Jit::add_figures(CodeCacheFigures &figures) const {
    figures.compiles = true;
    figures.compiled_blocks = figures_.blocks;
    figures.compiled_bytes = figures_.code_bytes;
    figures.compile_nanoseconds = figures_.nanoseconds;
    figures.compiled_flushes = figures_.flushes;
}

Interpreter::BackendFactory backend(const JitOptions &options) {
    return [options](Interpreter &interpreter) -> std::unique_ptr<NativeBackend> {
        return std::make_unique<Jit>(interpreter, options);
    };
}

} // namespace zelvo::jit
