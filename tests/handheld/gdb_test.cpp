// Debian's gdb-multiarch, in batch mode, against the real module on the handheld's gdb stub: the
// session a person has (breakpoints, a backtrace, threads by name, single steps, a watchpoint on
// the console's cursor, a system call's arguments) and both ways a session ends (detach: the
// module runs on to START; the module ending under gdb). Every child runs with a time limit.
#include "tests/handheld/gdb_run.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::ChildRun;
using test::GdbRun;
using test::TempDir;

const std::string kScript = "wait 100ms; press cross; wait 2s; press start";

class GdbSession : public testing::Test {
  protected:
    // `handheld run MODULE` with the script, on a Memory Stick with PSP/PHOTO.
    GdbRun start(const std::string &module) {
        fs::create_directories(dir_ / "ms0/PSP/PHOTO");
        return GdbRun({module, "--ms0", (dir_ / "ms0").string(), "--keys", kScript},
                      test::kGdbRunLimit);
    }
    // gdb-multiarch with the module file's symbols, connected to `run`, running `commands`.
    ChildRun debug(const GdbRun &run, const std::string &commands,
                   const std::string &module = ZELVO_MODULE_FILE) {
        const fs::path file = dir_ / "session.gdb";
        std::ofstream(file) << "set pagination off\nset confirm off\ntarget remote "
                            << run.address() << "\n"
                            << commands;
        test::ChildOptions options;
        options.limit = test::kGdbRunLimit;
        return test::run_child({"gdb-multiarch", "-batch", "-nx", "-x", file.string(), module},
                               options);
    }
    TempDir dir_{"zelvo_gdb"};
};

// Whether some line of `text` holds `parts` in this order.
bool has_line_with(const std::string &text, std::initializer_list<std::string_view> parts) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        bool all = true;
        for (const std::string_view part : parts) {
            at = line.find(part, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += part.size();
        }
        if (all)
            return true;
    }
    return false;
}

// The values `print $pc` showed, in order.
std::vector<std::uint32_t> printed_pcs(const std::string &out) {
    constexpr std::string_view kPrinted = " = (void (*)(void)) 0x";
    std::vector<std::uint32_t> pcs;
    for (std::size_t at = out.find(kPrinted); at != std::string::npos;
         at = out.find(kPrinted, at + 1))
        pcs.push_back(
            static_cast<std::uint32_t>(std::stoul(out.substr(at + kPrinted.size()), nullptr, 16)));
    return pcs;
}

TEST_F(GdbSession, BreakpointsThreadsStepsAndAWatchpointThenDetach) {
    GdbRun run = start(ZELVO_MODULE_FILE);
    const ChildRun gdb = debug(run,
                               // Both threads live once the loader has started user_main.
                               "break sceKernelStartThread\n"
                               "continue\n"
                               "stepi\n"
                               "info threads\n"
                               "break menu\n"
                               "continue\n"
                               "bt\n"
                               "print $pc\n"
                               "stepi\n"
                               "print $pc\n"
                               "stepi\n"
                               "print $pc\n"
                               // The first newline printed moves the cursor down a row.
                               "watch '(anonymous namespace)::Y'\n"
                               "continue\n"
                               "delete\n"
                               "detach\n");
    const ChildRun handheld = run.finish();
    SCOPED_TRACE("gdb said:\n" + gdb.out + gdb.err + "\nhandheld said:\n" + handheld.err);

    EXPECT_TRUE(has_line_with(gdb.out, {"Breakpoint 1, 0x", " in sceKernelStartThread ()"}));
    EXPECT_TRUE(has_line_with(gdb.out, {"Thread ", " \"loader\""}));
    // The thread gdb stopped shows where it stands, as the others do: gdb's "(running)" would
    // say that it cannot be looked into.
    EXPECT_TRUE(has_line_with(gdb.out, {"* 1 ", "\"loader\" (stopped)", " at "}));
    EXPECT_EQ(gdb.out.find("(running)"), std::string::npos);
    EXPECT_TRUE(has_line_with(gdb.out, {"Thread ", " \"user_main\""}));
    EXPECT_NE(gdb.out.find("\"user_main\" hit Breakpoint 2, menu ()"), std::string::npos);
    EXPECT_TRUE(has_line_with(gdb.out, {"#1 ", " in main ("}));
    const std::vector<std::uint32_t> pcs = printed_pcs(gdb.out);
    ASSERT_EQ(pcs.size(), 3u);
    EXPECT_EQ(pcs[1], pcs[0] + 4); // the prologue: no branch
    EXPECT_EQ(pcs[2], pcs[1] + 4);
    EXPECT_NE(gdb.out.find("Hardware watchpoint 3: '(anonymous namespace)::Y'\n\nOld value = 0\n"
                           "New value = 1"),
              std::string::npos);
    EXPECT_NE(gdb.out.find("[Inferior 1 (Remote target) detached]"), std::string::npos);
    EXPECT_EQ(gdb.status, 0);

    // Detached, the module ran on with the script: cross hid the photo folder, START left.
    EXPECT_EQ(handheld.status, 0);
    EXPECT_NE(handheld.err.find("the module left through sceKernelExitGame"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "ms0/PSP/Secreto"));
}

TEST_F(GdbSession, ASystemCallsArgumentsInAPackageRunToItsEnd) {
    GdbRun run = start(ZELVO_EBOOT_FILE);
    const ChildRun gdb = debug(run, "break sceIoRename\n"
                                    "continue\n"
                                    "print (char *)$a0\n"
                                    "print (char *)$a1\n"
                                    "bt\n"
                                    "continue\n");
    const ChildRun handheld = run.finish();
    SCOPED_TRACE("gdb said:\n" + gdb.out + gdb.err + "\nhandheld said:\n" + handheld.err);

    EXPECT_NE(gdb.out.find("in sceIoRename ()"), std::string::npos);
    EXPECT_TRUE(has_line_with(gdb.out, {"$1 = 0x", " \"ms0:/PSP/PHOTO\""}));
    EXPECT_TRUE(has_line_with(gdb.out, {"$2 = 0x", " \"ms0:/PSP/Secreto\""}));
    EXPECT_TRUE(has_line_with(gdb.out, {"#1 ", " in menu ()"}));
    EXPECT_NE(gdb.out.find("[Inferior 1 (Remote target) exited normally]"), std::string::npos);
    EXPECT_EQ(handheld.status, 0);
    EXPECT_TRUE(fs::exists(dir_ / "ms0/PSP/Secreto"));
}

// A function whose word before is a pointer that decodes as a jump (test_slot_store's
// after_pointer): gdb leaves a breakpoint at a function's start where it is, and so does the
// stub; the call stops there.
TEST_F(GdbSession, ABreakpointOnAFunctionAfterADataWordStops) {
    const std::string module = std::string(ZELVO_MODULE_DIR) + "/test_slot_store.elf";
    GdbRun run = start(module);
    const ChildRun gdb = debug(run,
                               "break after_pointer\n"
                               "continue\n"
                               "print $pc == after_pointer\n"
                               "continue\n",
                               module);
    const ChildRun handheld = run.finish();
    SCOPED_TRACE("gdb said:\n" + gdb.out + gdb.err + "\nhandheld said:\n" + handheld.err);

    EXPECT_TRUE(has_line_with(gdb.out, {"Breakpoint 1, ", "after_pointer ()"}));
    EXPECT_NE(gdb.out.find("$1 = true"), std::string::npos);
    EXPECT_NE(gdb.out.find("[Inferior 1 (Remote target) exited normally]"), std::string::npos);
    EXPECT_EQ(handheld.status, 0);
}

} // namespace
} // namespace zelvo
