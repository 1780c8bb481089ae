/*
 * Runs modules on the virtual handheld and turns its counters into spans between the points where
 * a module waits. A WaitRecorder attached to a Machine serves a fixed list of button samples and
 * appends one WaitPoint on each next_event call. measure_menu and seconds_per_idle_frame check the
 * shape of that list and cut it into Spans with span_between. call_loop_module builds a tiny
 * module word by word, and run_call_loop runs it with no driver. Each run gets its own TempFolder
 * as the Memory Stick, removed when the function returns.
 */
#include "tests/perf/probe.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zelvo::perf {

// A span with no graphics stores, or one measured with store counting off, has zero pixels and
// yields 0 instead of a division by zero.
double Span::instructions_per_pixel() const {
    return pixels() == 0 ? 0.0 : static_cast<double>(instructions) / static_cast<double>(pixels());
}

Span span_between(const WaitPoint &from, const WaitPoint &to) {
    // A counter that falls from `from` to `to` means the points were passed in the wrong order;
    // throwing stops the unsigned subtraction from wrapping to a huge count.
    if (to.instructions < from.instructions || to.stores < from.stores ||
        to.stored_bytes < from.stored_bytes)
        throw std::logic_error("wait points out of order");
    return {to.instructions - from.instructions, to.stores - from.stores,
            to.stored_bytes - from.stored_bytes,
            std::chrono::duration<double>(to.wall - from.wall).count()};
}

TempFolder::TempFolder() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the string's buffer becomes the new
    // folder's path; on failure errno says why.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-perf-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a folder " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is simply left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::uint64_t> WaitRecorder::next_event() {
    if (machine_ == nullptr)
        throw std::logic_error("WaitRecorder used before attach()");
    WaitPoint point;
    // If several threads are waiting, the one met last in the threads' order names the wait; if
    // none is waiting, waiting_for stays empty.
    point.instructions = machine_->system().threads.instructions();
    for (const auto &[uid, thread] : machine_->system().threads.threads())
        if (thread.state == ThreadState::Waiting)
            point.waiting_for = thread.waiting_for;
    point.stores = machine_->cpu().stores();
    point.stored_bytes = machine_->cpu().stored_bytes();
    point.wall = std::chrono::steady_clock::now();
    waits_.push_back(std::move(point));
    return std::nullopt;
}

std::optional<ControllerSample> WaitRecorder::sample(std::uint64_t) {
    // Once the list is used up, every read gets no sample. The screen is captured before the
    // sample is handed out, so screens() holds exactly one text per sample served.
    if (next_sample_ >= samples_.size())
        return std::nullopt;
    if (keep_screens_)
        screens_.push_back(machine_->screen_text());
    return samples_[next_sample_++];
}

namespace {

constexpr const char *kControllerWait = "controller sample";
constexpr const char *kDelayWait = "delay";

// Counts the stores into both views of graphics memory.
void count_graphics_stores(Cpu &cpu) {
    cpu.count_stores(kVramBase, kVramBase + kVramSize);
    cpu.count_stores(kVramUncachedBase, kVramUncachedBase + kVramSize);
}

std::string describe(const std::vector<WaitPoint> &waits) {
    std::ostringstream text;
    for (const WaitPoint &w : waits)
        text << " [" << w.waiting_for << " at " << w.instructions << "]";
    return text.str();
}

} // namespace

MenuMeasurement measure_menu(const std::filesystem::path &module_path, int redraws,
                             bool count_stores, std::optional<std::uint32_t> watched) {
    const ModuleFile module = read_module(module_path);
    const TempFolder ms0;
    RunOptions options;
    options.ms0 = ms0.path();

    // main's discarded sample, then one circle per redraw, then START.
    std::vector<std::uint32_t> samples{0};
    samples.insert(samples.end(), static_cast<std::size_t>(redraws), kCircle);
    samples.push_back(kStart);
    WaitRecorder recorder(std::move(samples));

    std::ostringstream out;
    Machine machine(module, options, out);
    if (count_stores)
        count_graphics_stores(machine.cpu());
    if (watched) {
        machine.cpu().set_watcher([](const WatchedAccess &) { return false; });
        const AddressRange word{*watched, 4};
        machine.cpu().watch({&word, 1});
    }
    recorder.attach(machine);

    MenuMeasurement result;
    result.end = machine.run(&recorder);

    // Expected waits: controller (main), controller (menu), then per redraw a delay and a
    // controller read, then the farewell's delay.
    const std::vector<WaitPoint> &waits = recorder.waits();
    // For redraws = 3 this is 9 waits: 0 and 1 are controller reads, then 2 delay, 3 read, 4
    // delay, 5 read, 6 delay, 7 read, and 8 the farewell's delay.
    const std::size_t expected = 2 + 2 * static_cast<std::size_t>(redraws) + 1;
    bool shaped = waits.size() == expected;
    for (std::size_t i = 0; shaped && i < expected; ++i)
        shaped = waits[i].waiting_for == (i < 2 || i % 2 == 1 ? kControllerWait : kDelayWait);
    if (!shaped)
        throw std::runtime_error("the module did not wait as the menu does:" + describe(waits) +
                                 "; run ended: " + result.end.message);
    result.first_menu = span_between(waits[0], waits[1]);
    // Redraw r runs from the delay at 2 + 2r to the read at 3 + 2r; for r = 0 that is waits[2] to
    // waits[3].
    for (int r = 0; r < redraws; ++r)
        result.redraws.push_back(span_between(waits[2 + 2 * r], waits[3 + 2 * r]));
    // START is asked for at the read that follows the last redraw.
    result.screen_after_redraw = recorder.screens().back();
    return result;
}

double seconds_per_idle_frame(const std::filesystem::path &module_path, int frames) {
    if (frames < 2)
        throw std::invalid_argument("measure at least two idle frames");
    const TempFolder ms0;
    RunOptions options;
    options.ms0 = ms0.path();
    // main's discarded sample, the idle frames, START.
    std::vector<std::uint32_t> samples(1 + static_cast<std::size_t>(frames), 0);
    samples.push_back(kStart);
    // No screen text is read at each sample, so capturing screens adds nothing to the wall time
    // measured.
    WaitRecorder recorder(std::move(samples), false);
    std::ostringstream out;
    Machine machine(read_module(module_path), options, out);
    recorder.attach(machine);
    const RunEnd end = machine.run(&recorder);
    const std::vector<WaitPoint> &waits = recorder.waits();
    // Waits: main's read, the menu's first read, then one read per idle sample.
    if (end.status != kExitOk || waits.size() < 2 + static_cast<std::size_t>(frames))
        throw std::runtime_error("the idle run did not go as the menu does: " + end.message);
    // From the first idle read, waits[2], to waits[1 + frames] there are frames - 1 intervals. For
    // frames = 5 that is waits[2] to waits[6], four intervals, which is why frames must be at
    // least 2.
    const Span idle = span_between(waits[2], waits[1 + static_cast<std::size_t>(frames)]);
    return idle.seconds / (frames - 1);
}

namespace {

constexpr std::uint32_t kLoopBase = 0x08900000;
constexpr std::uint32_t kStdoutNid = 0xA6BAB2E9;   // StdioForUser.sceKernelStdout
constexpr std::uint32_t kExitGameNid = 0x05572A5F; // LoadExecForUser.sceKernelExitGame

// The few MIPS instructions the loop needs; s0 counts the turns.
constexpr std::uint32_t kS0 = 16;
constexpr std::uint32_t kNop = 0;

// Together with ori_s0 this puts the full 32-bit turn count into s0 in two words: for 70000
// (0x11170), lui gets 0x1 and ori gets 0x1170.
constexpr std::uint32_t lui_s0(std::uint32_t high) {
    return 0x0Fu << 26 | kS0 << 16 | high;
}
constexpr std::uint32_t ori_s0(std::uint32_t low) {
    return 0x0Du << 26 | kS0 << 21 | kS0 << 16 | low;
}
constexpr std::uint32_t addiu_s0_minus_1() {
    return 0x09u << 26 | kS0 << 21 | kS0 << 16 | 0xFFFF;
}
constexpr std::uint32_t jal(std::uint32_t target) {
    return 0x03u << 26 | (target >> 2 & 0x03FFFFFF);
}
// bne s0, zero, target, for the branch at `at`.
constexpr std::uint32_t bnez_s0(std::uint32_t at, std::uint32_t target) {
    // The offset counts words from the instruction after the branch. Without the call, loop is
    // base + 8 and the branch is at base + 12, giving (8 - 16) / 4 = -2, stored as 0xFFFE. With
    // the call, the branch is at base + 20 and the offset is -4.
    const auto offset = static_cast<std::int32_t>(target - (at + 4)) / 4;
    return 0x05u << 26 | kS0 << 21 | (static_cast<std::uint32_t>(offset) & 0xFFFF);
}

} // namespace

ModuleFile call_loop_module(std::uint32_t iterations, bool with_call) {
    if (iterations == 0)
        throw std::invalid_argument("the call loop needs at least one turn");
    // Code, then two stubs of two words each, which binding fills in.
    constexpr std::uint32_t code_words = 11;
    // With 11 code words, the stdout stub sits at base + 44 and the exit stub at base + 52, so the
    // image ends at base + 60.
    const std::uint32_t stdout_stub = kLoopBase + 4 * code_words;
    const std::uint32_t exit_stub = stdout_stub + 8;

    std::vector<std::uint32_t> code{lui_s0(iterations >> 16), ori_s0(iterations & 0xFFFF)};
    const std::uint32_t loop = kLoopBase + 4 * static_cast<std::uint32_t>(code.size());
    if (with_call)
        code.insert(code.end(), {jal(stdout_stub), kNop});
    code.push_back(addiu_s0_minus_1());
    const std::uint32_t branch = kLoopBase + 4 * static_cast<std::uint32_t>(code.size());
    // Each nop fills the delay slot of the branch or jal before it. The jal to the exit stub runs
    // once, after s0 reaches zero.
    code.insert(code.end(), {bnez_s0(branch, loop), kNop, jal(exit_stub), kNop});
    // The loop with the call fills 9 words and the bare loop 7; padding both to 11 keeps the stubs
    // at the same addresses in either form.
    code.resize(code_words, kNop); // the rest up to the stubs is never reached

    ModuleFile module;
    module.image_begin = kLoopBase;
    module.image_end = exit_stub + 8;
    for (std::uint32_t word : code)
        for (int i = 0; i < 4; ++i)
            module.image.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    module.image.resize(module.image_end - module.image_begin, 0);
    module.record.name = "call_loop";
    module.start_entry = kLoopBase;
    module.elf_entry = kLoopBase;
    module.imports.push_back({.name = "StdioForUser", .functions = {{kStdoutNid, stdout_stub}}});
    module.imports.push_back({.name = "LoadExecForUser", .functions = {{kExitGameNid, exit_stub}}});
    module.stub_begin = stdout_stub;
    module.stub_end = exit_stub + 8;
    return module;
}

LoopRun run_call_loop(const ModuleFile &module) {
    const TempFolder ms0;
    RunOptions options;
    options.ms0 = ms0.path();
    options.module_path_argument = false;
    std::ostringstream out;
    Machine machine(module, options, out);
    LoopRun result;
    // There is no driver: the loop never waits for input and ends on its own through
    // sceKernelExitGame.
    result.end = machine.run(nullptr);
    result.instructions = machine.system().threads.instructions();
    result.stdout_calls = machine.calls("sceKernelStdout");
    return result;
}

} // namespace zelvo::perf
