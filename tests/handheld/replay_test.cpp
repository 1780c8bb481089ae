// `handheld replay SESSION.zip`, run by the real command on zips written here with libzip as the
// page writes them, and as someone hostile would: a good session replays to its recorded end with
// the stick's tree printed; every bad one is refused with its first bad entry and why, before
// anything runs, with no folder made and nothing outside touched.
#include "handheld/frontends/folder_panel.h"
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_child;
using test::TempDir;

struct ZipEntry {
    enum Kind { File, Folder, Link };
    std::string name;
    std::string data; // a file's bytes, a link's target
    Kind kind = File;
};

// Writes `entries` as a zip, in that order, deflated, with Unix attributes.
void write_zip(const fs::path &file, const std::vector<ZipEntry> &entries) {
    int code = 0;
    zip_t *archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("cannot write " + file.string());
    for (const ZipEntry &e : entries) {
        zip_int64_t index = 0;
        if (e.kind == ZipEntry::Folder) {
            index = zip_dir_add(archive, e.name.c_str(), 0);
        } else {
            zip_source_t *source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, 0);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            const std::string why = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + e.name + ": " + why);
        }
        const mode_t mode = e.kind == ZipEntry::Link     ? S_IFLNK | 0777
                            : e.kind == ZipEntry::Folder ? S_IFDIR | 0755
                                                         : S_IFREG | 0644;
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(mode) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + zip_strerror(archive));
}

// Replaces every `from` in the zip's bytes (names included) by `to`, of the same length: a name
// twice, which libzip would not write.
void replace_bytes(const fs::path &file, std::string_view from, std::string_view to) {
    std::string bytes = read_file(file);
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
        bytes.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the uncompressed size that the last entry's local and central headers declare.
void declare_last_size(const fs::path &file, std::uint32_t size) {
    std::string bytes = read_file(file);
    const auto patch = [&](std::string_view signature, std::size_t offset) {
        const std::size_t at = bytes.rfind(signature);
        ASSERT_NE(at, std::string::npos);
        std::memcpy(bytes.data() + at + offset, &size, sizeof size); // little-endian, as zip is
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The menu hides the photo folder (cross), then the person leaves: as the page records it.
constexpr const char *kRecording = "# A session recorded on the page\n"
                                   "wait 0.5s\nhold cross\nwait 0.1s\nrelease cross\n"
                                   "wait 1.5s\nstop 130\n";

// A session of `script`, the module and, unless left out, the demo stick.
std::vector<ZipEntry> session(std::string script = kRecording, bool stick = true) {
    std::vector<ZipEntry> entries = {{"session.keys", std::move(script)},
                                     {"DATA.PSP", read_file(ZELVO_MODULE_FILE)}};
    if (!stick)
        return entries;
    entries.push_back({"ms0/", "", ZipEntry::Folder});
    for (const DemoFile &f : kDemoFiles)
        entries.push_back({"ms0/" + std::string(f.path), std::string(f.contents)});
    return entries;
}

std::vector<ZipEntry> with(std::vector<ZipEntry> entries, std::vector<ZipEntry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

std::vector<ZipEntry> without(std::vector<ZipEntry> entries, const std::string &name) {
    std::erase_if(entries, [&](const ZipEntry &e) { return e.name == name; });
    return entries;
}

class Replay : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "here");
        std::ofstream(victim) << "my notes\n";
    }
    test::ChildRun replay(const std::vector<std::string> &options = {}) {
        std::vector<std::string> argv = {test::handheld_binary(), "replay", zip.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        test::ChildOptions run;
        run.directory = dir.path() / "here";
        run.limit = std::chrono::seconds(60);
        return run_child(argv, run);
    }
    // What the folder the replay works in holds, the stick folders it made included.
    std::vector<std::string> made() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir.path() / "here"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir{"zelvo-replay"};
    fs::path zip = dir / "session.zip";
    fs::path victim = dir / "victim.txt";
};

TEST_F(Replay, PlaysTheSessionToItsRecordedEndAndPrintsTheStick) {
    write_zip(zip, session());
    const test::ChildRun run = replay();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("the session's Memory Stick is session-ms0"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("ms0:\n  ISO/\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  PSP/Secreto/photo.txt\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PSP/PHOTO"), std::string::npos) << run.out;
    EXPECT_EQ(made(), (std::vector<std::string>{"session-ms0"}));
    EXPECT_EQ(test::tree(dir / "here" / "session-ms0").substr(0, 10), "ms0:\n  ISO");

    // Again: a new folder beside the first, which stays as the first replay left it.
    const test::ChildRun again = replay();
    EXPECT_EQ(again.status, 130) << again.err;
    EXPECT_EQ(made(), (std::vector<std::string>{"session-ms0", "session-ms0-2"}));
    EXPECT_EQ(read_file(dir / "here" / "session-ms0-2" / "PSP" / "Secreto" / "photo.txt"),
              std::string(kDemoFiles[0].contents));
}

TEST_F(Replay, TakesANewFolderOnlyAndTheArgumentsThePageHad) {
    write_zip(zip, session("wait 0.5s\nstop\n"));
    fs::create_directory(dir / "taken");
    const test::ChildRun taken = replay({"--ms0", (dir / "taken").string()});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("taken already exists"), std::string::npos) << taken.err;
    EXPECT_TRUE(fs::is_empty(dir / "taken"));

    const test::ChildRun given =
        replay({"--ms0", (dir / "new").string(), "--arg", "x", "--runaway-limit", "none"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(fs::is_directory(dir / "new" / "PSP" / "PHOTO"));
    EXPECT_TRUE(made().empty());
}

struct Refusal {
    const char *name;
    std::vector<ZipEntry> entries;
    std::string said;                              // on stderr, after "handheld: .../session.zip: "
    std::pair<std::string, std::string> renamed{}; // in the zip's bytes once written
};

const Refusal kRefusals[] = {
    // What `run --script` would do with a file of this computer's.
    {"AScreenshotOverAFile", session("wait 0.5s\nscreenshot ../victim.txt\nstop\n"),
     "session.keys: script line 2: screenshot writes a file on this computer"},
    {"ATextReadFromAFile", session("wait 0.5s\n\nexpect-text /etc/passwd\n"),
     "session.keys: script line 3: expect-text reads a file on this computer"},
    {"APrintedTree", session("ms0; stop"), "session.keys: script line 1: ms0 is never part"},
    // Entries that lead out of the folder, or anywhere through a link.
    {"TheStickALink", with(session(kRecording, false), {{"ms0", "/tmp", ZipEntry::Link}}),
     "ms0: a link"},
    {"AnAbsolutePath", with(session(), {{"/tmp/x", "x"}}), "/tmp/x: an absolute path"},
    {"ClimbingOut", with(session(), {{"ms0/../../victim.txt", "x"}}),
     "ms0/../../victim.txt: \"..\" leads out"},
    {"ALinkInTheStick", with(session(), {{"ms0/PSP/out", "/etc", ZipEntry::Link}}),
     "ms0/PSP/out: a link"},
    // Names the device cannot hold, as the Memory Stick's rules judge them.
    {"AnEscapeSequence", with(session(), {{"ms0/\x1b]0;owned\x07", "x"}}),
     "ms0/\\x1B]0;owned\\x07: the name holds a control character"},
    {"CaseTwins", with(session(), {{"ms0/psp/photo/b.txt", "x"}}),
     "ms0/psp/photo/b.txt: \"psp\" and \"PSP\" differ only in letter case"},
    {"AFileThenAFolderOfItsName", with(session(), {{"ms0/X", "x"}, {"ms0/X/inside.txt", "x"}}),
     "ms0/X/inside.txt: \"X\" is a file"},
    {"TrailingDot", with(session(), {{"ms0/VIDEO.", "", ZipEntry::Folder}}),
     "ms0/VIDEO./: the name ends in a dot or a space"},
    // What a session holds.
    {"NoModule", without(session(), "DATA.PSP"), "no DATA.PSP"},
    {"SomethingElse", with(session(), {{"notes.txt", "x"}}), "notes.txt: not part of a session"},
    {"TwoScripts",
     with(session(), {{"session.keyZ", "stop"}}),
     "not a zip that can be read: File already exists",
     {"session.keyZ", "session.keys"}},
    {"TheStickAFile", with(session(kRecording, false), {{"ms0", "x"}}), "ms0: a file, where"},
    {"AModuleThatIsNot", with(without(session(), "DATA.PSP"), {{"DATA.PSP", "text"}}), "DATA.PSP"},
};

class ReplayRefuses : public Replay, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReplayRefuses, BeforeAnythingRunsAndWithNothingWritten) {
    write_zip(zip, GetParam().entries);
    if (const auto &[from, to] = GetParam().renamed; !from.empty())
        replace_bytes(zip, from, to);
    const test::ChildRun run = replay();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("session.zip: " + GetParam().said), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(made().empty());
    EXPECT_EQ(read_file(victim), "my notes\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A zip bomb: what the headers declare is held to the stick's limits before anything is written,
// and what an entry holds beyond its declared size is refused as it is read, the folder made for
// it removed again.
TEST_F(Replay, HoldsEntriesToTheSizesTheyDeclare) {
    write_zip(zip, with(session(), {{"ms0/big.bin", std::string(4096, 'z')}}));
    declare_last_size(zip, 0xFFFFFFF0u);
    const test::ChildRun huge = replay();
    EXPECT_EQ(huge.status, 1) << huge.err;
    EXPECT_NE(huge.err.find("ms0/big.bin: more than 1024 MB of files in all"), std::string::npos)
        << huge.err;
    EXPECT_TRUE(made().empty());

    write_zip(zip, with(session(), {{"ms0/big.bin", std::string(1 << 20, 'z')}}));
    declare_last_size(zip, 100);
    const test::ChildRun longer = replay();
    EXPECT_EQ(longer.status, 1) << longer.err;
    EXPECT_NE(longer.err.find("ms0/big.bin: "), std::string::npos) << longer.err;
    EXPECT_EQ(longer.out, "");
    EXPECT_TRUE(made().empty());
}

} // namespace
} // namespace zelvo
