// The README's commands as a newcomer types them after `make test`, each run as written: the make
// targets in the source tree, the rest in a scratch folder that sees the build folders where the
// README says they are; the README's gdb session typed into gdb-multiarch against the handheld on
// a terminal, and the one going backwards in docs/debugging.md against its scripted run. A command
// added to the README without a check here fails the test.
#include "tests/readme/doc_commands.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelvo::test::ChildOptions;
using zelvo::test::ChildRun;
using zelvo::test::run_as_written;
using zelvo::test::TempDir;

const fs::path kSource = ZELVO_SOURCE_DIR;

std::vector<zelvo::test::Block> readme_blocks() {
    return zelvo::test::code_blocks(kSource / "README.md");
}

// The commands checked below, by what each does.
const std::string kMakeTest = "make test";
const std::string kMakeRun = "make run";
const std::string kMakeWeb = "make web";
const std::string kMakePackage = "make package";
const std::string kServe = "python3 -m http.server -d build-web 8000 --bind 127.0.0.1";
const std::string kServeNetwork = "python3 -m http.server -d build-web 8000 --bind 0.0.0.0";
const std::string kReplay = "build-release/handheld/handheld replay zelvorandikast-session.zip";
const std::string kGdbStub =
    "build-release/handheld/handheld run build/module/zelvorandikast.elf --ms0 ms0 --gdb :2345";
const std::string kGdb = "gdb-multiarch build/module/zelvorandikast.elf -ex 'target remote :2345'";

const std::set<std::string> kChecked = {kMakeTest,     kMakeRun, kMakeWeb, kMakePackage, kServe,
                                        kServeNetwork, kReplay,  kGdbStub, kGdb};

// A scratch folder in which the README's paths reach the build folders.
class Beside : public TempDir {
  public:
    Beside() : TempDir("zelvo-readme") {
        for (const char *folder : {"build", "build-release"})
            fs::create_directory_symlink(kSource / folder, path() / folder);
    }
};

TEST(Readme, EveryCommandIsChecked) {
    const std::vector<std::string> commands = zelvo::test::shell_commands(readme_blocks());
    for (const std::string &command : commands)
        EXPECT_TRUE(kChecked.contains(command)) << "no check for the README's command: " << command;
    for (const std::string &checked : kChecked)
        EXPECT_NE(std::find(commands.begin(), commands.end(), checked), commands.end())
            << "the README no longer says: " << checked;
}

// One after another, as a person types them: each make target builds in the folders the run of
// `make test` made, so it builds nothing new. (`make test` is the run that runs this test.)
TEST(ReadmeMake, RunWebAndPackage) {
    const ChildRun run = run_as_written(kMakeRun, kSource);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Saliendo... Espere..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ms0:"), std::string::npos) << run.out;

    const ChildRun web = run_as_written(kMakeWeb, kSource);
    EXPECT_EQ(web.status, 0) << web.out << web.err;
    EXPECT_TRUE(fs::exists(kSource / "build-web" / "index.html"));

    const ChildRun package = run_as_written(kMakePackage, kSource);
    EXPECT_EQ(package.status, 0) << package.out << package.err;
    EXPECT_NE(package.out.find("wrote build/module/EBOOT.PBP"), std::string::npos) << package.out;
    EXPECT_TRUE(fs::exists(kSource / "build" / "module" / "EBOOT.PBP"));
}

// Each way the README serves the page, on this machine or on its network, answers on the loopback
// address: one after the other, as they share the port.
class ReadmeServes : public testing::TestWithParam<std::string> {};

TEST_P(ReadmeServes, ThePage) {
    const std::string page = zelvo::test::served_page(GetParam(), kSource);
    EXPECT_NE(page.find("<title>Zelvorandikast"), std::string::npos) << page.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeServes, testing::Values(kServe, kServeNetwork),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param == kServe ? "OnThisMachine" : "OnItsNetwork";
                         });

// A session as the page hands it out (the script, the module, the stick as the run found it),
// replayed by the README's command to the same tree, in a new folder beside the zip.
TEST(Readme, ReplaysASessionFromItsStick) {
    const Beside dir;
    const std::string handheld = (kSource / "build-release/handheld/handheld").string();
    const fs::path made = dir / "made";
    fs::create_directory(made);
    ASSERT_EQ(zelvo::test::run_child({handheld, "demo-ms0", (made / "ms0").string()}).status, 0);
    fs::copy_file(kSource / "build/module/DATA.PSP", made / "DATA.PSP");
    ChildOptions in_made;
    in_made.directory = made;
    ASSERT_EQ(zelvo::test::run_child(
                  {"zip", "-qr", "../zelvorandikast-session.zip", "ms0", "DATA.PSP"}, in_made)
                  .status,
              0);
    const ChildRun played =
        zelvo::test::run_child({handheld, "run", "DATA.PSP", "--ms0", "ms0", "--keys",
                                "wait 0.5s; press cross; wait 1.5s; press square; wait 1.5s; stop",
                                "--record", "session.keys"},
                               in_made);
    ASSERT_EQ(played.status, 0) << played.err;
    ASSERT_EQ(zelvo::test::run_child({"zip", "-q", "../zelvorandikast-session.zip", "session.keys"},
                                     in_made)
                  .status,
              0);

    const ChildRun replay = run_as_written(kReplay, dir.path());
    EXPECT_EQ(replay.status, 0) << replay.err;
    const fs::path stick = dir / "zelvorandikast-session-ms0";
    for (const char *moved : {"PSP/Secreto", "Carpeta Oculta"}) {
        EXPECT_TRUE(fs::exists(stick / moved)) << moved;
        EXPECT_NE(replay.out.find(std::string("  ") + moved + "/\n"), std::string::npos)
            << replay.out;
    }
    for (const char *gone : {"PSP/PHOTO", "ISO"})
        EXPECT_FALSE(fs::exists(stick / gone)) << gone;
}

// The README's session: each `(gdb)` line typed, then the lines under it looked for on gdb's
// screen, with X pressed in the handheld's terminal at the third `continue`, as the README says.
TEST(Readme, TheGdbSessionGoesAsWritten) {
    const std::vector<std::string> session = zelvo::test::gdb_session(readme_blocks());
    ASSERT_FALSE(session.empty()) << "the README has no gdb session";

    const Beside dir;
    ASSERT_EQ(run_as_written("build-release/handheld/handheld demo-ms0 ms0", dir.path()).status, 0);
    const std::string in_dir = "cd '" + dir.path().string() + "' && ";
    zelvo::test::Pane handheld("readme-handheld", 120, 45, in_dir + kGdbStub);
    ASSERT_TRUE(zelvo::test::eventually([&] {
        return handheld.capture().find("waiting for gdb") != std::string::npos;
    })) << handheld.capture();
    zelvo::test::Pane gdb("readme-gdb", 250, 60, in_dir + kGdb);
    int continues = 0;
    zelvo::test::play_gdb_session(gdb, session, kSource, [&](const std::string &command) {
        if (command == "continue" && ++continues == 3)
            handheld.send("x");
    });
    handheld.send("C-c");
}

// docs/debugging.md's session going backwards, against its scripted run.
TEST(Readme, TheGdbSessionGoingBackwardsGoesAsWritten) {
    const std::vector<zelvo::test::Block> blocks =
        zelvo::test::code_blocks(kSource / "docs/debugging.md");
    const std::vector<std::string> session = zelvo::test::gdb_session(blocks);
    const std::vector<std::string> commands = zelvo::test::shell_commands(blocks);
    ASSERT_EQ(commands.size(), 1u) << "the handheld's command";
    ASSERT_FALSE(session.empty()) << "docs/debugging.md has no gdb session";

    const Beside dir;
    ASSERT_EQ(run_as_written("build-release/handheld/handheld demo-ms0 ms0", dir.path()).status, 0);
    ChildOptions in_dir;
    in_dir.directory = dir.path();
    in_dir.limit = 120s;
    zelvo::test::Child handheld({"/bin/sh", "-c", "exec " + commands[0]}, in_dir);
    ASSERT_TRUE(handheld.wait_for_error("the module waits for a client", 60s)) << handheld.err();
    zelvo::test::Pane gdb("docs-gdb", 250, 60, "cd '" + dir.path().string() + "' && " + kGdb);
    zelvo::test::play_gdb_session(gdb, session, kSource, [](const std::string &) {});
    // Detached, the module ran on to START.
    const ChildRun run = handheld.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the module left through sceKernelExitGame"), std::string::npos);
}

} // namespace
