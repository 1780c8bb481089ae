// Debian's gdb-multiarch, in batch mode, against the real module on the handheld's gdb stub: the
// session a person has (breakpoints, a backtrace, threads by name, single steps, a watchpoint on
// the console's cursor, a system call's arguments) and both ways a session ends (detach: the
// module runs on to START; the module ending under gdb). Going backwards: thirty steps back retrace
// thirty steps forward, register for register; a step back over the rename's system call puts the
// folder's old name back on the host; reverse-continue finds the breakpoint before and the
// console's row where it was last written; continue after going back comes to the same rename of
// the same folder; and detached in the past, the module ends as it would have. Every child runs
// with a time limit.
#include "tests/handheld/gdb_run.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <set>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::ChildRun;
using test::GdbRun;
using test::has_line_with;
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
        return test::run_gdb(run, commands, module, dir_.path());
    }
    TempDir dir_{"zelvo_gdb"};
};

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

// The lines gdb printed after "[when]", up to the next such line.
std::string after_mark(const std::string &out, const std::string &when) {
    const std::string mark = "[" + when + "]\n";
    const std::size_t at = out.find(mark);
    if (at == std::string::npos)
        return "(no " + mark + ")";
    const std::size_t begin = at + mark.size();
    return out.substr(begin, out.find("\n[", begin) - begin);
}

// The blocks `info registers` printed after each "[regs]" line.
std::vector<std::string> register_blocks(const std::string &out) {
    std::vector<std::string> blocks;
    const std::string mark = "[regs]\n";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        const std::size_t begin = at + mark.size();
        // Up to the line that gives fir, the last register shown.
        const std::size_t fir = out.find("fir", begin);
        blocks.push_back(out.substr(begin, out.find('\n', fir) - begin));
    }
    return blocks;
}

// From the controller read on, through the blocking call and the loop over the actions: each
// step's pc and every register, then the same steps back.
TEST_F(GdbSession, ThirtyStepsBackRetraceThirtyStepsForward) {
    GdbRun run = start(ZELVO_MODULE_FILE);
    std::string commands = "break sceCtrlReadBufferPositive\ncontinue\ncontinue\n"
                           "echo [regs]\\n\ninfo registers\n";
    for (int i = 0; i < 30; ++i)
        commands += "stepi\necho [regs]\\n\ninfo registers\n";
    for (int i = 0; i < 30; ++i)
        commands += "reverse-stepi\necho [regs]\\n\ninfo registers\n";
    commands += "delete\ndetach\n";
    const ChildRun gdb = debug(run, commands);
    const ChildRun handheld = run.finish();
    SCOPED_TRACE("gdb said:\n" + gdb.out + gdb.err + "\nhandheld said:\n" + handheld.err);

    const std::vector<std::string> blocks = register_blocks(gdb.out);
    ASSERT_EQ(blocks.size(), 61u);
    for (std::size_t i = 0; i <= 30; ++i)
        EXPECT_EQ(blocks[60 - i], blocks[i]) << "step " << i << " forward and back";
    EXPECT_GT(std::set<std::string>(blocks.begin(), blocks.end()).size(), 20u)
        << "the steps went somewhere";
    EXPECT_EQ(gdb.err.find("No more reverse-execution history"), std::string::npos);
    EXPECT_EQ(handheld.status, 0);
    EXPECT_NE(handheld.err.find("the module left through sceKernelExitGame"), std::string::npos);
}

TEST_F(GdbSession, TheRenameUndoneRedoneAndTheRunEndsAsItWouldHave) {
    GdbRun run = start(ZELVO_MODULE_FILE);
    const std::string psp = "shell ls " + (dir_ / "ms0/PSP").string() + "\n";
    const ChildRun gdb = debug(run, "break '(anonymous namespace)::show_message'\n"
                                    "break sceIoRename\n"
                                    "continue\n"
                                    "continue\n"
                                    "echo [at the rename]\\n\n" +
                                        psp +
                                        "stepi\n"
                                        "echo [over the call]\\n\n" +
                                        psp +
                                        "reverse-stepi\n"
                                        "echo [stepped back]\\n\n"
                                        "print $pc == sceIoRename\n" +
                                        psp +
                                        "reverse-continue\n"
                                        "echo [continued back]\\n\n"
                                        "bt 1\n"
                                        "watch '(anonymous namespace)::Y'\n"
                                        "reverse-continue\n"
                                        "echo [watched back]\\n\n"
                                        "delete 3\n"
                                        "continue\n"
                                        "continue\n"
                                        "echo [again]\\n\n"
                                        "print (char *)$a0\n"
                                        "print (char *)$a1\n" +
                                        psp + "delete\ndetach\n");
    const ChildRun handheld = run.finish();
    SCOPED_TRACE("gdb said:\n" + gdb.out + gdb.err + "\nhandheld said:\n" + handheld.err);

    // Over the system call and back: the folder under its old name again, nothing else moved.
    EXPECT_TRUE(after_mark(gdb.out, "at the rename").starts_with("PHOTO\n"));
    EXPECT_TRUE(after_mark(gdb.out, "over the call").starts_with("Secreto\n"));
    const std::string stepped_back = after_mark(gdb.out, "stepped back");
    EXPECT_TRUE(stepped_back.starts_with("$1 = true\nPHOTO\n")) << stepped_back;
    // Back to the breakpoint before the rename: the message shown before it.
    EXPECT_TRUE(has_line_with(stepped_back, {"hit Breakpoint 1", "show_message"}));
    const std::string continued_back = after_mark(gdb.out, "continued back");
    EXPECT_TRUE(has_line_with(continued_back, {"#0 ", "show_message"}));
    // The console's row where it was last written before the message, found going backwards:
    // gdb shows the value it had and the one before the write.
    EXPECT_TRUE(
        has_line_with(continued_back, {"hit Hardware watchpoint 3: '(anonymous namespace)::Y'"}));
    EXPECT_TRUE(has_line_with(continued_back, {"Old value = "}));
    EXPECT_TRUE(has_line_with(continued_back, {"New value = "}));
    EXPECT_TRUE(has_line_with(continued_back, {"print_bytes", "console.cpp:"}));
    EXPECT_TRUE(has_line_with(continued_back, {"Y = printer.y;"}));
    // On from there: the message again, then the same rename of the same folder.
    const std::string again = after_mark(gdb.out, "again");
    EXPECT_TRUE(has_line_with(after_mark(gdb.out, "watched back"), {"hit Breakpoint 1"}));
    EXPECT_TRUE(has_line_with(after_mark(gdb.out, "watched back"), {"hit Breakpoint 2, "}));
    EXPECT_TRUE(has_line_with(again, {"$2 = 0x", " \"ms0:/PSP/PHOTO\""})) << again;
    EXPECT_TRUE(has_line_with(again, {"$3 = 0x", " \"ms0:/PSP/Secreto\""}));
    EXPECT_TRUE(has_line_with(again, {"PHOTO"}));
    EXPECT_NE(gdb.out.find("[Inferior 1 (Remote target) detached]"), std::string::npos);

    // Detached in the past, it ran on with the same input: the rename, then START.
    EXPECT_EQ(handheld.status, 0);
    EXPECT_NE(handheld.err.find("the module left through sceKernelExitGame"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "ms0/PSP/Secreto"));
    EXPECT_FALSE(fs::exists(dir_ / "ms0/PSP/PHOTO"));
}

} // namespace
} // namespace zelvo
