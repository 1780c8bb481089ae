// The CPU core a test runs: the JIT compiling every block at once (where the build has one), or
// the interpreter when ZELVO_TEST_CPU=interpreter (CTest runs the CPU's tests once with each).
#pragma once

#include "handheld/cpu/interpreter.h"
#if ZELVO_JIT
#include "handheld/cpu/jit/jit.h"
#endif

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zelvo::test {

inline bool testing_the_interpreter() {
    const char *chosen = std::getenv("ZELVO_TEST_CPU");
    return chosen != nullptr && std::string_view(chosen) == "interpreter";
}

// The JIT with no runs in the interpreter first, so that even code run once is compiled.
inline std::unique_ptr<Interpreter> make_jit_core(GuestMemory &memory,
                                                  std::size_t budget = kCodeCacheBudget) {
#if ZELVO_JIT
    jit::JitOptions options;
    options.compile_after = 0;
    return std::make_unique<Interpreter>(memory, budget, jit::backend(options));
#else
    return std::make_unique<Interpreter>(memory, budget);
#endif
}

inline std::unique_ptr<Interpreter> make_test_core(GuestMemory &memory,
                                                   std::size_t budget = kCodeCacheBudget) {
    return testing_the_interpreter() ? std::make_unique<Interpreter>(memory, budget)
                                     : make_jit_core(memory, budget);
}

} // namespace zelvo::test
