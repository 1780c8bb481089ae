// A session played by a person (in the window, and on a terminal) and recorded with --record, then
// replayed headless with --script: the same final screen, byte for byte, the same Memory Stick
// tree and the same status, the person's leaving included.
#include "tests/handheld/window_support.h"
#include "tests/support/scratch.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelvo::test::eventually;
using zelvo::test::read_file;
using zelvo::test::shell_quoted;
using zelvo::test::TempDir;

const fs::path kHandheld = ZELVO_HANDHELD;
const fs::path kModule = ZELVO_MODULE_FILE;

// Replays `dir`/session.keys on a fresh stick; compares with what the person's run left.
void expect_replay_matches(const TempDir &dir) {
    const std::string script = read_file(dir / "session.keys");
    EXPECT_TRUE(script.ends_with("stop 130\n")) << script;
    EXPECT_NE(script.find("hold cross"), std::string::npos) << script;
    zelvo::test::make_demo_stick(dir / "replay");
    const zelvo::test::ChildRun replay = zelvo::test::run_child(
        {kHandheld.string(), "run", kModule.string(), "--ms0", (dir / "replay").string(),
         "--script", (dir / "session.keys").string(), "--screenshot",
         (dir / "replay.png").string()});
    EXPECT_EQ(replay.status, 130) << replay.err << "\n" << script;
    EXPECT_EQ(zelvo::test::tree(dir / "replay"), zelvo::test::tree(dir / "ms0"));
    EXPECT_EQ(read_file(dir / "replay.png"), read_file(dir / "live.png"))
        << "the replay's last screen differs";
}

TEST(Recording, AWindowSessionReplaysHeadless) {
    const zelvo::test::VirtualDisplay display;
    const TempDir dir("zelvo-record-window");
    zelvo::test::make_demo_stick(dir / "ms0");
    zelvo::test::HandheldWindow window(display,
                                       {"run", kModule.string(), "--ms0", "ms0", "--scale", "1",
                                        "--record", "session.keys", "--screenshot", "live.png"},
                                       dir.path());
    ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
    // The menu up: a key before main's first controller read would be read and thrown away.
    ASSERT_TRUE(window.wait_for_still_screen());
    ASSERT_TRUE(window.keys({"key", "x"}));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Secreto"); }));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(window.keys({"keydown", "Right", "sleep", "0.3", "keyup", "Right"}));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Hombrew Oculto"); }));
    std::this_thread::sleep_for(1500ms);
    // Paused, then gone: the pause lets go of the run, which ends as the person asked.
    ASSERT_TRUE(window.keys({"key", "p"}));
    ASSERT_TRUE(eventually([&] { return window.side_text().find("PAUSED") != std::string::npos; }))
        << window.side_text();
    ASSERT_TRUE(window.keys({"key", "ctrl+q"}));
    const zelvo::test::ChildRun run = window.finish();
    ASSERT_EQ(run.status, 130) << run.err;
    expect_replay_matches(dir);
}

TEST(Recording, ATerminalSessionReplaysHeadless) {
    const TempDir dir("zelvo-record-terminal");
    zelvo::test::make_demo_stick(dir / "ms0");
    const std::string command =
        "cd " + shell_quoted(dir.path()) + " && " + shell_quoted(kHandheld) + " run " +
        shell_quoted(kModule) +
        " --frontend terminal --ms0 ms0 --record session.keys --screenshot live.png 2>err; echo "
        "$? >status.tmp; mv status.tmp status; sleep 600";
    zelvo::test::Pane pane("record", 120, 45, "sh -c " + shell_quoted(command));
    ASSERT_TRUE(eventually([&] {
        return pane.capture().find("Pulse X para Ocultar") != std::string::npos;
    })) << pane.capture();
    pane.send("x");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Secreto"); }));
    std::this_thread::sleep_for(1500ms);
    pane.send("Right");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Hombrew Oculto"); }));
    std::this_thread::sleep_for(1500ms);
    pane.send("C-c");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "status"); })) << pane.capture();
    ASSERT_EQ(read_file(dir / "status"), "130\n") << read_file(dir / "err");
    expect_replay_matches(dir);
}

} // namespace
