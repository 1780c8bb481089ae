// The CPU core's decoded code against hostile code, in process: what a write costs when it lands
// on decoded code, against the same write where nothing is decoded. Two writes: one store into a
// page decoded at every word through three views (the plain one and the kernel's two windows),
// and a thread start that copies a 128 KB argument block over 32 pages decoded at every word.
// Each figure is the write alone; the decoding before it is not timed. Then the machine's turns
// (as the page runs it) while a module decodes a block at every word and writes over them: the
// longest, against the interval at which a turn looks up from the module.
#include "handheld/cpu/cpu.h"
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "handheld/services/system.h"
#include "tests/support/mips_encoding.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kStoreProgram = 0x08900000; // sw zero, 0(s0); jr ra; nop
constexpr std::uint32_t kDataPage = 0x08B00000;     // where the store goes to warm it up
constexpr std::uint32_t kCodePage = 0x08A00000;     // where it goes when timed
constexpr std::uint32_t kViews[] = {0, 0x80000000, 0xA0000000};
constexpr int kA0 = 4;
constexpr int kS0 = 16;
constexpr int kRa = 31;

// A page of straight-line code ending in jr ra: called at any word but the last, it runs to the
// page's end, so that each call decodes a block of its own (of up to 256 instructions).
void write_page_code(GuestMemory &memory, std::uint32_t page) {
    for (std::uint32_t w = 0; w < kPageSize / 4 - 2; ++w)
        memory.write32(page + 4 * w, mips::addiu(kA0, kA0, 1));
    memory.write32(page + kPageSize - 8, mips::jr(kRa));
    memory.write32(page + kPageSize - 4, mips::kNop);
}

void call(Cpu &cpu, std::uint32_t address) {
    cpu.set_reg(kRa, kThreadReturnAddress);
    const RunOutcome outcome = cpu.run(address);
    if (outcome.kind != RunOutcome::Kind::ThreadReturned)
        throw std::runtime_error("the code did not return: " + outcome.fault);
}

// Calls every word of the page but the last through `view`: a block starts at each.
void decode_page(Cpu &cpu, std::uint32_t page, std::uint32_t view) {
    for (std::uint32_t w = 0; w < kPageSize / 4 - 1; ++w)
        call(cpu, (page + 4 * w) | view);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One store into kCodePage, timed; the page decoded through every view first when `decoded`.
double one_store(bool decoded) {
    GuestMemory memory;
    const std::unique_ptr<Cpu> cpu = make_cpu(memory);
    write_page_code(memory, kCodePage);
    if (decoded)
        for (const std::uint32_t view : kViews)
            decode_page(*cpu, kCodePage, view);
    memory.write32(kStoreProgram, mips::sw(0, 0, kS0));
    memory.write32(kStoreProgram + 4, mips::jr(kRa));
    memory.write32(kStoreProgram + 8, mips::kNop);
    cpu->set_reg(kS0, kDataPage);
    call(*cpu, kStoreProgram); // decoded, and its page's entries filled in
    cpu->set_reg(kS0, kCodePage + kPageSize / 2);
    const Clock::time_point start = Clock::now();
    call(*cpu, kStoreProgram);
    return seconds_since(start);
}

// A thread started with a 128 KB argument block, which the kernel copies to its stack's top,
// timed; the 32 pages it lands on decoded first when `decoded`.
double thread_start_copy(bool decoded) {
    constexpr std::uint32_t kBlock = 128 << 10;
    GuestMemory memory;
    const std::unique_ptr<Cpu> cpu = make_cpu(memory);
    System system(memory, 0);
    const std::int32_t uid =
        system.threads.create("args", kStoreProgram, 32, 2 * kBlock, 0x80000000, 0);
    const GuestThread *thread = system.threads.find(uid);
    if (thread == nullptr)
        throw std::runtime_error("no thread");
    const std::uint32_t top = thread->stack_base + thread->stack_size;
    if (decoded)
        for (std::uint32_t page = (top - kBlock) & ~kPageMask; page < top; page += kPageSize) {
            write_page_code(memory, page);
            decode_page(*cpu, page, 0);
        }
    const std::vector<std::uint8_t> block(kBlock, 0x5A);
    const Clock::time_point start = Clock::now();
    if (system.threads.start(uid, block, false) < 0)
        throw std::runtime_error("the thread did not start");
    return seconds_since(start);
}

// The write with and without decoded code under it, in milliseconds, and the difference.
void compare(benchmark::State &state, double (*write)(bool)) {
    double with = 0, without = 0;
    for (auto _ : state) {
        const double w = write(true);
        without += write(false);
        with += w;
        state.SetIterationTime(w);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_with_decoded_code"] = with / n * 1e3;
    state.counters["ms_without"] = without / n * 1e3;
    state.counters["ms_more"] = (with - without) / n * 1e3;
}

void BM_StoreIntoAPageDecodedThroughThreeViews(benchmark::State &state) {
    compare(state, one_store);
}
BENCHMARK(BM_StoreIntoAPageDecodedThroughThreeViews)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_ThreadStartCopyOver32DecodedPages(benchmark::State &state) {
    compare(state, thread_start_copy);
}
BENCHMARK(BM_ThreadStartCopyOver32DecodedPages)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// test_code_sweep over `pages` pages, `passes` times (each pass writes the code anew, over what
// the pass before decoded), run in turns: the longest turn, and how many there were.
void BM_LongestTurnWhileCodeIsDecodedAndDropped(benchmark::State &state) {
    const zelvo::test::TempDir ms0("zelvo-bench");
    double longest = 0, turns = 0;
    for (auto _ : state) {
        RunOptions options;
        options.ms0 = ms0.path();
        options.arguments = {std::to_string(state.range(0)), std::to_string(state.range(1))};
        std::ostringstream out;
        Machine machine(read_module(ZELVO_CODE_SWEEP_MODULE), options, out);
        ScriptRunner script({}, ".", out);
        machine.start(&script);
        for (;;) {
            const Clock::time_point start = Clock::now();
            const std::optional<RunEnd> end = machine.resume();
            longest = std::max(longest, seconds_since(start));
            ++turns;
            if (end) {
                // The module says it got no memory by stopping itself with -1, status 0.
                if (end->status != kExitOk ||
                    end->message.find("sceKernelSelfStopUnloadModule -1") != std::string::npos)
                    state.SkipWithError(end->message.c_str());
                break;
            }
        }
        state.SetIterationTime(longest);
    }
    state.counters["longest_turn_ms"] = longest * 1e3;
    state.counters["look_up_every_ms"] = static_cast<double>(kPollInterval.count());
    state.counters["turns"] = turns / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LongestTurnWhileCodeIsDecodedAndDropped)
    ->Args({64, 8})   // 64k blocks decoded and dropped eight times over
    ->Args({5759, 1}) // all of user RAM's free block: the budget filled and flushed
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
