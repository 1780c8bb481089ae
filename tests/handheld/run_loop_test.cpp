// The run loop against modules that misbehave: time passes under a loop of zero delays, a
// thread that never waits is stopped as a runaway (and says what was measured), a virtual time
// limit ends a run that would never end, Ctrl-C acts whatever the module does, stubs
// dispatch through every view of their address, and each thread keeps its own floating-point
// registers. The modules are small test modules linked with the real start-up code.
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "tests/module/elf_file.h"
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::run_child;
using test::TempDir;

fs::path test_module(const std::string &name) {
    return fs::path(ZELVO_MODULE_DIR) / ("test_" + name + ".elf");
}

// ---- the `handheld` command on misbehaving modules: how each run ends, and that it does ----

struct EndCase {
    const char *name;
    const char *module;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> message; // parts of what the command says on stderr
};

const EndCase kEnds[] = {
    // The clock moves under zero delays: the script's wait ends and its stop is reached.
    {"ZeroDelaysLetTimePass",
     "delay_zero",
     {"--keys", "wait 1s; stop"},
     0,
     {"stopped by the script at line 1"}},
    {"ZeroDelaysReachTheTimeLimit",
     "delay_zero",
     {"--time-limit", "1s"},
     6,
     {"reached its limit of 1 s of virtual time"}},
    // Calls that never wait make the loop no less a runaway, and the message says so.
    {"NonBlockingCallsInALoop",
     "stdin_loop",
     {"--runaway-limit", "1s", "--keys", "wait 1s; stop"},
     2,
     {"runaway loop: thread user_main ran for 1.", "s of wall-clock time without waiting (",
      "system calls in that time, none of them blocking), at PC 0x"}},
    {"SpinWithoutCalls",
     "busy_loop",
     {"--runaway-limit", "1s"},
     2,
     {"runaway loop: thread user_main ran for 1.", "without waiting"}},
    {"NoLimitGiven",
     "delay_zero",
     {"--time-limit", "none", "--keys", "wait 0.5s; stop"},
     0,
     {"stopped by the script"}},
};

class RunEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, WithItsStatusAndMessageInBoundedTime) {
    const EndCase &c = GetParam();
    TempDir dir("zelvo_run_loop");
    fs::create_directories(dir / "ms0");
    std::vector<std::string> argv = {test::handheld_binary(), "run", test_module(c.module).string(),
                                     "--ms0", (dir / "ms0").string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    test::ChildOptions limits;
    limits.limit = std::chrono::seconds(60); // far beyond any of these runs, even sanitized
    const test::ChildRun run = run_child(argv, limits);
    ASSERT_FALSE(run.timed_out) << "the run never ended";
    ASSERT_TRUE(run.status.has_value()) << run.err;
    EXPECT_EQ(*run.status, c.status) << run.err;
    for (const std::string &part : c.message)
        EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Modules, RunEnds, testing::ValuesIn(kEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Ctrl-C on a terminal while the module spins ----

// The module never waits, so it never finishes its moment of virtual time: Ctrl-C stops it where
// it stands once it has had its half second, without a runaway limit to end the run otherwise.
TEST(RunLoop, CtrlCLeavesWhileTheModuleSpins) {
    TempDir dir("zelvo_run_loop_pty");
    fs::create_directories(dir / "ms0");
    const std::string run = test::shell_quoted(zelvo::test::handheld_binary()) + " run " +
                            test::shell_quoted(test_module("busy_loop")) + " --ms0 " +
                            test::shell_quoted(dir / "ms0") + " --runaway-limit none 2>" +
                            test::shell_quoted(dir / "err");
    const std::string command = run + "; echo $? >" + test::shell_quoted(dir / "status.tmp") +
                                "; mv " + test::shell_quoted(dir / "status.tmp") + " " +
                                test::shell_quoted(dir / "status") + "; sleep 600";
    test::Pane pane("run_loop_ctrl_c", 120, 45, "sh -c " + test::shell_quoted(command));
    // The view is up: the module is spinning in main by then.
    ASSERT_TRUE(test::eventually([&] { return pane.capture().find("+----") != std::string::npos; }))
        << pane.capture();
    pane.send("C-c");
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(dir / "status"); }, std::chrono::seconds(60)))
        << "Ctrl-C did not end the run; stderr: " << test::read_file(dir / "err");
    EXPECT_EQ(std::stoi(test::read_file(dir / "status")), 130) << test::read_file(dir / "err");
    EXPECT_NE(test::read_file(dir / "err").find("left with Ctrl-C"), std::string::npos);
}

// ---- in-process runs, their reports read from the module's memory ----

class ReportRun {
  public:
    explicit ReportRun(const std::string &name, std::uint32_t start_view = 0)
        : path_(test_module(name)), elf_(path_), ms0_("zelvo_run_loop_report") {
        RunOptions options;
        options.ms0 = ms0_.path();
        options.trace = true;
        ModuleFile module = read_module(path_);
        module.start_entry |= start_view;
        machine_ = std::make_unique<Machine>(module, options, trace_);
        ScriptRunner none({}, ".", trace_);
        end_ = machine_->run(&none);
    }

    const RunEnd &end() const { return end_; }
    std::string trace() const { return trace_.str(); }
    std::uint32_t main_calls() { return word(0); }
    std::vector<std::uint32_t> events() {
        std::vector<std::uint32_t> events;
        const std::uint32_t count = std::min(word(88), 16u);
        for (std::uint32_t i = 0; i < count; ++i)
            events.push_back(word(92 + 4 * i));
        return events;
    }

  private:
    std::uint32_t word(std::uint32_t offset) {
        const std::optional<std::uint32_t> at = elf_.symbol("test_report");
        EXPECT_TRUE(at.has_value()) << "no test_report in " << path_;
        return at ? machine_->system().memory.read32(*at + offset) : 0;
    }

    fs::path path_;
    module_test::ElfFile elf_;
    TempDir ms0_;
    std::ostringstream trace_;
    std::unique_ptr<Machine> machine_;
    RunEnd end_;
};

constexpr std::uint32_t kEventMain = 0x4D;
constexpr std::uint32_t kStdoutDescriptor = 1;

// The same stub called as linked, through kseg0 and through kseg1: the service answers each time.
TEST(RunLoop, StubsDispatchThroughEveryView) {
    ReportRun run("uncached_stub");
    EXPECT_EQ(run.end().status, kExitOk) << run.end().message;
    EXPECT_EQ(run.events(), (std::vector<std::uint32_t>{kEventMain, kStdoutDescriptor,
                                                        kStdoutDescriptor, kStdoutDescriptor}))
        << run.trace();
}

// A start entry in the kernel's views: start-up runs there, its calls reach their services, main
// runs once and the run ends as it would from the plain address.
TEST(RunLoop, StartEntryInTheKernelViewsRuns) {
    for (const std::uint32_t view : {0x80000000u, 0xA0000000u}) {
        ReportRun run("uncached_stub", view);
        EXPECT_EQ(run.end().status, kExitOk) << std::hex << view << ": " << run.end().message;
        EXPECT_EQ(run.main_calls(), 1u) << std::hex << view << ": " << run.trace();
        EXPECT_NE(run.trace().find("sceKernelCreateThread(\"user_main\""), std::string::npos)
            << run.trace();
    }
}

// Two threads fill the floating-point registers with values of their own and wait in between:
// each finds its own values back.
TEST(RunLoop, EachThreadKeepsItsFloatingPointRegisters) {
    ReportRun run("fpu_threads");
    EXPECT_EQ(run.end().status, kExitOk) << run.end().message;
    EXPECT_EQ(run.events(), (std::vector<std::uint32_t>{kEventMain, 1, 1})) << run.trace();
}

} // namespace
} // namespace zelvo
