// The module on the virtual handheld: what a menu redraw costs in instructions (per redraw and per
// pixel written, by the handheld's own counters), how fast the guest code runs while drawing, and
// how much slower with a watchpoint set; how fast a CPU-bound module runs, whole process; what an
// idle controller frame costs; how long the `handheld` command takes from its start to the first
// complete menu screen, and for a whole five-second session (with its memory), each beside an
// empty process's start and end; how long and how much memory a module takes that floods the
// system with threads up to the limit, and one that has a block of code decoded at every word of
// user RAM; the memory a script of the largest size takes; how long gdb takes to set thousands of
// watchpoints; and what one system call through the stub dispatch costs in wall-clock time (the
// time reported is that of 200000 calls beyond the bare loop).
//
// The runs of the command take ZELVO_HANDHELD from the environment when it is set, so that the
// same figures can be taken of another build's `handheld`, side by side with this one's.
#include "tests/handheld/gdb_run.h"
#include "tests/module/elf_file.h"
#include "tests/perf/probe.h"
#include "tests/support/gdb_pipe.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using zelvo::perf::MenuMeasurement;
using zelvo::perf::Span;

// The goals these figures are held to. A counter `x_goal` is a figure over its goal (for a speed,
// the goal over the figure): above 1, the goal is missed by that factor.
constexpr double kIdleFrameGoalUs = 1;
constexpr double kFirstMenuGoalMs = 5; // over an empty process's start and end
constexpr double kSessionGoalMs = 10;  // the same
constexpr double kSessionGoalMB = 10;
constexpr double kGuestSpeedGoal = 500e6;
constexpr double kCpuBoundGoal = 1000e6;    // the interpreter
constexpr double kCpuBoundJitGoal = 6000e6; // the JIT
constexpr double kWatchpointGoal = 2;       // times the time without one
constexpr double kThreadFloodGoalMs = 1000;
constexpr double kThreadFloodGoalMB = 64;
constexpr double kCodeSweepGoalMB = 64;    // over the menu's session
constexpr double kScriptGoalTimesFile = 4; // a script's memory, over a one-line script's

// The whole session a person plays in five seconds: start, the menu, cross, circle, START.
constexpr const char *kFiveSecondSession =
    "wait 100ms; press cross; wait 2s; press circle; wait 2s; press start";

// Printed above the figures, so that a run says what it is measured against.
const bool kGoalsPrinted = [] {
    benchmark::AddCustomContext(
        "goals", "idle frame <= 1 us; first menu <= 5 ms and five-second session <= 10 ms over "
                 "an empty process (/bin/true), the session <= 10 MB; >= 500 million guest "
                 "instructions/s drawing the menu, >= 1000 million on a CPU-bound module (whole "
                 "process) on the interpreter, >= 6000 million on the JIT; a watchpoint <= 2 x the "
                 "time without; a thread flood to the limit "
                 "<= 1 s and <= 64 MB; a block decoded at every word of user RAM <= 64 MB over the "
                 "menu's session; a 16 MB script <= 4 x its size over a one-line script "
                 "(x_goal > 1: missed)");
    benchmark::AddCustomContext(
        "why the first menu misses",
        "of about 6.5 ms beyond an empty process, some 3.4 ms load the program and its libraries "
        "(the dynamic loader's relocations of libstdc++, and page faults, about 12 us each on "
        "this machine), 2.7 ms make the machine and end the run, 1.3 ms draw the menu and 1.4 ms "
        "are this benchmark's own reading of the screen as text");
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

// The same drawing with a watchpoint set on the console's cursor row, a word the drawing writes
// at every character: the time over the time without it.
void BM_WatchpointCost(benchmark::State &state) {
    const std::optional<std::uint32_t> y =
        module_test::ElfFile(ZELVO_MODULE_FILE).symbol("_ZN12_GLOBAL__N_11YE");
    if (!y) {
        state.SkipWithError("no symbol Y in the module file");
        return;
    }
    const auto seconds = [](const MenuMeasurement &m) {
        double total = 0;
        for (const Span &redraw : m.redraws)
            total += redraw.seconds;
        return total;
    };
    double plain = 0, watched = 0;
    for (auto _ : state) {
        plain += seconds(zelvo::perf::measure_menu(ZELVO_MODULE_FILE, 10, false));
        watched += seconds(zelvo::perf::measure_menu(ZELVO_MODULE_FILE, 10, false, *y));
        state.SetIterationTime(watched);
    }
    state.counters["times_without"] = watched / plain;
    state.counters["x_goal"] = watched / plain / kWatchpointGoal;
}
BENCHMARK(BM_WatchpointCost)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
int run_command(const std::vector<std::string> &arguments) {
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
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs the command and times it, in milliseconds of wall-clock time; -1 when it failed.
double timed_run(const std::vector<std::string> &command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = run_command(command);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? ms : -1;
}

// How the command's time is held to its goal: as it is, or over an empty process's start and end
// (/bin/true, run just before it), which no program can go below.
enum class Against { Itself, EmptyProcess };

// A run of the `handheld` command on `module` with a fresh Memory Stick, `options` and its
// statistics: its wall-clock time (ms, -1 when it failed) and the statistics' text.
struct StatsRun {
    double ms = -1;
    std::string stats;

    // A figure of the statistics: the number after `key`, or 0.
    double figure(const std::string &key) const {
        const std::size_t at = stats.find(key);
        return at == std::string::npos ? 0 : std::stod(stats.substr(at + key.size()));
    }
};

StatsRun run_with_stats(const char *module, const std::vector<std::string> &options) {
    const zelvo::perf::TempFolder ms0;
    const zelvo::test::TempDir out("zelvo-bench");
    const std::string stats = (out / "stats").string();
    std::vector<std::string> command{zelvo::test::handheld_binary(),
                                     "run",
                                     module,
                                     "--ms0",
                                     ms0.path().string(),
                                     "--stats",
                                     "--trace-file",
                                     stats};
    command.insert(command.end(), options.begin(), options.end());
    StatsRun run;
    run.ms = timed_run(command);
    run.stats = zelvo::test::read_file(stats);
    return run;
}

// The `handheld` command from its start to its end, running `module` with `options`; its peak
// memory as a counter, and both held to their goals when given (0: none).
void run_handheld(benchmark::State &state, const char *module,
                  const std::vector<std::string> &options, double goal_ms, double goal_mb,
                  Against against = Against::Itself) {
    StatsRun run;
    double empty_ms = 0;
    for (auto _ : state) {
        if (against == Against::EmptyProcess)
            empty_ms = timed_run({"/bin/true"});
        run = run_with_stats(module, options);
        if (run.ms < 0) {
            state.SkipWithError("handheld failed");
            return;
        }
    }
    // Its own peak, as its statistics give it: a spawned child's ru_maxrss counts its parent's.
    const double mb = run.figure("peak memory ");
    state.counters["max_rss_MB"] = mb;
    if (against == Against::EmptyProcess)
        state.counters["ms_over_empty_process"] = run.ms - empty_ms;
    if (goal_ms > 0)
        state.counters["x_goal"] =
            (against == Against::EmptyProcess ? run.ms - empty_ms : run.ms) / goal_ms;
    if (goal_mb > 0)
        state.counters["x_goal_memory"] = mb / goal_mb;
}

// A CPU-bound module (test_effect: 600 frames of a software-drawn plasma, table loads, a
// multiply, shifts and a framebuffer store every nineteen instructions), whole process, on each
// core: its instructions, by the command's own statistics, over its time from start to end.
void BM_CpuBoundModule(benchmark::State &state, const char *cpu, double goal) {
    StatsRun run;
    for (auto _ : state) {
        run = run_with_stats(ZELVO_EFFECT_MODULE,
                             {"--cpu", cpu, "--arg", "600", "--runaway-limit", "none"});
        if (run.ms < 0) {
            state.SkipWithError("handheld failed");
            return;
        }
        state.SetIterationTime(run.ms / 1e3);
    }
    const double instructions = run.figure("(all)");
    if (instructions == 0) {
        state.SkipWithError("no instruction count in the statistics");
        return;
    }
    state.counters["guest_instructions"] = instructions;
    state.counters["guest_instructions_per_s"] = instructions / (run.ms / 1e3);
    state.counters["x_goal"] = goal / (instructions / (run.ms / 1e3));
}
BENCHMARK_CAPTURE(BM_CpuBoundModule, Interpreter, "interpreter", kCpuBoundGoal)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CpuBoundModule, Jit, "jit", kCpuBoundJitGoal)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A module that calls into every word of user RAM's largest free block, a block decoded at each
// (test_code_sweep: some 5.9 million entry points, each call 31 instructions on average), whole
// process: its peak memory over that of the menu's five-second session, which must stay within
// the code cache's budget and the guest memory the module fills (kCodeSweepGoalMB), and how fast
// it goes.
void BM_CodeDecodedAtEveryWordOfUserRam(benchmark::State &state) {
    StatsRun sweep, menu;
    for (auto _ : state) {
        menu = run_with_stats(ZELVO_MODULE_FILE, {"--keys", kFiveSecondSession});
        sweep = run_with_stats(ZELVO_CODE_SWEEP_MODULE, {});
        if (sweep.ms < 0 || menu.ms < 0) {
            state.SkipWithError("handheld failed");
            return;
        }
        // A sweep that got no memory ends with status 0 too, having decoded next to nothing.
        if (sweep.figure("decoded code: ") < 1e6) {
            state.SkipWithError("test_code_sweep decoded next to nothing: it got no memory");
            return;
        }
        state.SetIterationTime(sweep.ms / 1e3);
    }
    const double over = sweep.figure("peak memory ") - menu.figure("peak memory ");
    const double entries = sweep.figure("decoded code: ");
    state.counters["max_rss_MB"] = sweep.figure("peak memory ");
    state.counters["MB_over_the_menu"] = over;
    state.counters["x_goal_memory"] = over / kCodeSweepGoalMB;
    state.counters["blocks_decoded"] = entries;
    state.counters["cache_flushes"] = sweep.figure("MB, ");
    state.counters["calls_per_s"] = entries / (sweep.ms / 1e3);
    state.counters["guest_instructions_per_s"] = sweep.figure("(all)") / (sweep.ms / 1e3);
}
BENCHMARK(BM_CodeDecodedAtEveryWordOfUserRam)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The module's own run of `script` on the core `cpu`.
void run_handheld_script(benchmark::State &state, const char *script, double goal_ms,
                         double goal_mb, const char *cpu = "jit") {
    run_handheld(state, ZELVO_MODULE_FILE, {"--keys", script, "--cpu", cpu}, goal_ms, goal_mb,
                 goal_ms > 0 ? Against::EmptyProcess : Against::Itself);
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
BENCHMARK_CAPTURE(run_handheld_script, TimeToFirstMenuInterpreter,
                  "wait 2 frames; expect-contains \"By Quorvendelastrink\"; stop", kFirstMenuGoalMs,
                  0.0, "interpreter")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

// The whole session a person plays in five seconds.
BENCHMARK_CAPTURE(run_handheld_script, FiveSecondSession, kFiveSecondSession, kSessionGoalMs,
                  kSessionGoalMB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(run_handheld_script, FiveSecondSessionInterpreter, kFiveSecondSession,
                  kSessionGoalMs, kSessionGoalMB, "interpreter")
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

// A script of the largest size a script may have (kScriptLimit, 16 MB) made of the smallest
// commands, whole process: its peak memory over a one-line script's, held to a few times the
// file's size. `first` and `last` stand before and after the repeated `line`.
void long_script(benchmark::State &state, const char *first, const char *line, const char *last) {
    const zelvo::test::TempDir dir("zelvo-bench-script");
    const std::filesystem::path file = dir / "long.keys";
    std::string text = first;
    const std::size_t room = (std::size_t{16} << 20) - std::strlen(last);
    while (text.size() + std::strlen(line) <= room)
        text += line;
    text += last;
    std::ofstream(file, std::ios::binary) << text;
    StatsRun run, one;
    for (auto _ : state) {
        one = run_with_stats(ZELVO_MODULE_FILE, {"--keys", "stop"});
        run = run_with_stats(ZELVO_MODULE_FILE, {"--script", file.string()});
        if (run.ms < 0 || one.ms < 0) {
            state.SkipWithError("handheld failed");
            return;
        }
    }
    const double file_mb = static_cast<double>(text.size()) / (1 << 20);
    const double over = run.figure("peak memory ") - one.figure("peak memory ");
    state.counters["max_rss_MB"] = run.figure("peak memory ");
    state.counters["MB_over_one_line"] = over;
    state.counters["times_the_file"] = over / file_mb;
    state.counters["x_goal_memory"] = over / (kScriptGoalTimesFile * file_mb);
}
BENCHMARK_CAPTURE(long_script, WaitLines, "", "wait 1ms\n", "stop\n")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(long_script, Ms0Commands, "stop\n", "ms0;", "")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// gdb setting watchpoints at one stop, as a debugger sets all of its points before the module goes
// on: from the first packet sent to the last reply, over one connection without acknowledgements.
void BM_WatchpointInsertion(benchmark::State &state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::string> packets;
    for (std::uint32_t i = 0; i < count; ++i) {
        char packet[32];
        std::snprintf(packet, sizeof packet, "Z2,%x,4", 0x08900000u + 4 * i);
        packets.push_back(packet);
    }
    const zelvo::perf::TempFolder ms0;
    double seconds = 0;
    for (auto _ : state) {
        zelvo::test::GdbRun run(
            {ZELVO_MODULE_FILE, "--ms0", ms0.path().string(), "--keys", "wait 1s; stop"},
            std::chrono::seconds(600));
        zelvo::test::GdbPipe pipe(run.port());
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string> replies = pipe.exchange(packets);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        pipe.exchange({"vKill;1"});
        run.finish();
        if (std::count(replies.begin(), replies.end(), "OK") != count) {
            state.SkipWithError("a watchpoint was refused");
            return;
        }
    }
    state.counters["us_per_watchpoint"] = seconds * 1e6 / count;
}
BENCHMARK(BM_WatchpointInsertion)
    ->Arg(10'000)
    ->Arg(70'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
