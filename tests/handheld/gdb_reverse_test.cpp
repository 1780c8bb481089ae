// Debian's gdb-multiarch going backwards on the real module: thirty steps back retrace thirty steps
// forward, register for register; a step back over the rename's system call puts the folder's old
// name back on the host; reverse-continue finds the breakpoint before and a watchpoint on the
// console's row where it was last written; continue after going back comes to the same rename of
// the same folder; and detached in the past, the module ends as it would have.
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

class GdbBackwards : public testing::Test {
  protected:
    GdbRun start() {
        fs::create_directories(dir_ / "ms0/PSP/PHOTO");
        return GdbRun({ZELVO_MODULE_FILE, "--ms0", (dir_ / "ms0").string(), "--keys", kScript},
                      test::kGdbRunLimit);
    }
    ChildRun debug(const GdbRun &run, const std::string &commands) {
        return test::run_gdb(run, commands, ZELVO_MODULE_FILE, dir_.path());
    }
    TempDir dir_{"zelvo_gdb_back"};
};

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
TEST_F(GdbBackwards, ThirtyStepsBackRetraceThirtyStepsForward) {
    GdbRun run = start();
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

TEST_F(GdbBackwards, TheRenameUndoneRedoneAndTheRunEndsAsItWouldHave) {
    GdbRun run = start();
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
