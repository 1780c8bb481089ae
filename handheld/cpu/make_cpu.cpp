/*
 * Picks which CPU to build: when ZELVO_JIT is set, the default is an interpreter with a JIT
 * backend and the code cache budget; otherwise, or for any other kind, a plain interpreter.
 */
#include "handheld/cpu/cpu.h"
#include "handheld/cpu/interpreter.h"
#if ZELVO_JIT
#include "handheld/cpu/jit/jit.h"
#endif

namespace zelvo {

bool jit_available() {
    return ZELVO_JIT != 0;
}

CpuKind default_cpu_kind() {
    return jit_available() ? CpuKind::Jit : CpuKind::Interpreter;
}

std::unique_ptr<Cpu> make_cpu(GuestMemory &memory) {
    return make_cpu_of(default_cpu_kind(), memory);
}

std::unique_ptr<Cpu> make_cpu_of(CpuKind kind, GuestMemory &memory) {
#if ZELVO_JIT
    if (kind == CpuKind::Jit)
        return std::make_unique<Interpreter>(memory, kCodeCacheBudget, jit::backend());
#endif
    (void)kind;
    return std::make_unique<Interpreter>(memory);
}

} // namespace zelvo
