// Going backwards on the virtual handheld, in process with the gdb stub's own parts (the machine
// as gdb's target, the timeline, reverse execution) and the real module: a reverse-stepi at 10 s
// and at 10 minutes into a session of a person pressing buttons; a reverse-continue back to a
// breakpoint hit 1 s and 1 minute before; the snapshots' memory over that ten-minute session; and
// what keeping them costs a run going forward, the menu's session and a CPU-bound module, against
// the same run with no debugger at all.
#include "handheld/debug/machine_target.h"
#include "handheld/debug/reverse_execution.h"
#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "handheld/timeline/timeline.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;

constexpr double kReverseStepGoalMs = 50;
constexpr double kSnapshotMemoryGoalMB = 64;
constexpr double kForwardCostGoal = 0.10; // of the time without snapshots

const bool kGoalsPrinted = [] {
    benchmark::AddCustomContext(
        "reverse goals", "reverse-stepi <= 50 ms at 10 s and at 10 min into a session; snapshots "
                         "<= 64 MB over a 10-minute session; keeping them <= 10 % of a forward "
                         "run's time (x_goal > 1: missed)");
    return true;
}();

// A person at the menu: every five seconds a button (each hides or shows a folder: a message, a
// rename, a second's wait, the menu drawn again), now and then one held for two seconds (a rename
// a second), up to `until`, then `then` and START.
std::string session(std::uint64_t until_s, const std::string &then = "") {
    const char *const actions[] = {"press cross",
                                   "press circle",
                                   "press square",
                                   "press triangle",
                                   "hold l; wait 2s; release l; wait 3s",
                                   "press r"};
    std::string script = "wait 100ms";
    std::uint64_t at = 0;
    for (std::size_t i = 0; at + 5 < until_s; ++i, at += 5)
        script += std::string("; ") + actions[i % std::size(actions)] +
                  (i % std::size(actions) == 4 ? "" : "; wait 5s");
    script += "; wait " + std::to_string(until_s - at) + "s";
    if (!then.empty())
        script += "; " + then;
    return script + "; wait 2s; press start";
}

// What the stub is, less its socket and its client: the timeline kept from the start, and the
// stops handed to `on_stop`, which may go back from there as a client would.
class Rewinder : public Debugger {
  public:
    Rewinder(Machine &machine, bool keep_timeline)
        : machine_(machine), keep_(keep_timeline), target(machine), timeline(machine),
          reverse(machine, timeline, target) {}

    void started(Machine &) override {
        timeline.take_input();
        if (keep_)
            timeline.start();
    }
    bool poll(Machine &) override { return false; }
    bool lets_go(const GuestThread &thread) override { return target.lets_go(thread); }
    std::uint64_t allowance(const GuestThread &thread) override {
        return reverse.allowance(thread);
    }
    Clock::duration at_rest(Machine &machine) override {
        if (reverse.active())
            if (const std::optional<gdb::StopEvent> stop = reverse.at_rest())
                on_stop(*stop);
        timeline.at_rest();
        if (at_rest_do)
            at_rest_do(machine);
        return {};
    }
    void stopped(Machine &, GuestThread &thread, const RunOutcome &outcome) override {
        std::optional<gdb::StopEvent> stop =
            outcome.watched ? target.watch_stop(*outcome.watched) : target.take_stop();
        if (reverse.active()) {
            if (const std::optional<gdb::StopEvent> there = reverse.stopped(thread, outcome, stop))
                on_stop(*there);
            return;
        }
        if (stop) {
            stop->thread = thread.uid;
            on_stop(*stop);
        }
    }
    void ended(Machine &, const RunEnd &) override {}

    // A breakpoint on a system function's stub, set once the virtual clock reaches `from_us`.
    void break_on(std::string function, std::uint64_t from_us) {
        at_rest_do = [this, function, from_us](Machine &machine) {
            if (machine.system().now < from_us)
                return;
            for (const auto &[address, binding] : machine_.stubs())
                if (binding.function == function)
                    target.insert_point(gdb::PointKind::Software, address, 4);
            at_rest_do = nullptr;
        };
    }

  private:
    Machine &machine_;
    bool keep_;

  public:
    gdb::MachineTarget target;
    Timeline timeline;
    gdb::ReverseExecution reverse;
    std::function<void(const gdb::StopEvent &)> on_stop = [](const gdb::StopEvent &) {};
    std::function<void(Machine &)> at_rest_do;
};

// A module over the demo Memory Stick, playing `script`, with the stub's parts as its debugger
// or with none.
struct Play {
    explicit Play(const std::string &script_text, const char *module = ZELVO_MODULE_FILE,
                  bool debugged = true)
        : dir("zelvo-reverse-bench"), script(Script(script_text), ".", out) {
        make_demo_stick(dir / "ms0");
        options.ms0 = dir / "ms0";
        options.time_limit_us = std::nullopt;
        machine = std::make_unique<Machine>(read_module(module), options);
        rewinder = std::make_unique<Rewinder>(*machine, true);
        if (debugged)
            machine->set_debugger(rewinder.get());
    }
    RunEnd run() { return machine->run(&script); }

    test::TempDir dir;
    std::ostringstream out;
    ScriptRunner script;
    RunOptions options;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<Rewinder> rewinder;
};

double ms_since(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// At `at_s` into the session a rename's breakpoint; there, twenty reverse-stepi one after another,
// each timed from the command to the stop; then on to the session's end.
void BM_ReverseStepi(benchmark::State &state) {
    const std::uint64_t at_s = static_cast<std::uint64_t>(state.range(0));
    std::vector<double> times;
    for (auto _ : state) {
        Play play(session(at_s, "press cross"));
        Rewinder &rewinder = *play.rewinder;
        rewinder.break_on("sceIoRename", at_s * 1'000'000);
        int left = 20;
        std::size_t timed = 0;
        Clock::time_point asked;
        rewinder.on_stop = [&](const gdb::StopEvent &stop) {
            if (left < 20) {
                times.push_back(ms_since(asked));
                ++timed;
            }
            if (left-- == 0) { // done: the breakpoint goes, the run goes on
                rewinder.target.clear();
                return;
            }
            asked = Clock::now();
            rewinder.reverse.step_back(stop.thread);
        };
        const RunEnd end = play.run();
        if (end.status != kExitOk || timed != 20) {
            state.SkipWithError(("the session failed: " + end.message).c_str());
            return;
        }
        state.SetIterationTime(*std::max_element(times.end() - 20, times.end()) / 1e3);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    state.counters["x_goal"] = times.back() / kReverseStepGoalMs;
}
BENCHMARK(BM_ReverseStepi)
    ->Arg(10)
    ->Arg(600)
    ->ArgName("seconds_in")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A rename's breakpoint hit at 30 s into the session and again `over` seconds later, where a
// reverse-continue goes back to the first hit: timed from the command to the stop.
void BM_ReverseContinue(benchmark::State &state) {
    const std::uint64_t over = static_cast<std::uint64_t>(state.range(0));
    double ms = 0;
    for (auto _ : state) {
        Play play(session(30, "press cross; wait " + std::to_string(over) + "s; press circle"));
        Rewinder &rewinder = *play.rewinder;
        rewinder.break_on("sceIoRename", 30'000'000);
        int stops = 0;
        Clock::time_point asked;
        std::uint64_t first_hit = 0, went_back_to = 0;
        rewinder.on_stop = [&](const gdb::StopEvent &stop) {
            switch (++stops) {
            case 1: // the first rename: on, as gdb's continue
                first_hit = play.machine->system().now;
                rewinder.target.resume(std::nullopt, stop.thread);
                break;
            case 2: // the second: back to the first
                asked = Clock::now();
                rewinder.reverse.continue_back();
                break;
            case 3:
                ms = ms_since(asked);
                went_back_to = play.machine->system().now;
                rewinder.target.clear();
                break;
            }
        };
        const RunEnd end = play.run();
        if (end.status != kExitOk || stops != 3 || went_back_to != first_hit) {
            state.SkipWithError(("the session failed: " + end.message).c_str());
            return;
        }
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["ms"] = ms;
}
BENCHMARK(BM_ReverseContinue)
    ->Arg(1)
    ->Arg(60)
    ->ArgName("seconds_back")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The ten-minute session with its timeline kept throughout: the snapshots' memory at most (their
// own count of it: states, pages, the input and rename logs), how many there were, and how many
// were thinned to stay in the budget.
void BM_SnapshotMemoryTenMinutes(benchmark::State &state) {
    TimelineFigures figures;
    for (auto _ : state) {
        Play play(session(600));
        figures = {};
        play.rewinder->at_rest_do = [&](Machine &) { figures = play.rewinder->timeline.figures(); };
        const Clock::time_point start = Clock::now();
        const RunEnd end = play.run();
        if (end.status != kExitOk) {
            state.SkipWithError(("the session failed: " + end.message).c_str());
            return;
        }
        state.SetIterationTime(ms_since(start) / 1e3);
    }
    const double mb = static_cast<double>(figures.peak_bytes) / (1 << 20);
    state.counters["peak_MB"] = mb;
    state.counters["snapshots_taken"] = static_cast<double>(figures.taken);
    state.counters["snapshots_kept"] = static_cast<double>(figures.snapshots);
    state.counters["thinned"] = static_cast<double>(figures.thinned);
    state.counters["x_goal"] = mb / kSnapshotMemoryGoalMB;
}
BENCHMARK(BM_SnapshotMemoryTenMinutes)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A whole run with the stub's parts and the timeline kept, against the same run with no debugger:
// the best of nine of each, taken in turns, in the process's CPU time (what the machine's other
// work takes of the wall clock is not this run's).
void forward_cost(benchmark::State &state, const char *module, const std::string &script) {
    const auto run_once = [&](bool debugged) {
        Play play(script, module, debugged);
        const std::clock_t start = std::clock();
        const RunEnd end = play.run();
        const double ms = 1e3 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        return std::pair{end.status == kExitOk ? ms : -1.0,
                         play.rewinder->timeline.figures().taken};
    };
    double plain = 1e300, kept = 1e300;
    std::uint64_t snapshots = 0;
    for (auto _ : state) {
        for (int i = 0; i < 9; ++i) {
            const auto [without, none] = run_once(false);
            const auto [with, taken] = run_once(true);
            if (without < 0 || with < 0) {
                state.SkipWithError("a run failed");
                return;
            }
            plain = std::min(plain, without);
            kept = std::min(kept, with);
            snapshots = taken;
        }
        state.SetIterationTime(kept / 1e3);
    }
    state.counters["ms_without"] = plain;
    state.counters["ms_with_snapshots"] = kept;
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["cost"] = kept / plain - 1;
    state.counters["x_goal"] = (kept / plain - 1) / kForwardCostGoal;
}
BENCHMARK_CAPTURE(forward_cost, TenMinuteSession, ZELVO_MODULE_FILE, session(600))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(forward_cost, CpuBoundModule, ZELVO_EFFECT_MODULE, "wait 60s; stop")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
