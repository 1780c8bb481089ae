// End-to-end: the real module file run by the `handheld` command with a script, on a fresh
// Memory Stick folder per case. Each script's output, followed by the folder's tree after the
// run, must equal its .expected file; the exit status and the error message are checked too.
//
// ZELVO_E2E_WRITE=1 writes the .expected files from the runs instead (then review them). And the
// trace file, followed while a run goes on.
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"
#include "tests/support/tmux_pane.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zelvo::test::read_file;
using zelvo::test::shell_quoted;
using zelvo::test::tree;

const fs::path kCases = fs::path(ZELVO_E2E_DIR);

// The usual Memory Stick: the five folders, each holding a file that must never be lost.
const std::vector<std::string> kUsualStick = {
    "PSP/PHOTO/holiday.jpg", "PSP/GAME150/game/EBOOT.PBP", "ISO/game.iso", "MUSIC/song.mp3",
    "VIDEO/clip.mp4",
};

struct E2eCase {
    const char *script;             // <script>.keys, <script>.expected
    std::vector<std::string> files; // created in the folder before the run
    int status;                     // the command's exit status
    const char *message;            // a part of its last line on stderr
};

const E2eCase kE2eCases[] = {
    {"all_buttons", kUsualStick, 0, "sceKernelExitGame"},
    {"held_button", kUsualStick, 0, "sceKernelExitGame"},
    {"start_with_folder_button", kUsualStick, 0, "sceKernelExitGame"},
    {"start_alone", kUsualStick, 0, "sceKernelExitGame"},
    {"cross_and_circle", kUsualStick, 0, "sceKernelExitGame"},
    {"existing_target",
     {"ISO/game.iso", "Carpeta Oculta/other.iso", "PSP/PHOTO/holiday.jpg"},
     0,
     "sceKernelExitGame"},
    {"wrong_expectation", kUsualStick, 4, "expectation failed at script line 3: row 6 reads"},
    {"no_input_left", kUsualStick, 5, "no input left"},
};

class EndToEnd : public testing::TestWithParam<E2eCase> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zelvo_e2e_" + std::string(GetParam().script) + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ms0");
        for (const std::string &f : GetParam().files) {
            fs::create_directories((dir_ / "ms0" / f).parent_path());
            std::ofstream(dir_ / "ms0" / f) << f << '\n';
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(EndToEnd, ReplaysItsScript) {
    const E2eCase &c = GetParam();
    const fs::path script = kCases / (std::string(c.script) + ".keys");
    const fs::path expected_file = kCases / (std::string(c.script) + ".expected");
    const std::string command =
        shell_quoted(zelvo::test::handheld_binary()) + " run " + shell_quoted(ZELVO_MODULE_FILE) +
        " --ms0 " + shell_quoted(dir_ / "ms0") + " --script " + shell_quoted(script) + " > " +
        shell_quoted(dir_ / "out") + " 2> " + shell_quoted(dir_ / "err");
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    const std::string err = read_file(dir_ / "err");
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;

    const std::string actual = read_file(dir_ / "out") + "-- after the run\n" + tree(dir_ / "ms0");
    // Every file put there is still somewhere in the folder, with its contents.
    for (const std::string &f : c.files) {
        const std::string name = fs::path(f).filename().string();
        bool found = false;
        for (const auto &e : fs::recursive_directory_iterator(dir_ / "ms0"))
            if (e.path().filename() == name && read_file(e.path()) == f + "\n")
                found = true;
        EXPECT_TRUE(found) << f << " was lost";
    }
    if (std::getenv("ZELVO_E2E_WRITE") != nullptr) {
        std::ofstream(expected_file, std::ios::binary) << actual;
        GTEST_SKIP() << "wrote " << expected_file;
    }
    ASSERT_TRUE(fs::exists(expected_file)) << "no " << expected_file << "; the run gave:\n"
                                           << actual;
    EXPECT_EQ(actual, read_file(expected_file));
}

INSTANTIATE_TEST_SUITE_P(Scripts, EndToEnd, testing::ValuesIn(kE2eCases),
                         [](const auto &info) { return std::string(info.param.script); });

// --trace-file is written as the run goes, a whole line at a time: the call a press made is in the
// file while the run is still on, and the file never ends inside a line (`tail -f` follows it).
TEST(TraceFile, FollowsTheRunALineAtATime) {
    const zelvo::test::TempDir dir("zelvo-trace-file");
    fs::create_directories(dir / "ms0/PSP/PHOTO");
    zelvo::test::ChildOptions options;
    options.directory = dir.path();
    zelvo::test::Child run({zelvo::test::handheld_binary(), "run", ZELVO_MODULE_FILE, "--ms0",
                            "ms0", "--realtime", "--trace-file", "trace.txt", "--keys",
                            "wait 0.5s; press cross; wait 60s; stop"},
                           options);
    const std::string call = "sceIoRename(\"ms0:/PSP/PHOTO\", \"ms0:/PSP/Secreto\")";
    std::string trace;
    ASSERT_TRUE(zelvo::test::eventually([&] {
        trace = read_file(dir / "trace.txt");
        return trace.find(call) != std::string::npos;
    })) << trace;
    EXPECT_TRUE(trace.ends_with('\n')) << trace.substr(trace.rfind('\n') + 1);
    EXPECT_EQ(run.err().find("handheld: "), std::string::npos) << "the run is over: " << run.err();
}

} // namespace
