// A clone built, then moved or copied: the build folder it brought along was configured for the
// old place. The Makefile configures it again for where it is, so `make package` packages the
// sources there, never the old place's (which once said "wrote" with none of the edits). The
// stand-in project beside the real Makefile packages a text file, so that what runs is the
// Makefile's own rules, in seconds.
#include "tests/support/child_process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using zelvo::test::ChildRun;
using zelvo::test::TempDir;

const fs::path kSource = ZELVO_SOURCE_DIR;

void write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A clone in `folder`: the real Makefile, a bootstrap with nothing to install, and a project whose
// package is its module.txt.
void stand_in(const fs::path &folder, const std::string &module) {
    fs::create_directories(folder / "scripts");
    fs::copy_file(kSource / "Makefile", folder / "Makefile");
    write(folder / "scripts/bootstrap", "#!/bin/sh\n");
    fs::permissions(folder / "scripts/bootstrap", fs::perms::owner_all, fs::perm_options::add);
    write(folder / "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.25)\n"
          "project(stand_in NONE)\n"
          "add_custom_target(eboot COMMAND ${CMAKE_COMMAND} -E copy\n"
          "    ${CMAKE_SOURCE_DIR}/module.txt ${CMAKE_BINARY_DIR}/module/EBOOT.PBP)\n");
    write(folder / "module.txt", module);
}

// `make ARGS` in `folder`, make's own variables from the run that runs the tests not handed on.
ChildRun make_in(const fs::path &folder, std::vector<std::string> args = {"package"}) {
    zelvo::test::ChildOptions options;
    options.directory = folder;
    options.limit = std::chrono::seconds(120);
    options.environment = {"MAKEFLAGS=", "MFLAGS=", "MAKELEVEL="};
    args.insert(args.begin(), "make");
    return zelvo::test::run_child(args, options);
}

std::string packaged(const fs::path &folder, const std::string &build = "build") {
    return zelvo::test::read_file(folder / build / "module/EBOOT.PBP");
}

const std::string kConfiguredAgain = "was configured for ";

TEST(MovedClone, BuildsWhereItIs) {
    const TempDir dir("zelvo-clone");
    stand_in(dir / "first", "first\n");
    const ChildRun built = make_in(dir / "first");
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    ASSERT_EQ(packaged(dir / "first"), "first\n");
    // Where it was configured, nothing is configured again.
    const ChildRun again = make_in(dir / "first");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find(kConfiguredAgain), std::string::npos) << again.out;

    // Copied, then edited: the copy's package holds the copy's edit; the first is left alone.
    fs::copy(dir / "first", dir / "copy", fs::copy_options::recursive);
    write(dir / "copy/module.txt", "edited in the copy\n");
    const ChildRun copied = make_in(dir / "copy");
    EXPECT_EQ(copied.status, 0) << copied.out << copied.err;
    EXPECT_NE(copied.out.find("make: build was configured for " + (dir / "first").string() +
                              ": configuring it again for " + (dir / "copy").string()),
              std::string::npos)
        << copied.out;
    EXPECT_EQ(packaged(dir / "copy"), "edited in the copy\n");
    EXPECT_EQ(packaged(dir / "first"), "first\n");

    // Moved, its old place gone: it builds where it is.
    fs::rename(dir / "first", dir / "moved");
    write(dir / "moved/module.txt", "edited after the move\n");
    const ChildRun moved = make_in(dir / "moved");
    EXPECT_EQ(moved.status, 0) << moved.out << moved.err;
    EXPECT_NE(moved.out.find(kConfiguredAgain), std::string::npos) << moved.out;
    EXPECT_EQ(packaged(dir / "moved"), "edited after the move\n");
}

// A build folder that holds the source folder (here the source folder itself) is never emptied:
// the Makefile says in one line what to do, and fails.
TEST(MovedClone, ABuildFolderHoldingTheSourcesIsLeftAsItIs) {
    const TempDir dir("zelvo-clone");
    stand_in(dir / "first", "first\n");
    const ChildRun built = make_in(dir / "first", {"package", "BUILD=."});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    fs::rename(dir / "first", dir / "moved");
    const ChildRun moved = make_in(dir / "moved", {"package", "BUILD=."});
    EXPECT_NE(moved.status, 0);
    EXPECT_NE(moved.out.find("make: . was configured for " + (dir / "first").string() +
                             " and holds this folder: name another (make BUILD=DIR)\n"),
              std::string::npos)
        << moved.out << moved.err;
    EXPECT_TRUE(fs::exists(dir / "moved/module.txt"));
    EXPECT_TRUE(fs::exists(dir / "moved/Makefile"));
}

} // namespace
