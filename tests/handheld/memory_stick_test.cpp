// The Memory Stick folder: each case builds a fresh folder beside a sentinel folder, runs device
// calls and compares the folder's whole tree afterwards; the sentinel and everything else around
// the folder must come through unchanged.
#include "handheld/memory_stick/memory_stick.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::read_file;
using zelvo::test::TempDir;
using namespace zelvo::ms_error;

// What a Step calls on the stick: rename, chdir, dopen, or dclose of the identifier the last
// successful dopen returned.
enum class Op { Rename, Chdir, Dopen, DcloseLast };

// Expected result of a dopen that must succeed: any identifier >= 0.
constexpr std::int32_t kUid = 0x7FFFFFFF;

// One device call. `expected` is an error code compared bit for bit as unsigned, or kUid to accept
// any identifier of zero or more.
struct Step {
    Op op;
    std::string from; // "{OUT}" stands for the sentinel folder's absolute host path
    // Left empty by every Op but Rename.
    std::string to = {};
    std::int32_t expected = 0;
};

// Tree notation, relative to the folder: "A/" a directory, "A/f=text" a file with its contents,
// "L->target" a symbolic link.
struct Case {
    const char *name;
    // Built inside the fresh folder before the steps; the directories it implies are created too.
    std::vector<std::string> tree;
    std::vector<Step> steps;
    std::vector<std::string> after; // the folder's tree once every step has run
};

// These helpers fill only the fields each Op uses, so the table reads as calls.
Step rename(std::string from, std::string to, std::int32_t expected) {
    return {Op::Rename, std::move(from), std::move(to), expected};
}
Step chdir(std::string path, std::int32_t expected) {
    return {Op::Chdir, std::move(path), {}, expected};
}
Step dopen(std::string path, std::int32_t expected) {
    return {Op::Dopen, std::move(path), {}, expected};
}
Step dclose_last(std::int32_t expected) {
    return {Op::DcloseLast, {}, {}, expected};
}

// The starting tree of several cases; PhotoRoundTripTwice must end on it again unchanged.
const std::vector<std::string> kMenuTree = {
    "PSP/",
    "PSP/PHOTO/",
    "PSP/PHOTO/beach.jpg=sand",
    "PSP/GAME150/",
    "PSP/GAME150/x/EBOOT.PBP=pbp",
    "ISO/",
    "ISO/a.iso=disc",
    "MUSIC/",
    "VIDEO/",
};

// Each case runs against its own new folder, so no case depends on another. Paths in the steps are
// device paths: "ms0:" followed by a path, or a path resolved against the current directory. A
// leading "/" stands for the device root; "{OUT}" stands for the host path of the sentinel folder.
const Case kCases[] = {
    // Letter case: the photo pair writes the hidden name in two cases.
    {"PhotoHide",
     kMenuTree,
     {rename("ms0:/PSP/PHOTO", "ms0:/PSP/Secreto", 0)},
     {"PSP/", "PSP/Secreto/", "PSP/Secreto/beach.jpg=sand", "PSP/GAME150/",
      "PSP/GAME150/x/EBOOT.PBP=pbp", "ISO/", "ISO/a.iso=disc", "MUSIC/", "VIDEO/"}},
    {"PhotoShowByOtherCase",
     {"PSP/", "PSP/Secreto/", "PSP/Secreto/beach.jpg=sand"},
     {rename("ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO", 0)},
     {"PSP/", "PSP/PHOTO/", "PSP/PHOTO/beach.jpg=sand"}},
    {"PhotoRoundTripTwice",
     kMenuTree,
     {rename("ms0:/PSP/PHOTO", "ms0:/PSP/Secreto", 0),
      rename("ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO", 0),
      rename("ms0:/PSP/PHOTO", "ms0:/PSP/Secreto", 0),
      rename("ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO", 0),
      rename("ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO", kNotFound)},
     kMenuTree},
    {"CaseIgnoredAtEveryLevel",
     {"Psp/", "Psp/Game150/", "Psp/Game150/f=1"},
     {rename("MS0:/psp/GAME150", "ms0:/pSp/Hombrew Oculto", 0)},
     {"Psp/", "Psp/Hombrew Oculto/", "Psp/Hombrew Oculto/f=1"}},
    {"TargetKeepsItsSpelling",
     {"ISO/", "ISO/a.iso=disc"},
     {rename("ms0:/iso", "ms0:/Carpeta Oculta", 0)},
     {"Carpeta Oculta/", "Carpeta Oculta/a.iso=disc"}},
    {"ExactSpellingWins",
     {"A/", "a/", "a/f=lower"},
     {rename("ms0:/a", "ms0:/b", 0)},
     {"A/", "b/", "b/f=lower"}},
    {"AmbiguousSource", {"Ab/", "aB/"}, {rename("ms0:/AB", "ms0:/c", kIo)}, {"Ab/", "aB/"}},
    {"AmbiguousLevel",
     {"Dir/", "Dir/x=1", "DIR/", "DIR/y=2", "ISO/"},
     {rename("ms0:/dir/x", "ms0:/x", kIo), rename("ms0:/ISO", "ms0:/dIr/ISO", kIo)},
     {"Dir/", "Dir/x=1", "DIR/", "DIR/y=2", "ISO/"}},
    {"CaseOnlyRename",
     {"PSP/", "PSP/photo/", "PSP/photo/p=1"},
     {rename("ms0:/PSP/photo", "ms0:/PSP/PHOTO", 0)},
     {"PSP/", "PSP/PHOTO/", "PSP/PHOTO/p=1"}},
    {"CaseOnlyRenameFoundByOtherCase",
     {"PSP/", "PSP/photo/"},
     {rename("ms0:/psp/Photo", "ms0:/PSP/PHOTO", 0)},
     {"PSP/", "PSP/PHOTO/"}},
    {"CaseOnlyOntoSiblingRefused",
     {"a/", "A/"},
     {rename("ms0:/a", "ms0:/A", kExists)},
     {"a/", "A/"}},
    {"SameNameIsNothingToDo",
     {"ISO/", "ISO/a=1"},
     {rename("ms0:/iso", "ms0:/ISO", 0)},
     {"ISO/", "ISO/a=1"}},
    {"FileMoves",
     {"PSP/", "notes.txt=hello"},
     {rename("ms0:/NOTES.TXT", "ms0:/PSP/Notes.txt", 0)},
     {"PSP/", "PSP/Notes.txt=hello"}},
    {"DotsAndEmptyComponents",
     {"PSP/", "PSP/PHOTO/", "ISO/"},
     {rename("ms0://PSP/./PHOTO/", "ms0:/PSP//Secreto", 0),
      rename("ms0:/PSP/../ISO", "ms0:/PSP/Secreto/../../ISO2", 0), rename("ms0:ISO2", "ms0:VD", 0)},
     {"PSP/", "PSP/Secreto/", "VD/"}},
    {"DotDotNeedsAnExistingLevel",
     {"ISO/"},
     {rename("ms0:/NOPE/../ISO", "ms0:/VD", kNotFound)},
     {"ISO/"}},
    {"SourceEndingInDotDot",
     {"PSP/", "PSP/GAME/"},
     {rename("ms0:/PSP/GAME/..", "ms0:/Q", 0)},
     {"Q/", "Q/GAME/"}},
    {"RootCannotMove",
     {"ISO/"},
     {rename("ms0:/", "ms0:/X", kInvalid), rename("ms0:/ISO/..", "ms0:/X", kInvalid)},
     {"ISO/"}},
    {"TargetMustBeAName",
     {"ISO/", "PSP/"},
     {rename("ms0:/ISO", "ms0:/", kInvalid), rename("ms0:/ISO", "ms0:/PSP/..", kInvalid)},
     {"ISO/", "PSP/"}},
    // Escape attempts: nothing outside the folder may move or appear.
    {"DotDotAtRootAsSource",
     {"ISO/"},
     {rename("ms0:/../outside", "ms0:/x", kNotFound),
      rename("ms0:/../outside/secret.txt", "ms0:/x", kNotFound)},
     {"ISO/"}},
    {"DotDotAtRootAsTarget",
     {"ISO/", "ISO/a=1"},
     {rename("ms0:/ISO", "ms0:/../x", kNotFound), rename("ms0:/ISO", "ms0:/PSP/../../x", kNotFound),
      rename("ms0:/ISO", "ms0:/../outside/ISO", kNotFound)},
     {"ISO/", "ISO/a=1"}},
    {"DotDotBelowRoot",
     {"PSP/", "PSP/PHOTO/"},
     {rename("ms0:/PSP/../../outside", "ms0:/x", kNotFound),
      rename("ms0:/PSP/PHOTO", "ms0:/PSP/../../x", kNotFound)},
     {"PSP/", "PSP/PHOTO/"}},
    {"SymlinkAsSource",
     {"LINK->../outside", "FILELINK->../outside/secret.txt"},
     {rename("ms0:/LINK", "ms0:/moved", kNotFound), rename("ms0:/link", "ms0:/moved", kNotFound),
      rename("ms0:/FILELINK", "ms0:/moved", kNotFound)},
     {"LINK->../outside", "FILELINK->../outside/secret.txt"}},
    {"SymlinkAsSourceParent",
     {"LINK->../outside"},
     {rename("ms0:/LINK/secret.txt", "ms0:/stolen", kNotFound)},
     {"LINK->../outside"}},
    {"SymlinkAsTargetParent",
     {"ISO/", "ISO/a=1", "LINK->../outside", "PSP/", "PSP/DEEP->../../outside"},
     {rename("ms0:/ISO", "ms0:/LINK/ISO", kNotFound),
      rename("ms0:/ISO", "ms0:/PSP/DEEP/ISO", kNotFound), chdir("ms0:/LINK", kNotFound)},
     {"ISO/", "ISO/a=1", "LINK->../outside", "PSP/", "PSP/DEEP->../../outside"}},
    {"SymlinkNameIsTaken",
     {"ISO/", "vd->../outside"},
     {rename("ms0:/ISO", "ms0:/VD", kExists), rename("ms0:/ISO", "ms0:/vd", kExists)},
     {"ISO/", "vd->../outside"}},
    {"AbsoluteHostPaths",
     {"ISO/"},
     {rename("{OUT}/secret.txt", "ms0:/stolen", kNotFound),
      rename("ms0:/ISO", "{OUT}/ISO", kNotFound)},
     {"ISO/"}},
    {"LeadingSlashIsTheDeviceRoot",
     {"tmp/", "tmp/x/"},
     {rename("/tmp/x", "/tmp/y", 0)},
     {"tmp/", "tmp/y/"}},
    {"OtherDevices",
     {"ISO/"},
     {rename("host0:/x", "ms0:/x", kNoDevice), rename("ms0:/ISO", "host0:/ISO", kNoDevice),
      rename("flash0:/ISO", "ms0:/X", kNoDevice), rename("ms0:/ISO", "disc0:/ISO", kNoDevice),
      rename("ms1:/ISO", "ms0:/X", kNoDevice), chdir("host0:/", kNoDevice),
      dopen("flash0:/", kNoDevice)},
     {"ISO/"}},
    // A rename never replaces.
    {"TargetIsEmptyDirectory",
     {"ISO/", "ISO/a=1", "Carpeta Oculta/"},
     {rename("ms0:/ISO", "ms0:/Carpeta Oculta", kExists)},
     {"ISO/", "ISO/a=1", "Carpeta Oculta/"}},
    {"TargetIsFullDirectory",
     {"ISO/", "ISO/a=1", "Carpeta Oculta/", "Carpeta Oculta/b=2"},
     {rename("ms0:/ISO", "ms0:/Carpeta Oculta", kExists)},
     {"ISO/", "ISO/a=1", "Carpeta Oculta/", "Carpeta Oculta/b=2"}},
    {"TargetExistsInOtherCase",
     {"ISO/", "CARPETA OCULTA/"},
     {rename("ms0:/ISO", "ms0:/Carpeta Oculta", kExists)},
     {"ISO/", "CARPETA OCULTA/"}},
    {"TargetIsFile",
     {"VIDEO/", "VD=file"},
     {rename("ms0:/VIDEO", "ms0:/VD", kExists)},
     {"VIDEO/", "VD=file"}},
    {"TargetParentMissing",
     {"ISO/"},
     {rename("ms0:/ISO", "ms0:/NOPE/ISO", kNotFound), rename("ms0:/ISO", "ms0:/A/B/C", kNotFound)},
     {"ISO/"}},
    {"TargetParentIsFile",
     {"ISO/", "F=1"},
     {rename("ms0:/ISO", "ms0:/F/ISO", kNotDirectory)},
     {"ISO/", "F=1"}},
    {"SourceMissing",
     {"PSP/"},
     {rename("ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO", kNotFound),
      rename("ms0:/VD", "ms0:/VIDEO", kNotFound)},
     {"PSP/"}},
    {"IntoItself",
     {"A/", "A/B/"},
     {rename("ms0:/A", "ms0:/A/X", kInvalid), rename("ms0:/A", "ms0:/a/b/C", kInvalid)},
     {"A/", "A/B/"}},
    // Names FAT cannot hold: refused wherever they stand, nothing created.
    {"CharactersFatForbids",
     {"ISO/", "PSP/"},
     {rename("ms0:/ISO", "ms0:/a\\b", kInvalid), rename("ms0:/ISO", "ms0:/x:y", kInvalid),
      rename("ms0:/ISO", "ms0:/a*", kInvalid), rename("ms0:/ISO", "ms0:/a?", kInvalid),
      rename("ms0:/ISO", "ms0:/\"q\"", kInvalid), rename("ms0:/ISO", "ms0:/<a>", kInvalid),
      rename("ms0:/ISO", "ms0:/a|b", kInvalid), rename("ms0:/ISO", "ms0:/a\x01", kInvalid),
      rename("ms0:/ISO", "ms0:/\x1B[2J", kInvalid), rename("ms0:/ISO", "ms0:/tab\there", kInvalid),
      rename("ms0:/ISO", "ms0:/PSP/x\ny", kInvalid), rename("ms0:/IS?", "ms0:/X", kInvalid),
      rename("ms0:/a:b/../ISO", "ms0:/X", kInvalid), dopen("ms0:/PS*", kInvalid),
      chdir("ms0:/P\x7FSP", kNotFound)},
     {"ISO/", "PSP/"}},
    // FAT drops trailing dots and spaces: "VD." is created as "VD" and found again as "VD".
    {"TrailingDotsAndSpacesDropped",
     {"VIDEO/", "MUSIC/", "ISO/"},
     {rename("ms0:/VIDEO", "ms0:/VD.", 0), dopen("ms0:/VD", kUid), dopen("ms0:/vd . .", kUid),
      rename("ms0:/VD..", "ms0:/VIDEO  ", 0), rename("ms0:/MUSIC", "ms0:/ MUSICA .", 0),
      rename("ms0:/ISO", "ms0:/...", kInvalid), rename("ms0:/ISO", "ms0:/ . ", kInvalid),
      rename("ms0:/ISO", "ms0:/ musica. ", kExists)},
     {"VIDEO/", " MUSICA/", "ISO/"}},
    {"LongNames",
     {"ISO/", "MUSIC/"},
     {rename("ms0:/ISO", "ms0:/" + std::string(255, 'N'), 0),
      rename("ms0:/MUSIC", "ms0:/" + std::string(256, 'M'), kNameTooLong),
      rename("ms0:/MUSIC", "ms0:/" + std::string(256, 'M') + "..", kNameTooLong),
      rename("ms0:/" + std::string(256, 'N'), "ms0:/X", kNameTooLong),
      dopen("ms0:/" + std::string(255, 'n'), kUid),
      dopen("ms0:" + std::string(1020, '/') + "ISO", kNameTooLong),
      dopen("ms0:" + std::string(1015, '/') + "MUSIC", kUid), // 1024 bytes
      rename("ms0:/MUSIC", "ms0:/M\xC3\xBAsica", 0)},
     {std::string(255, 'N') + "/", "M\xC3\xBAsica/"}},
    // The current directory and open directories.
    {"RelativeToCurrentDirectory",
     kMenuTree,
     {chdir("ms0:/psp", 0), rename("PHOTO", "Secreto", 0), rename("../ISO", "../VD", 0),
      rename("./GAME150", "/Top", 0)},
     {"PSP/", "PSP/Secreto/", "PSP/Secreto/beach.jpg=sand", "Top/", "Top/x/EBOOT.PBP=pbp", "VD/",
      "VD/a.iso=disc", "MUSIC/", "VIDEO/"}},
    {"ChdirNeedsADirectory",
     {"PSP/", "F=1"},
     {chdir("ms0:/NOPE", kNotFound), chdir("ms0:/F", kNotDirectory), chdir("ms0:/..", kNotFound),
      chdir("ms0:/PSP", 0), chdir("..", 0), rename("F", "G", 0)},
     {"PSP/", "G=1"}},
    {"CurrentDirectoryMovedAway",
     {"PSP/", "PSP/f=1"},
     {chdir("ms0:/PSP", 0), rename("ms0:/PSP", "ms0:/Q", 0), rename("f", "g", kNotFound),
      chdir("ms0:/q", 0), rename("f", "g", 0)},
     {"Q/", "Q/g=1"}},
    {"OpenAndCloseDirectories",
     {"PSP/", "PSP/GAME/", "F=1"},
     {dopen("ms0:/psp/game", kUid), dclose_last(0), dclose_last(kBadDescriptor),
      dopen("ms0:/", kUid), dopen("ms0:/NOPE", kNotFound), dopen("ms0:/F", kNotDirectory),
      dopen("ms0:/..", kNotFound), dopen("", kNotFound)},
     {"PSP/", "PSP/GAME/", "F=1"}},
};

// Lets googletest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

// The tree under `dir` in the notation of the table, never following links.
std::set<std::string> tree_of(const fs::path &dir) {
    std::set<std::string> tree;
    // The iterator does not descend through directory links by default, so a link into the
    // sentinel folder is listed but never entered.
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        // Relative to `dir` with '/' separators on every host, to match the table's notation.
        const std::string name = entry.path().lexically_relative(dir).generic_string();
        // Checked before is_directory, which follows the link: a link to a directory must be
        // listed as a link with its target text.
        if (entry.is_symlink())
            tree.insert(name + "->" + fs::read_symlink(entry.path()).string());
        else if (entry.is_directory())
            tree.insert(name + "/");
        else
            tree.insert(name + "=" + read_file(entry.path()));
    }
    return tree;
}

// Directories implied by the listed entries ("A/B/f=1" implies "A/" and "A/B/").
std::set<std::string> expand(const std::vector<std::string> &listed) {
    std::set<std::string> tree;
    for (const std::string &entry : listed) {
        tree.insert(entry);
        // The path part before "->" or "=", whichever appears; a directory entry such as "A/" has
        // neither, so min of two npos keeps the whole entry.
        const std::string path = entry.substr(0, std::min(entry.find("->"), entry.find('=')));
        // Adds every prefix ending at a slash except a slash that ends the path: "A/B/f=1" gives
        // path "A/B/f" and adds "A/" and "A/B/"; for "A/B/" the last slash is skipped, as the
        // entry itself was already inserted.
        for (auto slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1))
            tree.insert(path.substr(0, slash + 1));
    }
    return tree;
}

void build(const fs::path &dir, const std::vector<std::string> &listed) {
    for (const std::string &entry : listed) {
        // Tested first, so that a link's target is never taken for a file's contents.
        if (auto arrow = entry.find("->"); arrow != std::string::npos) {
            // Parents are created before each entry, so the table may list an entry before the
            // directories that hold it.
            fs::create_directories((dir / entry.substr(0, arrow)).parent_path());
            // The target text is stored as written, relative to the link's own directory, so
            // "../outside" from the folder's root resolves to the sentinel folder.
            fs::create_symlink(entry.substr(arrow + 2), dir / entry.substr(0, arrow));
        } else if (auto equals = entry.find('='); equals != std::string::npos) {
            fs::create_directories((dir / entry.substr(0, equals)).parent_path());
            // Writes the text after "=" exactly, binary and with no newline, so tree_of reads it
            // back unchanged.
            std::ofstream(dir / entry.substr(0, equals), std::ios::binary)
                << entry.substr(equals + 1);
        } else {
            fs::create_directories(dir / entry);
        }
    }
}

// Everything around the folder: the sentinel folder and the base holding both.
std::set<std::string> surroundings(const fs::path &base) {
    // Every entry under `base` except "ms0/" and all that lies below it; what remains is the
    // sentinel folder and anything else beside the folder.
    std::set<std::string> tree;
    for (const std::string &entry : tree_of(base))
        if (entry.rfind("ms0/", 0) != 0)
            tree.insert(entry);
    return tree;
}

// Replaces only the first "{OUT}"; each path in the table holds at most one.
std::string substitute(std::string path, const fs::path &outside) {
    if (auto at = path.find("{OUT}"); at != std::string::npos)
        path.replace(at, 5, outside.string());
    return path;
}

class MemoryStickCase : public testing::TestWithParam<Case> {};

TEST_P(MemoryStickCase, LeavesTheExpectedTree) {
    const Case &c = GetParam();
    TempDir base;
    // Named "ms0" so that surroundings() leaves out exactly this folder.
    const fs::path folder = base.path() / "ms0";
    // Holds a file, a directory and a nested file that no escape must reach; the table's links
    // point at it through "../outside".
    const fs::path outside = base.path() / "outside";
    fs::create_directories(folder);
    build(outside, {"secret.txt=top secret", "ISO/", "deep/x=1"});
    build(folder, c.tree);
    // Guards the table itself: if the notation built something other than it lists, the case is
    // wrong, not the stick.
    ASSERT_EQ(tree_of(folder), expand(c.tree))
        << "the table's tree notation was not built as listed";
    // Taken before the stick exists, to compare with the surroundings after every step has run.
    const auto around = surroundings(base.path());

    zelvo::MemoryStick stick(folder);
    // Stays -1 until a dopen succeeds, so a DcloseLast before any successful open closes -1.
    std::int32_t last_uid = -1;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        const std::string from = substitute(step.from, outside);
        const std::string to = substitute(step.to, outside);
        std::int32_t result = 0;
        switch (step.op) {
        case Op::Rename:
            result = stick.rename(from, to);
            break;
        case Op::Chdir:
            result = stick.chdir(from);
            break;
        case Op::Dopen:
            result = stick.dopen(from);
            // Failed opens leave last_uid unchanged, so a later DcloseLast still closes the last
            // directory actually opened.
            if (result >= 0)
                last_uid = result;
            break;
        case Op::DcloseLast:
            result = stick.dclose(last_uid);
            break;
        }
        // Placed after the call but before the checks, so it labels this step's failures with the
        // paths as substituted.
        SCOPED_TRACE("step " + std::to_string(i) + ": " + from + " -> " + to);
        if (step.expected == kUid)
            EXPECT_GE(result, 0);
        else
            EXPECT_EQ(static_cast<std::uint32_t>(result), static_cast<std::uint32_t>(step.expected))
                << std::hex << "got 0x" << static_cast<std::uint32_t>(result);
    }
    // The folder's whole tree must equal the listed outcome, implied directories included.
    EXPECT_EQ(tree_of(folder), expand(c.after));
    // Catches any escape: a link followed, or a path that left the folder.
    EXPECT_EQ(surroundings(base.path()), around) << "something outside the folder changed";
}

// The case's name becomes the test's name; googletest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(Table, MemoryStickCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// The stick's constructor must throw std::runtime_error when its host folder does not exist.
TEST(MemoryStickSetup, MissingFolderIsReported) {
    TempDir base;
    EXPECT_THROW(zelvo::MemoryStick(base.path() / "absent"), std::runtime_error);
}

// The current directory is reported with the names as stored on the host, not as typed: "psp/GAME"
// becomes "ms0:/PSP/Game", and ".." goes back to "ms0:/PSP".
TEST(MemoryStickSetup, CurrentDirectoryUsesStoredNames) {
    TempDir base;
    build(base.path(), {"PSP/", "PSP/Game/"});
    zelvo::MemoryStick stick(base.path());
    EXPECT_EQ(stick.current_directory(), "ms0:/");
    ASSERT_EQ(stick.chdir("ms0:/psp/GAME"), 0);
    EXPECT_EQ(stick.current_directory(), "ms0:/PSP/Game");
    ASSERT_EQ(stick.chdir(".."), 0);
    EXPECT_EQ(stick.current_directory(), "ms0:/PSP");
}

// Two opens of different directories give distinct identifiers; a closed identifier is refused
// with kBadDescriptor when closed again, and the count falls by one per close.
TEST(MemoryStickSetup, OpenDirectoriesAreCountedUntilClosed) {
    TempDir base;
    build(base.path(), {"A/", "B/"});
    zelvo::MemoryStick stick(base.path());
    const std::int32_t a = stick.dopen("ms0:/a");
    const std::int32_t b = stick.dopen("ms0:/b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(stick.open_directories(), 2u);
    EXPECT_EQ(stick.dclose(a), 0);
    EXPECT_EQ(stick.open_directories(), 1u);
    EXPECT_EQ(stick.dclose(a), kBadDescriptor);
    EXPECT_EQ(stick.dclose(b), 0);
    EXPECT_EQ(stick.open_directories(), 0u);
}

// The host descriptors this process holds.
std::size_t host_descriptors() {
    // Counts the entries of /proc/self/fd, which this iterator reads the same way on each call.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// A device's file manager has a small table of descriptors; the host's must not run out first.
TEST(MemoryStickSetup, OpenDirectoriesAreCappedAndHoldNoHostDescriptor) {
    TempDir base;
    build(base.path(), {"A/"});
    zelvo::MemoryStick stick(base.path());
    const std::size_t before = host_descriptors();
    std::vector<std::int32_t> uids;
    for (std::size_t i = 0; i < zelvo::MemoryStick::kMaxOpenDirectories; ++i) {
        uids.push_back(stick.dopen("ms0:/a"));
        ASSERT_GE(uids.back(), 0) << "open number " << i;
    }
    EXPECT_EQ(host_descriptors(), before);
    // Once at the cap every open is refused with kTooManyOpen, whatever the path.
    EXPECT_EQ(stick.dopen("ms0:/a"), kTooManyOpen);
    EXPECT_EQ(stick.dopen("ms0:/"), kTooManyOpen);
    EXPECT_EQ(stick.open_directories(), zelvo::MemoryStick::kMaxOpenDirectories);
    // One closed makes room for one more.
    EXPECT_EQ(stick.dclose(uids.front()), 0);
    // The closed slot is taken again at once, so the next open is refused once more.
    EXPECT_GE(stick.dopen("ms0:/"), 0);
    EXPECT_EQ(stick.dopen("ms0:/"), kTooManyOpen);
}

} // namespace
