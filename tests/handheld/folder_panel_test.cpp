// The folder panel: each watched folder found as the device finds names (without regard to case),
// in each of its states, and the demo Memory Stick.
#include "handheld/frontends/folder_panel.h"
#include "handheld/memory_stick/memory_stick.h"
#include "handheld/memory_stick/unique_fd.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zelvo::FolderState;
using zelvo::test::read_file;
using zelvo::test::TempDir;

// One host layout, built under a fresh temporary root and then surveyed; expected is checked by
// index against kWatchedFolders, so its order must follow that list.
struct SurveyCase {
    const char *name;
    std::vector<std::string> directories; // created beneath the root
    std::vector<std::string> files;       // regular files created beneath the root
    // Links are made after the directories and files, so a target must be one of the listed
    // directories.
    std::vector<std::pair<std::string, std::string>> links; // link -> directory it points to
    // describe() of each folder, in the order PHOTO, ISO, MUSIC, GAME150, VIDEO
    std::array<std::string, 5> expected;
};

// A name counts only as a real directory at its full path: a regular file, a link to a directory,
// GAME150 at the root instead of under PSP, or a PSP that is a file all read as missing. With both
// names present, the usual one wins and the hidden one is added, as in BothNames.
const SurveyCase kSurveyCases[] = {
    {"AllPresent",
     {"PSP/PHOTO", "ISO", "MUSIC", "PSP/GAME150", "VIDEO"},
     {},
     {},
     {"present", "present", "present", "present", "present"}},
    {"NothingThere", {}, {}, {}, {"missing", "missing", "missing", "missing", "missing"}},
    {"AllHiddenAsTheMenuSpellsThem",
     {"PSP/Secreto", "Carpeta Oculta", "DATOS OCULTOS", "PSP/Hombrew Oculto", "VD"},
     {},
     {},
     {"hidden as PSP/Secreto", "hidden as Carpeta Oculta", "hidden as DATOS OCULTOS",
      "hidden as PSP/Hombrew Oculto", "hidden as VD"}},
    {"HiddenNamesInOtherCases",
     {"psp/SECRETO", "carpeta oculta", "Datos Ocultos", "psp/hombrew OCULTO", "vd"},
     {},
     {},
     {"hidden as psp/SECRETO", "hidden as carpeta oculta", "hidden as Datos Ocultos",
      "hidden as psp/hombrew OCULTO", "hidden as vd"}},
    {"UsualNamesInOtherCases",
     {"psp/photo", "Iso", "music", "psp/Game150", "video"},
     {},
     {},
     {"present", "present", "present", "present", "present"}},
    {"BothNames",
     {"ISO", "Carpeta Oculta", "PSP/PHOTO", "PSP/secreto"},
     {},
     {},
     {"present, also as PSP/secreto", "present, also as Carpeta Oculta", "missing", "missing",
      "missing"}},
    {"FilesAndLinksAreNotFolders",
     {"elsewhere", "PSP"},
     {"PSP/PHOTO", "ISO", "VD"},
     {{"VIDEO", "elsewhere"}, {"MUSIC", "elsewhere"}},
     {"missing", "missing", "missing", "missing", "missing"}},
    {"ParentMissingOrAFile",
     {"GAME150", "Secreto"},
     {"PSP"},
     {},
     {"missing", "missing", "missing", "missing", "missing"}},
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SurveyCase &c, std::ostream *os) {
    *os << c.name;
}

class Survey : public testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, ReadsEachFolderAsTheDeviceFindsIt) {
    const SurveyCase &c = GetParam();
    TempDir dir(c.name);
    for (const std::string &d : c.directories)
        fs::create_directories(dir.path() / d);
    // Parents first, so a file such as PSP/PHOTO gets a PSP directory to sit in.
    for (const std::string &f : c.files) {
        fs::create_directories((dir.path() / f).parent_path());
        std::ofstream(dir.path() / f) << "not a folder\n";
    }
    for (const auto &[link, target] : c.links)
        fs::create_directory_symlink(dir.path() / target, dir.path() / link);

    const std::vector<zelvo::FolderStatus> statuses = zelvo::survey_folders(dir.path());
    // One status per watched folder, in the same order.
    ASSERT_EQ(statuses.size(), zelvo::kWatchedFolders.size());
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].folder.usual, zelvo::kWatchedFolders[i].usual);
        EXPECT_EQ(zelvo::describe(statuses[i]), c.expected[i]) << statuses[i].folder.usual;
    }

    // The panel: each folder's path, then its state indented below it, within the panel's width.
    const std::vector<std::string> lines = zelvo::panel_lines(statuses);
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), static_cast<std::size_t>(zelvo::kPanelWidth)) << line;
    for (const zelvo::FolderStatus &s : statuses) {
        const auto at = std::find(lines.begin(), lines.end(), std::string(s.folder.usual));
        ASSERT_NE(at, lines.end()) << s.folder.usual;
        ASSERT_NE(at + 1, lines.end());
        // Only the text before the first comma is shown, so "present, also as PSP/secreto" gives
        // "present". With no comma, find returns npos and the whole text is kept, as in "hidden as
        // VD".
        const std::string first_word = zelvo::describe(s).substr(0, zelvo::describe(s).find(','));
        EXPECT_EQ(*(at + 1), "  " + first_word);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Survey, testing::ValuesIn(kSurveyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FindFolder, AnExactSpellingWinsOverOtherCases) {
    TempDir dir("exact");
    // These three spellings are distinct directories only on a host filesystem that tells case
    // apart.
    for (const char *d : {"PSP/photo", "PSP/PHOTO", "PSP/Photo"})
        fs::create_directories(dir.path() / d);
    const struct {
        const char *asked;
        const char *found;
    } cases[] = {{"PSP/PHOTO", "PSP/PHOTO"},
                 {"PSP/photo", "PSP/photo"},
                 {"psp/Photo", "PSP/Photo"},
                 {"/PSP//PHOTO/", "PSP/PHOTO"},
                 {"psp/pHoTo", "PSP/PHOTO"}}; // no exact spelling: the first stored name in order
    for (const auto &c : cases)
        EXPECT_EQ(zelvo::find_folder(dir.path(), c.asked), std::optional<std::string>(c.found))
            << c.asked;
}

// The panel is given the Memory Stick's root, resolved once: a --ms0 that is a link to the
// folder shows the folders the module sees.
TEST(SurveyFromTheMemoryStick, SeesTheFoldersThroughALinkToTheRoot) {
    TempDir dir("linked");
    zelvo::make_demo_stick(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // link2 reaches the real folder through two links.
    fs::create_directory_symlink(dir.path() / "link", dir.path() / "link2");
    for (const char *given : {"link", "link2", "real"}) {
        const zelvo::MemoryStick stick(dir.path() / given);
        // The root is resolved to the canonical path whichever of the three names it was given.
        EXPECT_EQ(stick.root(), fs::canonical(dir.path() / "real")) << given;
        for (const zelvo::FolderStatus &s : zelvo::survey_folders(stick.root()))
            EXPECT_EQ(s.state, FolderState::Present) << given << ": " << s.folder.usual;
    }
}

// A folder that cannot be read (here: one nested deeper than a host path can name) is said so,
// with the reason, never shown as missing.
TEST(SurveyFromTheMemoryStick, AFolderThatCannotBeReadIsSaidSoNotMissing) {
    TempDir dir("unreadable");
    // Twenty levels of 250-character names give a path of over 5000 bytes.
    const std::string name(250, 'd');
    fs::path deep = dir.path();
    zelvo::UniqueFd level(::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each level is made and opened relative to the open parent descriptor, since a single path
    // that long would be refused. The loop stops early if an open fails, which the assertion after
    // it catches.
    for (int depth = 0; depth < 20 && level.valid(); ++depth) {
        ASSERT_EQ(::mkdirat(level.get(), name.c_str(), 0755), 0);
        level = zelvo::UniqueFd(
            ::openat(level.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        deep /= name;
    }
    ASSERT_TRUE(level.valid());
    // ISO does exist at the bottom, yet it must still read as unreadable rather than present.
    ASSERT_EQ(::mkdirat(level.get(), "ISO", 0755), 0);

    const std::vector<zelvo::FolderStatus> statuses = zelvo::survey_folders(deep);
    for (const zelvo::FolderStatus &s : statuses) {
        EXPECT_EQ(s.state, FolderState::Unreadable) << s.folder.usual;
        // Every folder, whether it exists or not, gives the same reason, ending with the last
        // component of the root.
        EXPECT_EQ(zelvo::describe(s), "unreadable: File name too long (" + name + ")");
    }
    const std::vector<std::string> lines = zelvo::panel_lines(statuses);
    // Index 3 is ISO's state line: each folder takes a path line and then a state line. The
    // two-space indent plus the text comes to 30 characters.
    EXPECT_EQ(lines[3], "  unreadable: File name too lo"); // cut to the panel's width
}

TEST(DemoStick, HoldsTheFiveFoldersEachWithItsFile) {
    TempDir dir("demo");
    const fs::path stick = dir.path() / "ms0";
    zelvo::make_demo_stick(stick);
    for (const zelvo::FolderStatus &s : zelvo::survey_folders(stick))
        EXPECT_EQ(s.state, FolderState::Present) << s.folder.usual;
    std::size_t files = 0;
    for (const auto &e : fs::recursive_directory_iterator(stick))
        files += e.is_regular_file();
    // Equal counts mean no stray files beyond the listed demo files.
    EXPECT_EQ(files, zelvo::kDemoFiles.size());
    for (const zelvo::DemoFile &f : zelvo::kDemoFiles)
        EXPECT_EQ(read_file(stick / f.path), f.contents) << f.path;
}

TEST(DemoStick, NeverTouchesAnExistingPath) {
    TempDir dir("existing");
    const struct {
        const char *name;
        bool directory;
    } cases[] = {{"folder", true}, {"file", false}};
    for (const auto &c : cases) {
        const fs::path target = dir.path() / c.name;
        if (c.directory) {
            fs::create_directories(target / "mine");
        } else {
            std::ofstream(target) << "mine\n";
        }
        // It must throw on a non-empty directory and on a regular file alike.
        EXPECT_THROW(zelvo::make_demo_stick(target), std::runtime_error) << c.name;
        if (c.directory) {
            // The directory still holds only its one entry, "mine".
            EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
        } else {
            EXPECT_EQ(read_file(target), "mine\n");
        }
    }
}

} // namespace
