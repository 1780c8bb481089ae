// The module on the virtual handheld: what a menu redraw costs in instructions (per redraw and per
// pixel written, by the handheld's own counters) and how fast the guest code runs while drawing;
// what an idle controller frame costs; how long the `handheld` command takes from its start to
// the first complete menu screen, and for a whole five-second session (with its memory); how long
// and how much memory a module takes that floods the system with threads up to the limit; and
// what one system call through the stub dispatch costs in wall-clock time (the time reported is
// that of 200000 calls beyond the bare loop).
//
// The runs of the command take ZELVO_HANDHELD from the environment when it is set, so that the
// same figures can be taken of another build's `handheld`, side by side with this one's.
#include "tests/perf/probe.h"
#include "tests/support/handheld_binary.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace {

using zelvo::perf::MenuMeasurement;
using zelvo::perf::Span;

// The goals these figures are held to. A counter `x_goal` is a figure over its goal (for a speed,
// the goal over the figure): above 1, the goal is missed by that factor.
constexpr double kIdleFrameGoalUs = 5;
constexpr double kFirstMenuGoalMs = 10;
constexpr double kSessionGoalMs = 25;
constexpr double kSessionGoalMB = 20;
constexpr double kGuestSpeedGoal = 100e6;
constexpr double kThreadFloodGoalMs = 1000;
constexpr double kThreadFloodGoalMB = 64;

// Printed above the figures, so that a run says what it is measured against and why what misses
// misses.
const bool kGoalsPrinted = [] {
    benchmark::AddCustomContext(
        "goals", "idle frame <= 5 us; first menu <= 10 ms; five-second session <= 25 ms and "
                 "<= 20 MB; >= 100 million guest instructions/s drawing; a thread flood to the "
                 "limit <= 1 s and <= 64 MB (x_goal > 1: missed)");
    benchmark::AddCustomContext(
        "why drawing misses",
        "Debian's Unicorn 2.0.1 takes its slow path (notdirty_write: a lock, allocations, about "
        "790 host instructions) for every guest store, and a menu redraw is 310,376 stores of "
        "459,160 instructions; the first menu and the session are mostly such drawing");
    return true;
}();

// Instructions and pixels of one redraw and of the first menu (with the console's start-up); the
// figures are counters, the same at every run.
void BM_MenuRedrawInstructions(benchmark::State &state) {
    MenuMeasurement measured;
    for (auto _ : state)
        measured = zelvo::perf::measure_menu(ZELVO_MODULE_FILE, 1);
    if (measured.end.status != zelvo::kExitOk || measured.redraws.empty()) {
        state.SkipWithError(("the menu run failed: " + measured.end.message).c_str());
        return;
    }
    const Span &redraw = measured.redraws.front();
    state.counters["redraw_instructions"] = static_cast<double>(redraw.instructions);
    state.counters["redraw_pixels"] = static_cast<double>(redraw.pixels());
    state.counters["redraw_stores"] = static_cast<double>(redraw.stores);
    state.counters["redraw_instr_per_pixel"] = redraw.instructions_per_pixel();
    state.counters["first_menu_instructions"] =
        static_cast<double>(measured.first_menu.instructions);
    state.counters["first_menu_instr_per_pixel"] = measured.first_menu.instructions_per_pixel();
}
BENCHMARK(BM_MenuRedrawInstructions)->Iterations(1)->Unit(benchmark::kMillisecond);

// The guest's speed while it draws the menu: instructions per second of host time over the redraw
// spans (no store counting, no screen reading inside them).
void BM_GuestSpeedDrawingTheMenu(benchmark::State &state) {
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const MenuMeasurement measured = zelvo::perf::measure_menu(ZELVO_MODULE_FILE, 10, false);
        if (measured.end.status != zelvo::kExitOk) {
            state.SkipWithError(("the menu run failed: " + measured.end.message).c_str());
            return;
        }
        for (const Span &redraw : measured.redraws) {
            instructions += static_cast<double>(redraw.instructions);
            seconds += redraw.seconds;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["guest_instructions_per_s"] = instructions / seconds;
    state.counters["x_goal"] = kGuestSpeedGoal / (instructions / seconds);
    state.counters["ms_per_redraw"] =
        seconds * 1e3 / (10.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_GuestSpeedDrawingTheMenu)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One controller sample that changes nothing: the module blocked in its controller read, the
// clock moving a frame, the menu's loop turning once.
void BM_IdleControllerFrame(benchmark::State &state) {
    double per_frame = 0;
    for (auto _ : state) {
        per_frame = zelvo::perf::seconds_per_idle_frame(ZELVO_MODULE_FILE, 20000);
        state.SetIterationTime(per_frame);
    }
    state.counters["us_per_idle_frame"] = per_frame * 1e6;
    state.counters["x_goal"] = per_frame * 1e6 / kIdleFrameGoalUs;
}
BENCHMARK(BM_IdleControllerFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Runs the command and waits for it; its exit status, or -1 when it could not be started.
// `max_rss_kb`, when given, receives the child's peak resident memory.
int run_command(const std::vector<std::string> &arguments, long *max_rss_kb = nullptr) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    if (max_rss_kb != nullptr)
        *max_rss_kb = usage.ru_maxrss;
    return WEXITSTATUS(status);
}

// The `handheld` command from its start to its end, running `module` on a fresh Memory Stick with
// `options`; its peak memory as a counter, and both held to their goals when given (0: none).
void run_handheld(benchmark::State &state, const char *module,
                  const std::vector<std::string> &options, double goal_ms, double goal_mb) {
    const zelvo::perf::TempFolder ms0;
    std::vector<std::string> command{zelvo::test::handheld_binary(), "run", module, "--ms0",
                                     ms0.path().string()};
    command.insert(command.end(), options.begin(), options.end());
    long max_rss_kb = 0;
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = run_command(command, &max_rss_kb);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        if (status != 0) {
            state.SkipWithError(("handheld ended with status " + std::to_string(status)).c_str());
            return;
        }
    }
    const double mb = static_cast<double>(max_rss_kb) / 1024.0;
    state.counters["max_rss_MB"] = mb;
    if (goal_ms > 0)
        state.counters["x_goal"] = ms / goal_ms;
    if (goal_mb > 0)
        state.counters["x_goal_memory"] = mb / goal_mb;
}

// The module's own run of `script`.
void run_handheld_script(benchmark::State &state, const char *script, double goal_ms,
                         double goal_mb) {
    run_handheld(state, ZELVO_MODULE_FILE, {"--keys", script}, goal_ms, goal_mb);
}

// From the process's start until it has drawn the first complete menu and stopped there: the
// script waits for the menu's first controller read, checks the credit on the last row, and stops.
BENCHMARK_CAPTURE(run_handheld_script, TimeToFirstMenu,
                  "wait 2 frames; expect-contains \"By Quorvendelastrink\"; stop", kFirstMenuGoalMs,
                  0.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

// The whole session a person plays in five seconds: start, the menu, cross, circle, START.
BENCHMARK_CAPTURE(run_handheld_script, FiveSecondSession,
                  "wait 100ms; press cross; wait 2s; press circle; wait 2s; press start",
                  kSessionGoalMs, kSessionGoalMB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

// Twenty seconds of the menu waiting for input (1,200 controller frames), start included.
BENCHMARK_CAPTURE(run_handheld_script, TwentyIdleSeconds, "wait 20s; stop", 0.0, 0.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A module that makes and starts threads of the smallest stack, each sleeping for ever, with the
// shortest delay between them, until the system refuses one (ThreadManager::kMaxThreads), then
// leaves: its whole run, start to end, and its memory.
BENCHMARK_CAPTURE(run_handheld, ThreadFloodToTheLimit, ZELVO_THREAD_FLOOD_MODULE,
                  std::vector<std::string>{}, kThreadFloodGoalMs, kThreadFloodGoalMB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One system call through the stub dispatch: a guest loop calling sceKernelStdout at every turn
// against the same loop without the call; the time reported is the difference per call.
void BM_SystemCallThroughStub(benchmark::State &state) {
    const auto turns = static_cast<std::uint32_t>(state.range(0));
    const zelvo::ModuleFile with_call = zelvo::perf::call_loop_module(turns, true);
    const zelvo::ModuleFile without_call = zelvo::perf::call_loop_module(turns, false);
    zelvo::perf::LoopRun with, without;
    double extra_seconds = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0 = Clock::now();
        with = zelvo::perf::run_call_loop(with_call);
        const Clock::time_point t1 = Clock::now();
        without = zelvo::perf::run_call_loop(without_call);
        const Clock::time_point t2 = Clock::now();
        const double extra = std::chrono::duration<double>((t1 - t0) - (t2 - t1)).count();
        extra_seconds += extra;
        state.SetIterationTime(extra > 0 ? extra : 0);
    }
    if (with.end.status != zelvo::kExitOk || with.stdout_calls != turns) {
        state.SkipWithError(("the call loop failed: " + with.end.message).c_str());
        return;
    }
    const double calls = static_cast<double>(turns) * static_cast<double>(state.iterations());
    state.counters["ns_per_call"] = extra_seconds * 1e9 / calls;
    state.counters["instructions_per_call"] =
        static_cast<double>(with.instructions - without.instructions) / turns;
}
BENCHMARK(BM_SystemCallThroughStub)
    ->Arg(200000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
