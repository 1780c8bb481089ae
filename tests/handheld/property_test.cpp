// Never lose data: the real module file, driven by thousands of random controller samples in
// virtual time, over a Memory Stick folder full of files. Whatever the presses, every folder of
// the five must end up under exactly one of its two names with all its files byte for byte,
// nothing else on the Memory Stick or beside it may change, and where the folders are after each
// action must agree with an independent model of the ten actions replayed over the very samples
// served.
#include "handheld/loader/module_file.h"
#include "handheld/machine.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zelvo::Machine;
using zelvo::test::read_file;

// ---- the five folders and the ten actions, as the model sees them ----

struct Folder {
    const char *parent; // below ms0, "" for the root
    const char *usual;
    const char *hidden; // as the hiding action writes it
};

constexpr std::array<Folder, 5> kFolders = {{
    {"PSP", "PHOTO", "Secreto"},
    {"", "ISO", "Carpeta Oculta"},
    {"", "MUSIC", "DATOS OCULTOS"},
    {"PSP", "GAME150", "Hombrew Oculto"},
    {"", "VIDEO", "VD"},
}};
enum FolderIndex { kPhoto, kIso, kMusic, kGame150, kVideo };

struct Action {
    std::uint32_t mask;
    int folder;
    bool hide; // false: show
};

// In the order the module tests them: the first one down in a sample wins.
constexpr std::array<Action, 10> kActions = {{
    {0x4000, kPhoto, true},
    {0x2000, kPhoto, false},
    {0x8000, kIso, true},
    {0x1000, kIso, false},
    {0x0100, kMusic, true},
    {0x0200, kMusic, false},
    {0x0020, kGame150, true},
    {0x0080, kGame150, false},
    {0x0010, kVideo, true},
    {0x0040, kVideo, false},
}};
constexpr std::uint32_t kStart = 0x0008;
constexpr std::uint32_t kFolderButtons = 0xF3F0;
// Bits the module never looks at: select, the other low bits, hold, note, screen, volume, ...
constexpr std::array<std::uint32_t, 8> kIgnoredBits = {0x0001, 0x0002,  0x0004,  0x0400,
                                                       0x0800, 0x10000, 0x20000, 0x100000};

// Where each folder is: its stored name, and whether that is the hidden one.
struct FolderState {
    std::string name;
    bool hidden = false;
};
using StickState = std::array<FolderState, kFolders.size()>;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct ModelRun {
    StickState end;
    std::uint64_t renames = 0;                          // actions taken, each one rename call
    std::array<std::uint64_t, kActions.size()> fired{}; // by row
    std::size_t exit_sample = 0;    // the sample that ended the run, 0 if none did
    std::vector<StickState> before; // the stick as each sample is read, by sample
};

// The module's behaviour over the samples it read: `main` discards the first, then each sample
// triggers the first action whose button is down, or START when none is, or nothing. A rename
// moves the folder only when its source exists (matched without regard to case) and its target
// does not; the folder then carries the target's spelling.
ModelRun replay(const std::vector<std::uint32_t> &samples, StickState state) {
    ModelRun run;
    run.before.assign(samples.size(), state);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        run.before[i] = state;
        const std::uint32_t buttons = samples[i];
        const auto action = std::find_if(kActions.begin(), kActions.end(),
                                         [&](const Action &a) { return (buttons & a.mask) != 0; });
        if (action == kActions.end()) {
            if ((buttons & kStart) != 0) {
                run.exit_sample = i;
                break;
            }
            continue;
        }
        ++run.renames;
        ++run.fired[static_cast<std::size_t>(action - kActions.begin())];
        FolderState &f = state[static_cast<std::size_t>(action->folder)];
        const Folder &names = kFolders[static_cast<std::size_t>(action->folder)];
        if (f.hidden != action->hide) {
            f.hidden = action->hide;
            f.name = action->hide ? names.hidden : names.usual;
        }
    }
    run.end = state;
    return run;
}

// ---- trees on the host ----

// Every entry below a folder, by path relative to it: what it is and, for a file, its bytes.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path &root, const std::vector<fs::path> &skip = {}) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        std::string what;
        if (it->is_symlink())
            what = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            what = "dir";
        else
            what = "file " + read_file(it->path());
        tree.emplace(relative.generic_string(), std::move(what));
    }
    return tree;
}

// FNV-1a over the sorted entries: the same for two trees exactly when their contents agree,
// whatever the name of the folder holding them.
std::uint64_t tree_hash(const Tree &tree) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto mix = [&h](std::string_view bytes) {
        for (const char c : bytes) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001B3ull;
        }
        const std::uint64_t length = bytes.size();
        for (int i = 0; i < 8; ++i) {
            h ^= (length >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    };
    for (const auto &[path, what] : tree) {
        mix(path);
        mix(what);
    }
    return h;
}

// The first difference between two trees, for the failure message.
std::string first_difference(const Tree &before, const Tree &after) {
    for (const auto &[path, what] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            return path + " is gone";
        if (found->second != what)
            return path + " changed (" + std::to_string(what.size()) + " -> " +
                   std::to_string(found->second.size()) + " bytes of description)";
    }
    for (const auto &[path, what] : after)
        if (!before.contains(path))
            return path + " appeared";
    return "no difference";
}

// Entries of `dir` whose names match `name` without regard to case.
std::vector<std::string> entries_named(const fs::path &dir, std::string_view name) {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(dir))
        if (lower(e.path().filename().string()) == lower(name))
            found.push_back(e.path().filename().string());
    return found;
}

// Where the five folders are on the host; a folder found under none or both of its names reads
// as the list of what was found, which no model state matches.
StickState look_at(const fs::path &ms0) {
    StickState state;
    for (std::size_t i = 0; i < kFolders.size(); ++i) {
        const Folder &f = kFolders[i];
        const std::vector<std::string> usual = entries_named(ms0 / f.parent, f.usual);
        const std::vector<std::string> hidden = entries_named(ms0 / f.parent, f.hidden);
        if (usual.size() + hidden.size() == 1) {
            state[i] = {usual.empty() ? hidden[0] : usual[0], usual.empty()};
            continue;
        }
        state[i].name = "(found:";
        for (const std::string &n : usual)
            state[i].name += " " + n;
        for (const std::string &n : hidden)
            state[i].name += " " + n;
        state[i].name += ")";
    }
    return state;
}

std::string describe(const StickState &state) {
    std::string text;
    for (const FolderState &f : state)
        text += (text.empty() ? "" : ", ") + f.name;
    return text;
}

// ---- the Memory Stick's contents ----

// Binary contents from a seed: every byte value turns up, zeros and 0xFF runs included.
std::string binary_contents(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 97 == 3 ? 0xFF : random() & 0xFF);
    return bytes;
}

// Files of each folder, below the folder. Names differ only in case between folders, and
// subfolders go several levels down; an empty file and an empty folder ("/" at the end) count
// too.
struct FolderFile {
    int folder;
    const char *path;
    std::size_t size;
};

constexpr FolderFile kFolderFiles[] = {
    {kPhoto, "holiday.jpg", 5000},
    {kPhoto, "2024/March/Beach.JPG", 1234},
    {kPhoto, "2024/march notes.txt", 0},
    {kPhoto, "Game.iso", 17},
    {kPhoto, "empty album/", 0},
    {kIso, "game.iso", 65536 + 7},
    {kIso, "GAME.ISO.part2", 300},
    {kIso, "Cat/Dog/Bird/Fish/deep.bin", 255},
    {kMusic, "Song.MP3", 4096},
    {kMusic, "album/SONG.mp3", 4097},
    {kMusic, "album/Disc 1/track 01.at3", 1},
    {kGame150, "Homebrew/EBOOT.PBP", 20000},
    {kGame150, "Homebrew%/eboot.pbp", 19999},
    {kGame150, "HOMEBREW2/sub/sub/sub/data.dat", 513},
    {kVideo, "clip.mp4", 3333},
    {kVideo, "CLIP.MP4.bak", 3333},
    {kVideo, "vd/VD/vd.txt", 12},
};

// Beside the five folders on the stick: look-alikes of their names, which no action may touch.
constexpr const char *kOtherFiles[] = {
    "PSP/GAME/other/EBOOT.PBP",
    "PSP/SAVEDATA/GAME0001/DATA.BIN",
    "PSP/PHOTOS/not photo.jpg",
    "PSP/SYSTEM/",
    "Carpeta/readme.txt",
    "VD2/x.bin",
    "ISO2/y.iso",
    "MUSIC.txt",
    "notes.TXT",
};

fs::path folder_path(const fs::path &ms0, int folder, const std::string &name) {
    const Folder &f = kFolders[static_cast<std::size_t>(folder)];
    return ms0 / f.parent / name;
}

void write_entry(const fs::path &at, std::string_view path, std::size_t size, std::uint32_t seed) {
    if (path.ends_with('/')) {
        fs::create_directories(at / path);
        return;
    }
    fs::create_directories((at / path).parent_path());
    std::ofstream(at / path, std::ios::binary) << binary_contents(seed, size);
}

// Fills `ms0` with the five folders (each under the name `initial` gives) and the other files.
void fill_stick(const fs::path &ms0, const StickState &initial) {
    std::uint32_t seed = 1;
    for (const FolderFile &f : kFolderFiles)
        write_entry(folder_path(ms0, f.folder, initial[static_cast<std::size_t>(f.folder)].name),
                    f.path, f.size, seed++);
    for (const char *path : kOtherFiles)
        write_entry(ms0, path, 100 + seed, seed), ++seed;
}

// ---- random controller samples ----

// How a run's samples are drawn: runs of idle samples (no button, or only bits the module
// ignores), each followed by one press held for a few samples. Idle samples cost the module
// almost nothing; every folder button read costs a message, a rename and a full redraw.
struct Profile {
    int max_idle; // an idle run lasts 1..max_idle samples
    int max_hold; // a press lasts 1..max_hold samples: a button still down acts again
    int single;   // per cent of presses: one folder button, the ten taken in turn in a
                  // shuffled order, so that every row of the table is exercised
    int chord;    // per cent: two or three folder buttons together
                  // the rest: START together with one or two folder buttons
};

class SampleGenerator {
  public:
    SampleGenerator(std::uint32_t seed, Profile profile) : random_(seed), profile_(profile) {}

    // `count` samples; START alone (or with ignored bits) only in the last.
    std::vector<std::uint32_t> draw(std::size_t count) {
        std::vector<std::uint32_t> samples;
        const auto put = [&](std::uint32_t n, auto sample) {
            for (std::uint32_t i = 0; i < n && samples.size() + 1 < count; ++i)
                samples.push_back(sample());
        };
        while (samples.size() + 1 < count) {
            put(1 + below(static_cast<std::uint32_t>(profile_.max_idle)),
                [this] { return noise(); });
            const std::uint32_t press = one_press();
            put(1 + below(static_cast<std::uint32_t>(profile_.max_hold)),
                [press] { return press; });
        }
        samples.push_back(kStart | noise());
        return samples;
    }

  private:
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
    std::uint32_t any_folder_button() { return kActions[below(kActions.size())].mask; }
    // The next of the ten buttons in a shuffled deck, dealt anew when empty.
    std::uint32_t next_folder_button() {
        if (deck_.empty()) {
            for (const Action &a : kActions)
                deck_.push_back(a.mask);
            for (std::size_t i = deck_.size() - 1; i > 0; --i)
                std::swap(deck_[i], deck_[below(static_cast<std::uint32_t>(i + 1))]);
        }
        const std::uint32_t mask = deck_.back();
        deck_.pop_back();
        return mask;
    }
    std::uint32_t noise() { return below(3) == 0 ? kIgnoredBits[below(kIgnoredBits.size())] : 0; }
    std::uint32_t one_press() {
        const int pick = static_cast<int>(below(100));
        const std::uint32_t s = noise();
        if (pick < profile_.single)
            return s | next_folder_button();
        if (pick < profile_.single + profile_.chord)
            return s | any_folder_button() | any_folder_button() |
                   (below(2) == 0 ? any_folder_button() : 0);
        return s | kStart | any_folder_button() | (below(2) == 0 ? any_folder_button() : 0);
    }

    std::mt19937 random_;
    Profile profile_;
    std::vector<std::uint32_t> deck_;
};

// Serves the drawn samples, one per controller read, and counts them.
// Serves the drawn samples, one per controller read, and counts them. At each read that follows a
// folder button, the module has finished that action and redrawn: the stick is looked at then.
class RandomPresses : public zelvo::Driver {
  public:
    RandomPresses(const std::vector<std::uint32_t> &samples, std::function<StickState()> look)
        : samples_(samples), look_(std::move(look)) {}

    std::optional<std::uint64_t> next_event() override { return std::nullopt; }
    void act(Machine &) override {}
    std::optional<zelvo::ControllerSample> sample(std::uint64_t) override {
        if (served_ >= samples_.size())
            return std::nullopt;
        if (served_ > 1 && (samples_[served_ - 1] & kFolderButtons) != 0)
            seen_.emplace(served_, look_());
        return samples_[served_++];
    }
    std::size_t served() const { return served_; }
    // The stick as seen at a read, by sample.
    const std::map<std::size_t, StickState> &seen() const { return seen_; }

  private:
    const std::vector<std::uint32_t> &samples_;
    std::function<StickState()> look_;
    std::size_t served_ = 0;
    std::map<std::size_t, StickState> seen_;
};

// ---- the cases ----

struct PropertyCase {
    const char *name;
    std::uint32_t seed;
    std::size_t samples;
    Profile profile;
    std::array<const char *, 5> initial; // each folder's name at the start
    bool every_row;                      // the samples must exercise all ten rows
};

constexpr std::array<const char *, 5> kAllShown = {"PHOTO", "ISO", "MUSIC", "GAME150", "VIDEO"};
// Hidden by some earlier run, the photo folder's name in another case than the module writes.
constexpr std::array<const char *, 5> kSomeHidden = {"SECRETO", "ISO", "DATOS OCULTOS", "GAME150",
                                                     "VD"};

// Each action costs the module a full redraw, so a case holds a dozen or two of them among
// thousands of samples.
const PropertyCase kCases[] = {
    {"SinglePresses", 20261212, 3000, {450, 1, 100, 0}, kAllShown, true},
    {"ChordsHoldsAndStart", 424242, 2000, {400, 2, 40, 30}, kSomeHidden, false},
};

void PrintTo(const PropertyCase &c, std::ostream *out) {
    *out << c.name;
}

StickState initial_state(const PropertyCase &c) {
    StickState state;
    for (std::size_t i = 0; i < kFolders.size(); ++i)
        state[i] = {c.initial[i], c.initial[i] != std::string_view(kFolders[i].usual)};
    return state;
}

class NeverLosesData : public testing::TestWithParam<PropertyCase> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zelvo_property_" + std::string(GetParam().name) + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ms0");
        fs::create_directories(dir_ / "sentinel");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(NeverLosesData, UnderRandomPresses) {
    const PropertyCase &c = GetParam();
    const fs::path ms0 = dir_ / "ms0";
    const fs::path sentinel = dir_ / "sentinel";
    const StickState initial = initial_state(c);
    fill_stick(ms0, initial);
    // The sentinel beside ms0 holds the same names: a path that escaped would land there.
    fill_stick(sentinel, initial);

    std::array<Tree, kFolders.size()> folders;
    for (std::size_t i = 0; i < kFolders.size(); ++i)
        folders[i] = snapshot(folder_path(ms0, static_cast<int>(i), initial[i].name));
    // The folders are found by name below, whatever their case.
    const auto five_any_case = [&](const fs::path &root) {
        std::vector<fs::path> skip;
        for (std::size_t i = 0; i < kFolders.size(); ++i)
            for (const char *name : {kFolders[i].usual, kFolders[i].hidden})
                for (const std::string &e : entries_named(root / kFolders[i].parent, name))
                    skip.push_back(fs::path(kFolders[i].parent) / e);
        return skip;
    };
    const Tree others = snapshot(ms0, five_any_case(ms0));
    const Tree beside = snapshot(sentinel);

    const std::vector<std::uint32_t> samples = SampleGenerator(c.seed, c.profile).draw(c.samples);
    const ModelRun model = replay(samples, initial);
    ASSERT_EQ(model.exit_sample, samples.size() - 1) << "the samples must end with START alone";
    ASSERT_GE(model.renames, 10u) << "too few actions to say anything: change the seed";
    for (std::size_t row = 0; c.every_row && row < kActions.size(); ++row)
        ASSERT_GT(model.fired[row], 0u) << "row " << row + 1 << " never runs: change the seed";

    zelvo::RunOptions options;
    options.ms0 = ms0;
    std::ostringstream out;
    Machine machine(zelvo::read_module(ZELVO_MODULE_FILE), options, out);
    RandomPresses driver(samples, [&ms0] { return look_at(ms0); });
    const zelvo::RunEnd end = machine.run(&driver);

    ASSERT_EQ(end.status, zelvo::kExitOk) << end.message << '\n' << out.str();
    EXPECT_EQ(driver.served(), samples.size()) << "the module read other than one sample per pass";
    EXPECT_EQ(machine.calls("sceIoRename"), model.renames);
    EXPECT_EQ(machine.calls("sceKernelDelayThread"), model.renames + 1);
    EXPECT_EQ(machine.calls("sceKernelExitGame"), 1u);
    // After every action, the folders where the model has them; the first difference tells.
    ASSERT_FALSE(driver.seen().empty());
    for (const auto &[sample, seen] : driver.seen())
        if (describe(seen) != describe(model.before[sample])) {
            ADD_FAILURE() << "read of sample " << sample << " (after buttons " << std::hex
                          << samples[sample - 1] << std::dec << "): the folders are at "
                          << describe(seen) << ", the actions put them at "
                          << describe(model.before[sample]);
            break;
        }

    for (std::size_t i = 0; i < kFolders.size(); ++i) {
        const Folder &f = kFolders[i];
        SCOPED_TRACE(std::string("folder ") + f.usual);
        std::vector<std::string> found = entries_named(ms0 / f.parent, f.usual);
        const std::vector<std::string> hidden = entries_named(ms0 / f.parent, f.hidden);
        found.insert(found.end(), hidden.begin(), hidden.end());
        ASSERT_EQ(found.size(), 1u) << "the folder must be under exactly one of its names";
        EXPECT_EQ(found[0], model.end[i].name) << "where the ten actions put it";
        const Tree after = snapshot(ms0 / f.parent / found[0]);
        EXPECT_EQ(tree_hash(after), tree_hash(folders[i])) << first_difference(folders[i], after);
    }
    const Tree others_after = snapshot(ms0, five_any_case(ms0));
    EXPECT_EQ(tree_hash(others_after), tree_hash(others))
        << "outside the five folders: " << first_difference(others, others_after);
    const Tree beside_after = snapshot(sentinel);
    EXPECT_EQ(tree_hash(beside_after), tree_hash(beside))
        << "beside ms0: " << first_difference(beside, beside_after);
    std::vector<std::string> top;
    for (const auto &e : fs::directory_iterator(dir_))
        top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"ms0", "sentinel"}));
}

INSTANTIATE_TEST_SUITE_P(RealModule, NeverLosesData, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The model itself, on hand-picked samples whose outcome follows from the action table.
struct ReplayCase {
    const char *name;
    std::vector<std::uint32_t> samples;
    std::array<bool, 5> hidden; // at the end
    std::uint64_t renames;
};

const ReplayCase kReplayCases[] = {
    {"FirstSampleDiscarded", {0x4000, 0x0008}, {false, false, false, false, false}, 0},
    {"CrossBeforeCircle", {0, 0x6000, 0x0008}, {true, false, false, false, false}, 1},
    {"HideThenShow", {0, 0x8000, 0x1000, 0x0008}, {false, false, false, false, false}, 2},
    {"StartWithFolderButtonStays",
     {0, 0x0108, 0x0020, 0x0008},
     {false, false, true, true, false},
     2},
    {"HeldButtonRenamesAgain",
     {0, 0x0010, 0x0010, 0x0010, 0x0008},
     {false, false, false, false, true},
     3},
    {"IgnoredBitsDoNothing",
     {0, 0x0001, 0x10000, 0x0004, 0x0008},
     {false, false, false, false, false},
     0},
    {"NothingAfterStart", {0, 0x0009, 0x4000}, {false, false, false, false, false}, 0},
};

void PrintTo(const ReplayCase &c, std::ostream *out) {
    *out << c.name;
}

class ModelReplay : public testing::TestWithParam<ReplayCase> {};

TEST_P(ModelReplay, FollowsTheActionTable) {
    const ReplayCase &c = GetParam();
    StickState start;
    for (std::size_t i = 0; i < kFolders.size(); ++i)
        start[i] = {kFolders[i].usual, false};
    const ModelRun run = replay(c.samples, start);
    EXPECT_EQ(run.renames, c.renames);
    for (std::size_t i = 0; i < kFolders.size(); ++i) {
        EXPECT_EQ(run.end[i].hidden, c.hidden[i]) << kFolders[i].usual;
        EXPECT_EQ(run.end[i].name, c.hidden[i] ? kFolders[i].hidden : kFolders[i].usual);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ModelReplay, testing::ValuesIn(kReplayCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
