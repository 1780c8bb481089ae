// test_code_sweep: a module that makes the CPU core decode a block at every word of memory. It
// fills the largest free block of user RAM (or its first PAGES pages, given as the argument) with
// code and calls into it one word after another, each call a new entry point.
//
// The code is groups of 64 words: 62 times `addiu a0, a0, 1`, then `jr ra` with `move v0, a0` in
// its delay slot. Called at word k of a group with a0 = 0, it returns 62 - k; at word 62, 0; at
// word 63 (the move, run as an instruction of its own), 62, the next group's additions. Every word
// but the region's last is called: the sum is 62 * 63 / 2 + 62 = 2015 per group, less 62.
//
// A second argument, PASSES, sweeps that many times, the code written anew before each pass: the
// stores land on code decoded by the pass before, which the core drops as they come.
//
// main leaves with sceKernelSelfStopUnloadModule(the sum of the last pass, the pages swept, the
// region's address), or (-1, 0, the allocator's answer) when it gets no memory.
#include "platform/module_info.h"
#include "platform/modulemgr.h"
#include "platform/sysmem.h"
#include "tests/modules/report.h"

ZELVO_MODULE_INFO("ZelvoTestCodeSweep", 0x0000, 1, 0);

namespace {

constexpr uint32_t page_size = 4096;
constexpr uint32_t group_words = 64;
constexpr uint32_t add_one = 0x24840001; // addiu a0, a0, 1
constexpr uint32_t jr_ra = 0x03E00008;
constexpr uint32_t move_v0_a0 = 0x00801021; // addu v0, a0, zero

uint32_t decimal(const char *text) {
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    return value;
}

void *as_pointer(uint32_t value) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(value));
}

} // namespace

int main(int argc, char *argv[]) {
    record_main(argc, argv);
    const SceSize free = sceKernelMaxFreeMemSize();
    uint32_t pages = free / page_size;
    if (argc > 1 && decimal(argv[1]) < pages)
        pages = decimal(argv[1]);
    const SceUID block = sceKernelAllocPartitionMemory(SYSMEM_PARTITION_USER, "code sweep",
                                                       SYSMEM_BLOCK_LOW, pages * page_size, 0);
    if (block < 0 || pages == 0)
        sceKernelSelfStopUnloadModule(-1, 0, as_pointer(static_cast<uint32_t>(block)));
    volatile uint32_t *const code =
        static_cast<volatile uint32_t *>(sceKernelGetBlockHeadAddr(block));

    const uint32_t passes = argc > 2 && decimal(argv[2]) > 0 ? decimal(argv[2]) : 1;
    const uint32_t words = pages * page_size / 4;
    using Entry = uint32_t (*)(uint32_t);
    uint32_t sum = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t k = i % group_words;
            code[i] = k < group_words - 2 ? add_one : k == group_words - 2 ? jr_ra : move_v0_a0;
        }
        sum = 0;
        for (uint32_t i = 0; i + 1 < words; ++i)
            sum += reinterpret_cast<Entry>(const_cast<uint32_t *>(code + i))(0);
    }
    sceKernelSelfStopUnloadModule(static_cast<int>(sum), pages, const_cast<uint32_t *>(code));
    return 0;
}
