// Fuzz target: the handheld's own CPU core against the reference emulator. The input's bytes
// choose a program (every instruction, operand, register and memory byte, and the
// floating-point control), which runs on both, compared after every instruction; then on the JIT
// (its run split where the input's last byte says), against the interpreter.
#include "tests/reference/lockstep.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static zelvo::test::Lockstep lockstep;
    std::size_t at = 0;
    // The input as a stream of words; zeros once it runs out.
    const std::function<std::uint32_t()> random = [&]() -> std::uint32_t {
        std::uint32_t word = 0;
        const std::size_t n = std::min<std::size_t>(4, size - at);
        std::memcpy(&word, data + at, n);
        at += n;
        return word;
    };
    const zelvo::test::Program program = zelvo::test::generate_program(random, 16);
    const std::uint64_t split = size > 0 ? data[size - 1] % 32 : 0;
    if (const std::optional<std::string> difference = lockstep.run(program, split)) {
        std::fprintf(stderr, "cpu_differential_fuzz: the cores differ: %s\n", difference->c_str());
        std::abort();
    }
    return 0;
}
