// docs/own-module.md as a newcomer follows it, from an empty folder: each shell command run as
// written, in order, in the folder its reader stands in (with ZELVO set to this tree, where the
// guide says to set it to the clone), each file written as the guide shows it; the play in a
// terminal and the gdb session typed into gdb-multiarch, through tmux. The files it shows are
// examples/hello's. A command added to the guide without a check here, or one checked here that
// the guide no longer says, fails the test.
#include "tests/readme/doc_commands.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelvo::test::Block;
using zelvo::test::ChildRun;
using zelvo::test::eventually;
using zelvo::test::Pane;
using zelvo::test::run_as_written;
using zelvo::test::shell_quoted;
using zelvo::test::TempDir;

const fs::path kSource = ZELVO_SOURCE_DIR;
const fs::path kExample = kSource / "examples/hello";

std::vector<Block> guide_blocks() {
    return zelvo::test::code_blocks(kSource / "docs/own-module.md");
}

// A block that shows a file: its info is "LANGUAGE NAME".
std::string file_name(const Block &block) {
    const std::size_t space = block.info.find(' ');
    return space == std::string::npos ? "" : block.info.substr(space + 1);
}

std::string text_of(const Block &block) {
    std::string text;
    for (const std::string &line : block.lines)
        text += line + "\n";
    return text;
}

// Where the reader stands and what their shell holds.
struct Reader {
    fs::path folder;
    std::vector<std::string> environment; // NAME=VALUE

    ChildRun run(const std::string &command, std::chrono::seconds limit = 120s) const {
        return run_as_written(command, folder, limit, environment);
    }
    // A shell command line for a terminal of the test's own: the same folder and variables.
    std::string in_shell(const std::string &command) const {
        std::string line = "cd " + shell_quoted(folder) + " && ";
        for (const std::string &variable : environment)
            line += "export " + variable.substr(0, variable.find('=')) + "=" +
                    shell_quoted(variable.substr(variable.find('=') + 1)) + "; ";
        return line + command;
    }
    void set(const std::string &name, const std::string &value) {
        std::erase_if(environment, [&](const std::string &v) { return v.starts_with(name + "="); });
        environment.push_back(name + "=" + value);
    }
};

// The guide's commands, by what each does.
const std::string kZelvo = "ZELVO=~/zelvorandikast";
const std::string kRelease = "make -C \"$ZELVO\" release";
const std::string kPath =
    "export PATH=\"$ZELVO/build-release/handheld:$ZELVO/build-release/tools:$PATH\"";
const std::string kMakeFolder = "mkdir hello";
const std::string kEnterFolder = "cd hello";
const std::string kMakeStick = "mkdir ms0";
const std::string kConfigure =
    "cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=\"$ZELVO/cmake/mipsel-device.cmake\"";
const std::string kBuild = "cmake --build build";
const std::string kInspect = "handheld inspect build/hello.elf";
const std::string kScripted = "handheld run build/hello.elf --script hello.keys";
const std::string kPlay = "handheld run build/hello.elf";
const std::string kWeb = "make -C \"$ZELVO\" web";
const std::string kServe = "python3 -m http.server -d \"$ZELVO/build-web\" 8000 --bind 127.0.0.1";
const std::string kIcon = "pbp --icon icon0.png --title \"Hello\"";
const std::string kStrip = "mipsel-linux-gnu-strip --strip-all -o build/DATA.PSP build/hello.elf";
const std::string kPackage =
    "pbp --create build/EBOOT.PBP build/DATA.PSP --title \"Hello\" --icon0 icon0.png";
const std::string kList = "pbp --list build/EBOOT.PBP";
const std::string kPackaged = "handheld run build/EBOOT.PBP --script hello.keys";
const std::string kGdbStub = "handheld run build/hello.elf --gdb :2345";
const std::string kGdb = "gdb-multiarch build/hello.elf -ex 'target remote :2345'";

// The files the guide shows are the example's, whole, and it shows every one of them.
TEST(OwnModule, ShowsTheExamplesFilesWhole) {
    std::set<std::string> shown;
    for (const Block &block : guide_blocks()) {
        const std::string name = file_name(block);
        if (name.empty())
            continue;
        shown.insert(name);
        EXPECT_EQ(text_of(block), zelvo::test::read_file(kExample / name))
            << "the guide's " << name << " is not examples/hello/" << name;
    }
    for (const auto &entry : fs::directory_iterator(kExample))
        EXPECT_TRUE(shown.contains(entry.path().filename().string()))
            << "the guide does not show examples/hello/" << entry.path().filename().string();
}

// A command on a terminal of the test's own, in the reader's folder and shell, its standard error
// and status kept.
class TerminalRun {
  public:
    TerminalRun(const std::string &name, const Reader &reader, const std::string &command)
        : pane(name, 120, 45,
               reader.in_shell(command + " 2>" + shell_quoted(marks_ / "err") + "; echo $? >" +
                               shell_quoted(marks_ / "status") + "; sleep 600")) {}

    // Whether the screen comes to show `text`.
    bool shows(const std::string &text) const {
        return eventually([&] { return pane.capture().find(text) != std::string::npos; });
    }
    std::string err() const { return zelvo::test::read_file(marks_ / "err"); }
    // The command's status once it has ended, as the shell writes it; empty if it never does.
    std::string status() const {
        eventually([&] { return fs::exists(marks_ / "status"); });
        return zelvo::test::read_file(marks_ / "status");
    }

  private:
    TempDir marks_{"zelvo-guide-terminal"}; // before the pane: its command names the marks

  public:
    Pane pane;
};

// Plays the module in a terminal: two presses of X counted on its screen, then START.
void play_in_a_terminal(const Reader &reader, const std::string &command) {
    TerminalRun play("guide-play", reader, command);
    ASSERT_TRUE(play.shows("Hello from a module of my own!")) << play.pane.capture();
    for (const char *count : {"1", "2"}) {
        // A key in the terminal holds its button for five frames, and a key again within them
        // holds it on: a second press comes after the first one's hold is over.
        std::this_thread::sleep_for(300ms);
        play.pane.send("x");
        ASSERT_TRUE(play.shows("X pressed: " + std::string(count)))
            << play.pane.capture();
    }
    play.pane.send("Enter");
    EXPECT_EQ(play.status(), "0\n") << play.err() << play.pane.capture();
    EXPECT_NE(play.err().find("the module left through sceKernelExitGame"), std::string::npos);
}

// The page served as the guide says: what a browser asks for first answers, from build-web.
void serve_the_page(const Reader &reader, const std::string &command) {
    const std::string page = zelvo::test::served_page(command, reader.folder, reader.environment);
    EXPECT_NE(page.find("Open module or EBOOT.PBP..."), std::string::npos) << page.substr(0, 400);
}

// The guide's gdb session, with X pressed in the handheld's terminal at the first `continue`;
// detached, the module runs on until START.
void debug_with_gdb(const Reader &reader, const std::string &stub, const std::string &client) {
    std::vector<std::string> session = zelvo::test::gdb_session(guide_blocks());
    ASSERT_FALSE(session.empty()) << "the guide has no gdb session";
    TerminalRun handheld("guide-handheld", reader, stub);
    ASSERT_TRUE(handheld.shows("waiting for gdb")) << handheld.pane.capture();
    Pane gdb("guide-gdb", 250, 60, reader.in_shell(client));
    int continues = 0;
    zelvo::test::play_gdb_session(gdb, session, reader.folder, [&](const std::string &command) {
        if (command == "continue" && ++continues == 1)
            handheld.pane.send("x");
    });
    // Detached, the module goes on: START leaves.
    ASSERT_TRUE(handheld.shows("X pressed: 1")) << handheld.pane.capture();
    handheld.pane.send("Enter");
    EXPECT_EQ(handheld.status(), "0\n") << handheld.err() << handheld.pane.capture();
}

// From an empty folder to a module built, run with its script, played, served, packaged and
// debugged: the guide's commands in its order, each with what it should have done.
TEST(OwnModule, FromAnEmptyFolderAsWritten) {
    const TempDir scratch("zelvo-guide");
    Reader reader{scratch.path(), {}};
    const auto succeeds = [&](const std::string &command, std::chrono::seconds limit = 300s) {
        const ChildRun run = reader.run(command, limit);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.out << run.err;
        return run;
    };
    std::string stub;
    const std::map<std::string, std::function<void(const std::string &)>> steps = {
        // The clone is this tree.
        {kZelvo, [&](const std::string &) { reader.set("ZELVO", kSource.string()); }},
        {kRelease, [&](const std::string &c) { succeeds(c, 900s); }},
        {kPath,
         [&](const std::string &c) {
             const ChildRun run = reader.run(c + " && printf %s \"$PATH\"");
             ASSERT_EQ(run.status, 0) << run.err;
             reader.set("PATH", run.out);
         }},
        {kMakeFolder, [&](const std::string &c) { succeeds(c); }},
        {kEnterFolder, [&](const std::string &) { reader.folder /= "hello"; }},
        {kMakeStick, [&](const std::string &c) { succeeds(c); }},
        {kConfigure, [&](const std::string &c) { succeeds(c); }},
        {kBuild,
         [&](const std::string &c) {
             succeeds(c, 600s);
             EXPECT_TRUE(fs::exists(reader.folder / "build/hello.elf"));
         }},
        {kInspect,
         [&](const std::string &c) {
             const ChildRun run = succeeds(c);
             EXPECT_NE(run.out.find("  name       \"Hello\"\n"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("sceCtrlReadBufferPositive"), std::string::npos) << run.out;
             EXPECT_EQ(run.out.find("not bound"), std::string::npos) << run.out;
         }},
        {kScripted,
         [&](const std::string &c) {
             const ChildRun run = succeeds(c);
             EXPECT_NE(run.err.find("handheld: the module left through sceKernelExitGame"),
                       std::string::npos)
                 << run.err;
         }},
        {kPlay, [&](const std::string &c) { play_in_a_terminal(reader, c); }},
        {kWeb, [&](const std::string &c) { succeeds(c, 900s); }},
        {kServe, [&](const std::string &c) { serve_the_page(reader, c); }},
        {kIcon,
         [&](const std::string &c) {
             succeeds(c);
             EXPECT_TRUE(fs::exists(reader.folder / "icon0.png"));
         }},
        {kStrip, [&](const std::string &c) { succeeds(c); }},
        {kPackage, [&](const std::string &c) { succeeds(c); }},
        {kList,
         [&](const std::string &c) {
             const ChildRun run = succeeds(c);
             EXPECT_NE(run.out.find("\n  TITLE           = \"Hello\"\n"), std::string::npos)
                 << run.out;
             EXPECT_NE(run.out.find("\nICON0.PNG: 144 x 80 pixels\n"), std::string::npos)
                 << run.out;
         }},
        {kPackaged,
         [&](const std::string &c) {
             const ChildRun run = succeeds(c);
             EXPECT_NE(run.err.find("the module left through sceKernelExitGame"), std::string::npos)
                 << run.err;
         }},
        {kGdbStub, [&](const std::string &c) { stub = c; }},
        {kGdb, [&](const std::string &c) { debug_with_gdb(reader, stub, c); }},
    };

    std::set<std::string> taken;
    for (const Block &block : guide_blocks()) {
        if (const std::string name = file_name(block); !name.empty()) {
            std::ofstream(reader.folder / name) << text_of(block);
            continue;
        }
        if (block.info != "sh")
            continue;
        for (const std::string &command : zelvo::test::shell_commands(block)) {
            SCOPED_TRACE(command);
            const auto step = steps.find(command);
            ASSERT_NE(step, steps.end()) << "no check for the guide's command: " << command;
            step->second(command);
            taken.insert(command);
            if (HasFatalFailure())
                return;
        }
    }
    for (const auto &[command, step] : steps)
        EXPECT_TRUE(taken.contains(command)) << "the guide no longer says: " << command;
}

} // namespace
