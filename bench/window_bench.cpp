// The window's cost, on a virtual X server the benchmark starts (or the display it is given):
// converting the framebuffer and presenting it at scale 2, per frame; and the CPU an idle menu
// in the window takes at real-time pace, as a share of one core, from the process's own clock.
#include "handheld/frontends/script.h"
#include "handheld/frontends/window/driver.h"
#include "handheld/loader/module_file.h"
#include "tests/support/scratch.h"
#include "tests/support/xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The display to use: DISPLAY if set, else an Xvfb of the benchmark's own.
const std::string &display() {
    static std::unique_ptr<zelvo::test::VirtualDisplay> own;
    static const std::string name = [] {
        if (const char *d = std::getenv("DISPLAY"); d != nullptr && *d != '\0')
            return std::string(d);
        // Room for the layout at scale 3 (2271 x 864).
        own = std::make_unique<zelvo::test::VirtualDisplay>(2560, 1440);
        return own->name();
    }();
    return name;
}

// The real module run headless until its menu is on the screen.
struct MenuOnScreen {
    MenuOnScreen() : machine(zelvo::read_module(ZELVO_MODULE_FILE), options(), out) {
        zelvo::ScriptRunner script(zelvo::Script("wait 0.5s; stop"), ".", out);
        machine.run(&script);
    }
    zelvo::RunOptions options() const {
        zelvo::RunOptions o;
        o.ms0 = ms0.path();
        return o;
    }
    zelvo::test::TempDir ms0{"zelvo-bench-ms0"};
    std::ostringstream out;
    zelvo::Machine machine;
};

// The menu on screen, then one frame converted and presented per iteration.
void BM_ConvertAndPresentFrame(benchmark::State &state) {
    ::setenv("DISPLAY", display().c_str(), 1);
    MenuOnScreen menu;
    zelvo::Machine &machine = menu.machine;
    zelvo::WindowOptions window_options;
    window_options.scale = static_cast<int>(state.range(0));
    zelvo::WindowDriver window(window_options);
    for (auto _ : state)
        window.present_frame(machine);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertAndPresentFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The conversion alone (render(), shared with --screenshot), for the menu's 32-bit pixels.
void BM_ConvertFrame(benchmark::State &state) {
    MenuOnScreen menu;
    zelvo::Machine &machine = menu.machine;
    for (auto _ : state)
        benchmark::DoNotOptimize(machine.screen());
}
BENCHMARK(BM_ConvertFrame)->Unit(benchmark::kMicrosecond);

// CPU seconds (user + system) the process `pid` has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The handheld showing the idle menu in a window, paced by the wall clock: its CPU over a
// measured stretch after start-up, as a share of one core.
void BM_IdleMenuInWindow(benchmark::State &state) {
    const zelvo::test::TempDir dir("zelvo-bench-idle");
    const std::string ms0 = (dir / "ms0").string();
    const std::string display_env = "DISPLAY=" + display();
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("DISPLAY="))
            env_strings.emplace_back(*e);
    env_strings.push_back(display_env);
    std::vector<char *> env;
    for (std::string &e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = {ZELVO_HANDHELD, "run",   ZELVO_MODULE_FILE, "--ms0", ms0,
                                     "--frontend",   "window"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto measured = std::chrono::seconds(state.range(0));
    double share = 0;
    for (auto _ : state) {
        std::filesystem::create_directories(ms0);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
            state.SkipWithError("the handheld cannot be started");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // start-up and the first menu
        const double before = cpu_seconds(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(measured);
        const double used = cpu_seconds(pid) - before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::kill(pid, SIGINT); // as Ctrl-C: the window closes
        int status = 0;
        ::waitpid(pid, &status, 0);
        share = used / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent_of_one_core"] = share * 100;
}
BENCHMARK(BM_IdleMenuInWindow)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
