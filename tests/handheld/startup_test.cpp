// Start-up as the thread manager and the module saw it: small test modules linked with the real
// start-up code run on the virtual handheld; each leaves a report at its symbol `test_report`.
#include "handheld/frontends/script.h"
#include "handheld/machine.h"
#include "handheld/services/errors.h"
#include "tests/module/elf_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Event code the test modules put in the report when main runs; the exit test expects it after the
// two constructor codes and before the handler's.
constexpr std::uint32_t kEventMain = 0x4D;

// The report's layout (tests/modules/report.h).
struct Report {
    // Word at offset 0 of test_report: how many times main was entered.
    std::uint32_t main_calls = 0;
    // Word at offset 4, read unsigned and cast, so a negative argc survives the round trip.
    std::int32_t argc = 0;
    // Twenty words from offset 8 to 84: guest addresses of the argument strings, then a null after
    // the last one.
    std::vector<std::uint32_t> argv;
    // Up to 16 codes from offset 92, in the order the module recorded them; their count is the
    // word at offset 88.
    std::vector<std::uint32_t> events;
};

// One run of a test module on a fresh Memory Stick folder.
class TestRun {
  public:
    // All the work happens here: the run goes to its end before the constructor returns, and the
    // accessors only read what it left.
    TestRun(const std::string &module, RunOptions options)
        : path_(fs::path(ZELVO_MODULE_DIR) / (module + ".elf")), elf_(path_),
          ms0_(fs::temp_directory_path() /
               ("zelvo_startup_" + module + "_" + std::to_string(::getpid()))) {
        // Clears a folder left by an earlier run with the same module name and process id, so each
        // run starts from an empty stick.
        fs::remove_all(ms0_);
        fs::create_directories(ms0_);
        // The caller's ms0 is always replaced by the temporary folder.
        options.ms0 = ms0_;
        // Tracing is forced on, so the Machine must be given trace_ as its stream;
        // ATraceNeedsAStream shows the constructor throws without one.
        options.trace = true;
        machine_ = std::make_unique<Machine>(read_module(path_), options, trace_);
        // A script with no steps gives no input, so the run ends only when the module ends or no
        // thread can go on.
        ScriptRunner none({}, ".", trace_);
        end_ = machine_->run(&none);
    }
    ~TestRun() { fs::remove_all(ms0_); }

    const RunEnd &end() const { return end_; }
    Machine &machine() { return *machine_; }
    std::string trace() const { return trace_.str(); }

    // If the symbol is missing, the failure is recorded and a zeroed Report with empty vectors is
    // returned.
    Report report() {
        const std::optional<std::uint32_t> at = elf_.symbol("test_report");
        EXPECT_TRUE(at.has_value()) << "no test_report in " << path_;
        Report r;
        if (!at)
            return r;
        GuestMemory &m = machine_->system().memory;
        r.main_calls = m.read32(*at);
        r.argc = static_cast<std::int32_t>(m.read32(*at + 4));
        // Always reads all twenty words, whatever argc says; argv[19] sits at offset 84, just
        // before the count at 88.
        for (std::uint32_t i = 0; i < 20; ++i)
            r.argv.push_back(m.read32(*at + 8 + 4 * i));
        // The count is capped at 16, so at most offsets 92 to 152 are read; the exit test's six
        // events take offsets 92 to 112.
        const std::uint32_t count = std::min(m.read32(*at + 88), 16u);
        for (std::uint32_t i = 0; i < count; ++i)
            r.events.push_back(m.read32(*at + 92 + 4 * i));
        return r;
    }
    std::string string_at(std::uint32_t address) {
        // An address that cannot be read yields a placeholder, so the comparison fails and shows
        // it instead of stopping the test.
        return machine_->system().memory.read_string(address).value_or("<unreadable>");
    }
    // Returns the first thread with that name, or null; the pointer points into the machine's
    // thread table.
    const GuestThread *thread(std::string_view name) const {
        for (const auto &[uid, t] : machine_->system().threads.threads())
            if (t.name == name)
                return &t;
        return nullptr;
    }

  private:
    // Declared before elf_ because elf_ is built from it in the initialiser list, which follows
    // declaration order.
    fs::path path_;
    module_test::ElfFile elf_;
    fs::path ms0_;
    // Declared before machine_, which is given it at construction, so it is destroyed after the
    // machine.
    std::ostringstream trace_;
    std::unique_ptr<Machine> machine_;
    // Default-built, then set by the run in the constructor body.
    RunEnd end_;
};

struct ArgumentCase {
    const char *name;
    // When set, kDefaultModulePath comes first in the block, ahead of the arguments.
    bool module_path;
    std::vector<std::string> arguments;
    std::vector<std::string> expected_argv; // up to the null entry
};

// Gives "s1" to "sN"; a count of 0 gives an empty list.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> strings;
    for (int i = 1; i <= count; ++i)
        strings.push_back("s" + std::to_string(i));
    return strings;
}

// TwentyFiveStrings expects argc 19 and a null in argv[19], the last of the twenty words read,
// while the block still holds all 25 strings.
const ArgumentCase kArgumentCases[] = {
    {"Empty", false, {}, {}},
    {"TwoStrings", false, {"a", "b"}, {"a", "b"}},
    {"EmptySecondString", false, {"a", ""}, {"a", ""}},
    {"TwentyFiveStrings", false, numbered(25), numbered(19)},
    {"ModulePath", true, {}, {kDefaultModulePath}},
    {"ModulePathAndOne", true, {"x y"}, {kDefaultModulePath, "x y"}},
};

class StartupArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(StartupArguments, ReachMainAsTheBlockHoldsThem) {
    const ArgumentCase &c = GetParam();
    RunOptions options;
    options.module_path_argument = c.module_path;
    options.arguments = c.arguments;
    TestRun run("test_args", options);
    ASSERT_EQ(run.end().status, kExitOk) << run.end().message;

    const Report r = run.report();
    EXPECT_EQ(r.main_calls, 1u);
    // Asserted before argv is indexed; no case expects more than 19 strings, so argv[size] stays
    // within the twenty words.
    ASSERT_EQ(r.argc, static_cast<std::int32_t>(c.expected_argv.size()));
    for (std::size_t i = 0; i < c.expected_argv.size(); ++i)
        EXPECT_EQ(run.string_at(r.argv[i]), c.expected_argv[i]) << "argv[" << i << "]";
    EXPECT_EQ(r.argv[c.expected_argv.size()], 0u) << "the entry after the last is null";

    // The main thread received the loader's block: its size, and a copy of its bytes.
    const GuestThread *main = run.thread("user_main");
    ASSERT_NE(main, nullptr);
    // Each string is followed by a NUL; {"a", ""} gives "a\0\0", 3 bytes, and no arguments give 0
    // bytes.
    std::string block;
    if (c.module_path)
        block += std::string(kDefaultModulePath) + '\0';
    for (const std::string &a : c.arguments)
        block += a + '\0';
    EXPECT_EQ(main->start_args, block.size());
    const std::uint8_t *copy =
        run.machine().system().memory.find(main->start_argp, main->start_args);
    ASSERT_NE(copy, nullptr);
    // Built with an explicit length, so the NULs inside the block are compared too.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(copy), main->start_args), block);
}

INSTANTIATE_TEST_SUITE_P(Blocks, StartupArguments, testing::ValuesIn(kArgumentCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct ThreadCase {
    const char *module;
    const char *name;
    std::int32_t priority;
    std::uint32_t stack_size;
    std::uint32_t attribute;
};

// Each module sets its main thread's name, priority, stack size or attribute, and these are the
// values it should have asked for.
const ThreadCase kThreadCases[] = {
    {"test_args", "user_main", 32, 0x40000, 0x80000000},
    {"test_stack64", "user_main", 32, 64 * 1024, 0x80000000},
    {"test_thread_name", "zelvo_test_main", 32, 0x40000, 0x80000000},
    {"test_priority", "user_main", 17, 0x40000, 0x00004000},
    {"test_kernel", "user_main", 32, 0x40000, 0x80000000},
};

class StartupThread : public testing::TestWithParam<ThreadCase> {};

TEST_P(StartupThread, IsCreatedWithTheModulesSettings) {
    const ThreadCase &c = GetParam();
    TestRun run(c.module, RunOptions{});
    ASSERT_EQ(run.end().status, kExitOk) << run.end().message;
    const GuestThread *main = run.thread(c.name);
    ASSERT_NE(main, nullptr) << "no thread " << c.name << "\n" << run.trace();
    EXPECT_EQ(main->priority, c.priority);
    EXPECT_EQ(main->stack_size, c.stack_size);
    EXPECT_EQ(main->attribute, c.attribute);
    EXPECT_EQ(main->option, 0u) << "no option block";
    // A thread with a bit of 0xE0000000 in its attribute enters through a user address.
    EXPECT_EQ(main->entry & 0x80000000u, 0u);
    EXPECT_EQ(run.report().main_calls, 1u);
    // The loader's thread returned 0 from _start, ended and was dropped.
    EXPECT_NE(run.trace().find("loader: thread loader returned 0 and ended"), std::string::npos)
        << run.trace();
    EXPECT_EQ(run.thread(kLoaderThreadName), nullptr);
    // Only the module's thread is left after the loader's thread has gone.
    EXPECT_EQ(run.machine().system().threads.threads().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, StartupThread, testing::ValuesIn(kThreadCases),
                         [](const auto &info) { return std::string(info.param.module); });

TEST(Startup, KernelModeReachesInitAndMainThroughTheKernelView) {
    TestRun run("test_kernel", RunOptions{});
    ASSERT_EQ(run.end().status, kExitOk) << run.end().message;
    // The thread's entry came from _main's kernel address with bit 31 cleared again.
    const GuestThread *main = run.thread("user_main");
    ASSERT_NE(main, nullptr);
    // value_or(0) makes a missing _main symbol fail the comparison instead of throwing.
    EXPECT_EQ(main->entry, module_test::ElfFile(fs::path(ZELVO_MODULE_DIR) / "test_kernel.elf")
                               .symbol("_main")
                               .value_or(0));
    EXPECT_EQ(run.report().events, std::vector<std::uint32_t>{kEventMain});
}

TEST(Startup, NoThreadCreatedRunsMainOnTheLoadersThread) {
    TestRun run("test_nocreate", RunOptions{});
    ASSERT_EQ(run.end().status, kExitOk) << run.end().message;
    EXPECT_EQ(run.machine().system().threads.threads().size(), 1u) << run.trace();
    EXPECT_NE(run.thread(kLoaderThreadName), nullptr);
    // The module makes no thread, so main runs on the loader's thread, which is still listed.
    EXPECT_EQ(run.machine().calls("sceKernelCreateThread"), 0u);
    EXPECT_EQ(run.report().main_calls, 1u);
    EXPECT_EQ(run.report().argc, 1);
}

TEST(Startup, StartReturnsZeroWhenTheThreadCannotBeCreated) {
    RunOptions options;
    // Each call of sceKernelCreateThread is made to fail with this error.
    options.failures["sceKernelCreateThread"] = kernel_error::kNoMemory;
    TestRun run("test_args", options);
    // No thread is left to run: the run cannot go on, and main never ran.
    EXPECT_EQ(run.end().status, kExitStuck) << run.end().message;
    EXPECT_NE(run.trace().find("loader: thread loader returned 0 and ended"), std::string::npos)
        << run.trace();
    EXPECT_EQ(run.report().main_calls, 0u);
    // The failed result went on to sceKernelStartThread unchanged.
    EXPECT_NE(run.trace().find("sceKernelStartThread(0x800200D9"), std::string::npos)
        << run.trace();
}

// A host that gives no stream (the page's) cannot ask for a trace: it would be lost.
TEST(Startup, ATraceNeedsAStream) {
    RunOptions options;
    options.trace = true;
    // No trace stream is passed, but trace is set.
    EXPECT_THROW(Machine(read_module(fs::path(ZELVO_MODULE_DIR) / "test_nocreate.elf"), options),
                 std::invalid_argument);
}

TEST(Startup, MainReturningTakesTheExitPath) {
    TestRun run("test_exit", RunOptions{});
    ASSERT_EQ(run.end().status, kExitOk) << run.end().message;
    EXPECT_NE(run.end().message.find("sceKernelSelfStopUnloadModule 1, 0, 0x00000000"),
              std::string::npos)
        << run.end().message;
    // Constructors last to first, main, its handler, then _fini's destructors first to last.
    const std::vector<std::uint32_t> expected{0xC2, 0xC1, kEventMain, 0x48, 0xD1, 0xD2};
    // Any change in the order of constructors, main, the handler or the destructors shows up here.
    EXPECT_EQ(run.report().events, expected);
    // The heap block taken by the C library was returned before the stop.
    const std::uint64_t taken = run.machine().calls("sceKernelAllocPartitionMemory");
    // Every partition block taken must be given back, counted by calls.
    EXPECT_EQ(run.machine().calls("sceKernelFreePartitionMemory"), taken);
    // Blocks that remain may only be thread stacks or the one named ZelvoTestExit.
    for (const auto &[uid, block] : run.machine().system().allocator.blocks())
        EXPECT_TRUE(block.name.starts_with("stack: ") || block.name == "ZelvoTestExit")
            << "block " << block.name << " left at " << block.address;
}

} // namespace
} // namespace zelvo
