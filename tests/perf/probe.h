// Measurements of modules on the virtual handheld by its own counters: the instructions the module
// executes and the bytes it stores into graphics memory, read at the points where it waits. The
// counts are exact and deterministic, so tests may assert them; wall-clock figures are left to
// the benchmarks.
#pragma once

#include "handheld/machine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::perf {

// Button masks the probes press.
inline constexpr std::uint32_t kCircle = 0x2000;
inline constexpr std::uint32_t kStart = 0x0008;
inline constexpr std::uint32_t kBytesPerPixel = 4; // the menu draws in mode 3, 32-bit pixels

// The counters when the module began a wait.
struct WaitPoint {
    std::string waiting_for;        // "controller sample", "delay", ...
    std::uint64_t instructions = 0; // all threads, since power-on
    std::uint64_t stores = 0;       // into graphics memory, either view (when counted)
    std::uint64_t stored_bytes = 0;
    std::chrono::steady_clock::time_point wall; // for the benchmarks only: never asserted on
};

// What the module did between two wait points.
struct Span {
    std::uint64_t instructions = 0;
    std::uint64_t stores = 0;
    std::uint64_t stored_bytes = 0;
    double seconds = 0; // of wall-clock time

    std::uint64_t pixels() const { return stored_bytes / kBytesPerPixel; }
    double instructions_per_pixel() const;
};

Span span_between(const WaitPoint &from, const WaitPoint &to);

// A folder removed with everything in it when dropped.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Serves a fixed list of button samples and notes the counters each time the module waits.
class WaitRecorder : public Driver {
  public:
    // `keep_screens`: read the text screen at every sample (for the tests, not for timings).
    explicit WaitRecorder(std::vector<std::uint32_t> samples, bool keep_screens = true)
        : samples_(std::move(samples)), keep_screens_(keep_screens) {}

    void attach(Machine &machine) { machine_ = &machine; }
    const std::vector<WaitPoint> &waits() const { return waits_; }
    // The text screen at each sample served, in order.
    const std::vector<std::string> &screens() const { return screens_; }

    std::optional<std::uint64_t> next_event() override; // notes the wait; no events of its own
    void act(Machine &) override {}
    std::optional<ControllerSample> sample(std::uint64_t now) override;

  private:
    std::vector<std::uint32_t> samples_;
    bool keep_screens_;
    std::size_t next_sample_ = 0;
    Machine *machine_ = nullptr;
    std::vector<WaitPoint> waits_;
    std::vector<std::string> screens_;
};

// The real module's menu screen, measured.
struct MenuMeasurement {
    Span first_menu;                 // from main's first controller read to the menu's first read
    std::vector<Span> redraws;       // each from the end of an action's wait to the next read
    std::string screen_after_redraw; // the text screen at the first read after the last redraw
    RunEnd end;
};

// Runs `module` on an empty Memory Stick: `redraws` presses of circle (whose hidden folder is
// absent, so each rename fails and changes nothing, and each action ends in a redraw), then START.
// Counting stores makes every store into graphics memory go the slow way: runs that are timed
// leave it off. `watched`: a word watched meanwhile, as a debugger's watchpoint that never stops.
MenuMeasurement measure_menu(const std::filesystem::path &module, int redraws,
                             bool count_stores = true,
                             std::optional<std::uint32_t> watched = std::nullopt);

// The wall-clock time of one controller sample that changes nothing (the menu reads, finds no
// button, reads again), averaged over `frames` of them after the menu is up.
double seconds_per_idle_frame(const std::filesystem::path &module, int frames);

// A module of a few words built in memory: a loop of `iterations` turns that calls a cheap import
// (sceKernelStdout) once a turn when `with_call`, then leaves through sceKernelExitGame.
ModuleFile call_loop_module(std::uint32_t iterations, bool with_call);

struct LoopRun {
    std::uint64_t instructions = 0;
    std::uint64_t stdout_calls = 0;
    RunEnd end;
};

// Runs a module of call_loop_module() to its end.
LoopRun run_call_loop(const ModuleFile &module);

} // namespace zelvo::perf
