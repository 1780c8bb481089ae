// The virtual handheld runs EBOOT.PBP packages: detection by magic, the package's DATA.PSP as the
// module, the launcher's path as the argument block's first string, refusal of malformed
// packages, and `handheld run` / `handheld inspect` on the real package.
#include "handheld/launch_options.h"
#include "handheld/loader/program.h"
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::shell_quoted;
using zelvo::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

const fs::path kHandheld = zelvo::test::handheld_binary();
const fs::path kModuleFile = ZELVO_MODULE_FILE;
const fs::path kDataPspFile = fs::path(ZELVO_MODULE_DIR) / "DATA.PSP"; // the module stripped
const fs::path kPagedModuleFile = fs::path(ZELVO_MODULE_DIR) / "test_paged_menu.elf";
const fs::path kPackageFile = ZELVO_EBOOT_FILE;
const fs::path kMenuScreen = fs::path(ZELVO_E2E_DIR) / "menu.screen";

// The header is 8 bytes of magic and version followed by eight 32-bit offsets from byte 8, so the
// last offset ends at 8 + 8 × 4 = 40.
constexpr std::size_t kHeaderSize = 40;
// A part's bytes run from its own offset to the next part's offset, so DATA.PSP is the range
// [offset 6, offset 7) and DATA.PSAR runs from offset 7 to the end of the file.
constexpr std::size_t kDataPsp = 6, kDataPsar = 7; // indexes of the header's offsets

// Reads the whole file. A file that cannot be opened yields an empty vector, because the iterator
// is at end from the start.
Bytes read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Used for the files that receive a command's redirected stdout and stderr.
std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, so the tests can write deep stick paths such as
// ms0/PSP/GAME150/... directly. The trunc flag replaces any earlier contents.
void write_bytes(const fs::path &path, const Bytes &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The header read here by hand, not by the package library under test.
std::uint32_t u32_at(const Bytes &b, std::size_t at) {
    // Little-endian. The top byte is widened to 32 bits before the shift because a uint8_t
    // promotes to int, and shifting a byte of 0x80 or more left by 24 would overflow it. For
    // example, bytes 00 00 01 00 give 0x00010000.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The inverse of u32_at: it writes the low byte first.
void put_u32(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Part i's offset sits at byte 8 + 4 × i, so DATA.PSP (part 6) is read from bytes 32..35.
std::uint32_t offset_of(const Bytes &b, std::size_t part) {
    return u32_at(b, 8 + 4 * part);
}
void set_offset(Bytes &b, std::size_t part, std::uint32_t v) {
    put_u32(b, 8 + 4 * part, v);
}

struct CommandRun {
    bool exited = false; // false when a signal (a crash) ended it
    int status = -1;
    std::string out, err;
};

// Joins the binary and each quoted argument into one shell command and redirects stdout and stderr
// into files in `scratch`. It decodes the wait status that std::system returns and then reads both
// files back. The '>' redirections truncate, so a second run in the same scratch folder replaces
// the first run's output.
CommandRun run_handheld(const TempDir &scratch, const std::vector<std::string> &args) {
    std::string command = shell_quoted(kHandheld.string());
    for (const std::string &a : args)
        command += " " + shell_quoted(a);
    command += " > " + shell_quoted((scratch / "out").string()) + " 2> " +
               shell_quoted((scratch / "err").string());
    const int raw = std::system(command.c_str());
    CommandRun run;
    run.exited = WIFEXITED(raw);
    // The status stays -1 when the process did not end normally, so a crash can never pass for
    // exit 1 or exit 0.
    run.status = run.exited ? WEXITSTATUS(raw) : -1;
    run.out = read_text(scratch / "out");
    run.err = read_text(scratch / "err");
    return run;
}

// ---- which kind of file ----

struct KindCase {
    const char *name;
    Bytes head;
    zelvo::ProgramKind kind;
};

// Only the exact four bytes 00 'P' 'B' 'P' at the start make a package. Anything else, including a
// shorter prefix, other case, a rotation and an empty head, falls back to ModuleFile.
TEST(ProgramKind, IsTakenFromTheMagic) {
    using zelvo::ProgramKind;
    const KindCase cases[] = {
        {"package", {0x00, 'P', 'B', 'P', 0x00, 0x00, 0x01, 0x00}, ProgramKind::Package},
        {"package magic alone", {0x00, 'P', 'B', 'P'}, ProgramKind::Package},
        {"module file", {0x7F, 'E', 'L', 'F', 1, 1, 1}, ProgramKind::ModuleFile},
        {"magic cut short", {0x00, 'P', 'B'}, ProgramKind::ModuleFile},
        {"magic rotated", {'P', 'B', 'P', 0x00}, ProgramKind::ModuleFile},
        {"lower case", {0x00, 'p', 'b', 'p'}, ProgramKind::ModuleFile},
        {"empty", {}, ProgramKind::ModuleFile},
    };
    for (const KindCase &c : cases)
        EXPECT_EQ(zelvo::program_kind(c.head), c.kind) << c.name;
}

// ---- the launcher's path ----

struct PathCase {
    const char *name;
    const char *stick;    // the --ms0 folder, under the scratch folder
    const char *link_to;  // when set, `stick` is a symbolic link to this folder
    const char *package;  // where the package lies, under the scratch folder
    const char *expected; // none: not in the stick's games folder
};

// The expected path upper-cases PSP, GAME150 and EBOOT.PBP but keeps the game folder's host
// spelling. Only a file named EBOOT.PBP exactly one folder below PSP/GAME150 of the stick gets a
// path.
const PathCase kPathCases[] = {
    {"in its folder", "ms0", nullptr, "ms0/PSP/GAME150/ZELVO/EBOOT.PBP",
     "ms0:/PSP/GAME150/ZELVO/EBOOT.PBP"},
    {"folder spelt as on the host", "ms0", nullptr, "ms0/PSP/GAME150/Mi Juego/EBOOT.PBP",
     "ms0:/PSP/GAME150/Mi Juego/EBOOT.PBP"},
    {"letter case ignored as on FAT", "ms0", nullptr, "ms0/psp/Game150/app/eboot.pbp",
     "ms0:/PSP/GAME150/app/EBOOT.PBP"},
    {"reached through ..", "ms0", nullptr, "elsewhere/../ms0/PSP/GAME150/ZELVO/EBOOT.PBP",
     "ms0:/PSP/GAME150/ZELVO/EBOOT.PBP"},
    {"stick through a link", "stick", "real", "real/PSP/GAME150/LINKED/EBOOT.PBP",
     "ms0:/PSP/GAME150/LINKED/EBOOT.PBP"},
    {"outside the stick", "ms0", nullptr, "elsewhere/EBOOT.PBP", nullptr},
    {"in a folder named like the stick", "ms0", nullptr, "ms0x/PSP/GAME150/ZELVO/EBOOT.PBP",
     nullptr},
    {"at the stick's root", "ms0", nullptr, "ms0/EBOOT.PBP", nullptr},
    {"directly in GAME150", "ms0", nullptr, "ms0/PSP/GAME150/EBOOT.PBP", nullptr},
    {"one folder too deep", "ms0", nullptr, "ms0/PSP/GAME150/a/b/EBOOT.PBP", nullptr},
    {"in GAME, not GAME150", "ms0", nullptr, "ms0/PSP/GAME/ZELVO/EBOOT.PBP", nullptr},
    {"another file name", "ms0", nullptr, "ms0/PSP/GAME150/ZELVO/OTHER.PBP", nullptr},
};

TEST(LauncherPath, FollowsWhereThePackageLies) {
    for (const PathCase &c : kPathCases) {
        // A fresh scratch folder for each case, so no case sees another's files or links.
        TempDir scratch;
        if (c.link_to != nullptr) {
            fs::create_directories(scratch / c.link_to);
            // The package is written through the real folder, yet it must still be found under the
            // stick given as the link.
            fs::create_directory_symlink(scratch / c.link_to, scratch / c.stick);
        } else {
            fs::create_directories(scratch / c.stick);
        }
        // Made in every case, so that paths through "elsewhere", such as the ".." case, exist on
        // disk.
        fs::create_directories(scratch / "elsewhere");
        // Only the package magic is written: finding the launcher path must not need a whole
        // package.
        write_bytes(scratch / c.package, Bytes{0x00, 'P', 'B', 'P'});
        const std::optional<std::string> path =
            zelvo::launcher_path(scratch / c.package, scratch / c.stick);
        EXPECT_EQ(path,
                  c.expected != nullptr ? std::optional<std::string>(c.expected) : std::nullopt)
            << c.name;
    }
}

struct OptionsCase {
    const char *name;
    zelvo::ProgramKind kind;
    bool path_argument;
    std::vector<std::string> given;
    bool path_argument_after;
    std::vector<std::string> expected;
};

// For a package with the path argument on, the launcher path is prepended to the given arguments
// and the flag comes back cleared. Without the flag, the arguments are left as given. A module
// file keeps both the flag and its arguments, and the stick folder is never changed.
TEST(LaunchOptions, PutThePackagePathFirst) {
    using zelvo::ProgramKind;
    TempDir scratch;
    const fs::path stick = scratch / "ms0";
    const fs::path package = stick / "PSP/GAME150/HERE/EBOOT.PBP";
    // The package has to exist on disk, since its path is resolved against the stick.
    write_bytes(package, Bytes{0x00, 'P', 'B', 'P'});
    const std::string here = "ms0:/PSP/GAME150/HERE/EBOOT.PBP";
    const OptionsCase cases[] = {
        {"package", ProgramKind::Package, true, {}, false, {here}},
        {"package with arguments", ProgramKind::Package, true, {"a", "b"}, false, {here, "a", "b"}},
        {"package without the path", ProgramKind::Package, false, {"a"}, false, {"a"}},
        {"module file", ProgramKind::ModuleFile, true, {"a"}, true, {"a"}},
    };
    for (const OptionsCase &c : cases) {
        zelvo::Program program;
        program.kind = c.kind;
        program.file = package;
        zelvo::RunOptions options;
        options.ms0 = stick;
        options.module_path_argument = c.path_argument;
        options.arguments = c.given;
        const zelvo::RunOptions result = zelvo::launch_options(program, options);
        EXPECT_EQ(result.module_path_argument, c.path_argument_after) << c.name;
        EXPECT_EQ(result.arguments, c.expected) << c.name;
        EXPECT_EQ(result.ms0, stick) << c.name;
    }
}

// ---- reading the real package ----

TEST(ReadProgram, TakesTheModuleFromThePackage) {
    const zelvo::Program program = zelvo::read_program(kPackageFile);
    const zelvo::ModuleFile direct = zelvo::read_module(kModuleFile);
    ASSERT_EQ(program.kind, zelvo::ProgramKind::Package);
    ASSERT_TRUE(program.package.has_value());
    EXPECT_EQ(program.file, kPackageFile);

    // DATA.PSP, found from the header read by hand, is the stripped module file byte for byte,
    // and it loads as the module file does.
    const Bytes package = read_bytes(kPackageFile);
    // Slices DATA.PSP out of the package with the offsets read by hand, independently of the
    // library's own parsing.
    const Bytes data_psp(package.begin() + offset_of(package, kDataPsp),
                         package.begin() + offset_of(package, kDataPsar));
    EXPECT_EQ(data_psp, read_bytes(kDataPspFile));
    EXPECT_TRUE(std::ranges::equal(program.package->data_psp(), data_psp));

    // The module loaded from inside the package must match the one read straight from the module
    // file: its image, where the image begins and its entry point.
    EXPECT_EQ(program.module.image, direct.image);
    EXPECT_EQ(program.module.image_begin, direct.image_begin);
    EXPECT_EQ(program.module.start_entry, direct.start_entry);
    EXPECT_EQ(program.module.record.name, "Zelvorandikast");
    EXPECT_EQ(program.package->param_sfo().string_value("TITLE"), "Zelvorandikast");
}

TEST(ReadProgram, ReadsAModuleFileAsBefore) {
    const zelvo::Program program = zelvo::read_program(kModuleFile);
    EXPECT_EQ(program.kind, zelvo::ProgramKind::ModuleFile);
    EXPECT_FALSE(program.package.has_value());
    EXPECT_EQ(program.module.image, zelvo::read_module(kModuleFile).image);
}

// ---- malformed packages, made from the real one ----

struct Corruption {
    const char *name;
    std::function<void(Bytes &)> apply;
    const char *message; // a part of the refusal
};

std::uint32_t size_of(const Bytes &b) {
    return static_cast<std::uint32_t>(b.size());
}

// Built once and shared by both malformed-package tests. Each lambda mutates a copy of the good
// package, and each message is a fragment that the refusal must contain.
const std::vector<Corruption> &corruptions() {
    static const std::vector<Corruption> table = {
        {"header cut short", [](Bytes &b) { b.resize(20); }, "truncated header"},
        {"unknown version", [](Bytes &b) { put_u32(b, 4, 0x00020000); }, "unsupported version"},
        {"offsets out of order", [](Bytes &b) { set_offset(b, 2, offset_of(b, kDataPsp) + 1); },
         "offsets out of order"},
        {"offset past the end", [](Bytes &b) { set_offset(b, kDataPsar, size_of(b) + 16); },
         "the package is cut short: DATA.PSAR starts at"},
        {"no PARAM.SFO",
         [](Bytes &b) {
             // Moves every part before DATA.PSP to byte 40, which leaves PARAM.SFO empty.
             for (std::size_t part = 1; part < 6; ++part)
                 set_offset(b, part, kHeaderSize);
             set_offset(b, 0, kHeaderSize);
             // Cuts out the former SFO and icon bytes. Offset 6 is still the old DATA.PSP offset
             // here, because only parts 0 to 5 have been changed so far.
             b.erase(b.begin() + kHeaderSize, b.begin() + offset_of(b, kDataPsp));
             set_offset(b, kDataPsp, kHeaderSize);
             // DATA.PSP now starts right after the header, and DATA.PSAR is left empty at the end
             // of the file.
             set_offset(b, kDataPsar, size_of(b));
         },
         "no PARAM.SFO"},
        {"SFO index past its table",
         [](Bytes &b) { put_u32(b, kHeaderSize + 16, 0x10000); }, // the SFO's entry count
         "entries ends at"},
        {"SFO value past its table",
         [](Bytes &b) { put_u32(b, kHeaderSize + 20 + 12, 0x7FFF); }, // entry 0's data offset
         "value at data offset 32767"},
        {"SFO magic", [](Bytes &b) { b[kHeaderSize + 1] = 'X'; }, "bad magic"},
        {"no DATA.PSP",
         [](Bytes &b) {
             // Truncating at DATA.PSP's offset and putting DATA.PSAR at the new end leaves
             // DATA.PSP with zero bytes.
             b.resize(offset_of(b, kDataPsp));
             set_offset(b, kDataPsar, size_of(b));
         },
         "no DATA.PSP"},
        {"DATA.PSP not a module file", [](Bytes &b) { b[offset_of(b, kDataPsp)] = 'X'; },
         "DATA.PSP is not a module file"},
        {"DATA.PSP cut short",
         [](Bytes &b) {
             // Keeps only 200 bytes of the module, which must be refused with the same words as a
             // module without the right magic.
             b.resize(offset_of(b, kDataPsp) + 200);
             set_offset(b, kDataPsar, size_of(b));
         },
         "DATA.PSP is not a module file"},
    };
    return table;
}

TEST(MalformedPackage, IsRefusedWithItsFault) {
    const Bytes good = read_bytes(kPackageFile);
    ASSERT_GT(good.size(), kHeaderSize);
    // Checks first that the unmodified package parses, so every refusal below comes from its own
    // corruption.
    ASSERT_NO_THROW(zelvo::parse_package(good, "EBOOT.PBP"));
    for (const Corruption &c : corruptions()) {
        Bytes bad = good;
        c.apply(bad);
        try {
            // Any exception other than PackageError escapes the try and fails the whole test.
            zelvo::parse_package(bad, "bad/EBOOT.PBP");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const zelvo::PackageError &e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("bad package bad/EBOOT.PBP: ")) << c.name << ": " << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
        }
    }
}

TEST(MalformedPackage, IsRefusedByTheCommand) {
    const Bytes good = read_bytes(kPackageFile);
    for (const Corruption &c : corruptions()) {
        TempDir scratch;
        Bytes bad = good;
        c.apply(bad);
        const fs::path file = scratch / "ms0/PSP/GAME150/BAD/EBOOT.PBP";
        write_bytes(file, bad);
        const std::vector<std::vector<std::string>> commands = {
            {"run", file.string(), "--ms0", (scratch / "ms0").string(), "--keys", "stop"},
            {"inspect", file.string()},
        };
        for (const auto &args : commands) {
            const CommandRun run = run_handheld(scratch, args);
            // ASSERT returns from the whole test, so a crash stops all the remaining cases.
            ASSERT_TRUE(run.exited) << c.name << " " << args[0] << ": crashed\n" << run.err;
            EXPECT_EQ(run.status, 1) << c.name << " " << args[0] << "\n" << run.err;
            // rfind with position 0 tests only for a prefix: stderr must begin with "handheld: bad
            // package <path>: ".
            EXPECT_EQ(run.err.rfind("handheld: bad package " + file.string() + ": ", 0), 0u)
                << c.name << " " << args[0] << "\n"
                << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
            EXPECT_EQ(run.out, "") << c.name << " " << args[0];
        }
    }
}

// ---- a file's start and size, before it is read ----

// What the page checks before it copies a file (check_program_start), as the command reads the
// same file: the same refusal, with the same words, or the same kind.
struct StartCase {
    const char *name;
    std::function<Bytes()> head; // the file's first bytes; its size below, zeros after the head
    std::uint64_t size;
    const char *message; // a part of the refusal; empty: accepted
};

// The real package's header, its offsets moved to fit `size` bytes.
Bytes package_header(std::uint32_t size) {
    Bytes header = read_bytes(kPackageFile);
    header.resize(kHeaderSize);
    for (std::size_t part = 1; part < 8; ++part)
        set_offset(header, part, std::min(offset_of(header, part), size));
    return header;
}

// For each case, check_program_start sees only the head and the declared size, while read_program
// reads the real file, which is padded with zeros to that size. Both must refuse with identical
// text. When neither throws, both strings stay empty and still compare equal.
TEST(FileStart, TellsWhatIsWrongAsTheCommandDoes) {
    const StartCase cases[] = {
        {"text",
         [] {
             return Bytes{'h', 'e', 'l', 'l', 'o'};
         },
         5, "no ELF magic number"},
        {"empty", [] { return Bytes{}; }, 0, "no ELF magic number"},
        {"gigabyte module file",
         [] {
             return Bytes{0x7F, 'E', 'L', 'F'};
         },
         std::uint64_t{1} << 30, "1073741824 bytes, more than any module file (at most 64 MB)"},
        {"package of 200 MB", [] { return package_header(0x1000); }, 200u << 20,
         "209715200 bytes, more than any package (at most 128 MB)"},
        {"package header past its end", [] { return package_header(0x1000); }, 0x800,
         "the package is cut short: "},
        {"package header cut short", [] { return Bytes{0x00, 'P', 'B', 'P', 0, 0}; }, 6,
         "truncated header"},
        {"package version",
         [] {
             Bytes b = package_header(0x1000);
             put_u32(b, 4, 0x00020000);
             return b;
         },
         0x1000, "unsupported version"},
    };
    const TempDir scratch;
    for (const StartCase &c : cases) {
        const fs::path file = scratch / "file";
        const Bytes head = c.head();
        write_bytes(file, head);
        fs::resize_file(file, c.size);
        std::string checked, read;
        try {
            zelvo::check_program_start(file, head, c.size);
        } catch (const std::exception &e) {
            checked = e.what();
        }
        try {
            zelvo::read_program(file);
        } catch (const std::exception &e) {
            read = e.what();
        }
        EXPECT_NE(checked.find(c.message), std::string::npos) << c.name << ": " << checked;
        EXPECT_EQ(checked, read) << c.name;
    }
    // The real ones pass: their kind.
    const Bytes package = read_bytes(kPackageFile), module = read_bytes(kModuleFile);
    // The two real files are accepted, and the call returns their kind.
    EXPECT_EQ(zelvo::check_program_start(kPackageFile, package, package.size()),
              zelvo::ProgramKind::Package);
    EXPECT_EQ(zelvo::check_program_start(kModuleFile, module, module.size()),
              zelvo::ProgramKind::ModuleFile);
}

// ---- running the real package ----

// The last `rows` lines of a text.
std::string last_lines(const std::string &text, std::size_t rows) {
    // With fewer lines than `rows`, it returns all of them. Every line is re-terminated with "\n",
    // so a missing final newline is added.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string out;
    for (std::size_t i = lines.size() > rows ? lines.size() - rows : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// Trailing spaces aside, as the script's expect-text compares.
std::string trimmed_lines(const std::string &text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // For an empty or all-space line, find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

struct RunCase {
    const char *name;
    const char *package;                 // where the package is copied, under the scratch folder
    std::vector<std::string> stick_dirs; // folders made on the stick first
    std::vector<std::string> extra;      // more options
    const char *opened;                  // the folder the start-up hook opens, or null for none
    bool enters;                         // and makes current
};

// Outside the stick, the start-up hook falls back to ms0:/PSP/GAME150/ZELVORANDIKAST. It opens
// that folder but enters it only if it exists. With --no-path, no folder is opened at all.
const RunCase kRunCases[] = {
    {"installed", "ms0/PSP/GAME150/ZELVO/EBOOT.PBP", {}, {}, "ms0:/PSP/GAME150/ZELVO", true},
    {"installed under another name",
     "ms0/PSP/GAME150/Otra Carpeta/EBOOT.PBP",
     {},
     {},
     "ms0:/PSP/GAME150/Otra Carpeta",
     true},
    {"outside the stick, default folder absent",
     "here/EBOOT.PBP",
     {},
     {},
     "ms0:/PSP/GAME150/ZELVORANDIKAST",
     false},
    {"outside the stick, default folder present",
     "here/EBOOT.PBP",
     {"PSP/GAME150/ZELVORANDIKAST"},
     {},
     "ms0:/PSP/GAME150/ZELVORANDIKAST",
     true},
    {"without the path", "ms0/PSP/GAME150/ZELVO/EBOOT.PBP", {}, {"--no-path"}, nullptr, false},
};

TEST(RunPackage, ShowsTheMenuFromItsFolder) {
    const std::string menu = trimmed_lines(read_text(kMenuScreen));
    ASSERT_NE(menu.find("Zelvorandikast v1.0"), std::string::npos);
    for (const RunCase &c : kRunCases) {
        TempDir scratch;
        fs::create_directories(scratch / "ms0");
        for (const std::string &d : c.stick_dirs)
            fs::create_directories(scratch / "ms0" / d);
        const fs::path package = scratch / c.package;
        fs::create_directories(package.parent_path());
        fs::copy_file(kPackageFile, package);

        std::vector<std::string> args = {
            "run",    package.string(),  "--ms0",         (scratch / "ms0").string(),
            "--keys", "wait 0.5s; stop", "--screen-text", "--trace"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandRun run = run_handheld(scratch, args);
        ASSERT_TRUE(run.exited) << c.name << ": crashed\n" << run.err;
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        // Compares the output's last 34 lines, where the final screen ends up, with the stored
        // menu.
        EXPECT_EQ(trimmed_lines(last_lines(run.out, 34)), menu) << c.name << "\n" << run.out;

        const bool opened = run.out.find("sceIoDopen(") != std::string::npos;
        const bool entered = run.out.find("sceIoChdir(") != std::string::npos;
        EXPECT_EQ(opened, c.opened != nullptr) << c.name << "\n" << run.out;
        EXPECT_EQ(entered, c.enters) << c.name << "\n" << run.out;
        if (c.opened != nullptr) {
            // The closing quote and parenthesis make the folder match exactly, so a longer folder
            // name that shares this prefix does not count.
            const std::string folder = "\"" + std::string(c.opened) + "\")";
            EXPECT_NE(run.out.find("sceIoDopen(" + folder), std::string::npos) << c.name << "\n"
                                                                               << run.out;
            if (c.enters) {
                EXPECT_NE(run.out.find("sceIoChdir(" + folder), std::string::npos) << c.name << "\n"
                                                                                   << run.out;
            }
        }
    }
}

// ---- every layout of package and module runs ----

// The real package with `module` as DATA.PSP, `shift` zero bytes further on than the real one.
Bytes with_data_psp(const Bytes &package, const Bytes &module, std::uint32_t shift) {
    // Keeps the header and the parts before DATA.PSP and pads them with `shift` zero bytes. It
    // moves DATA.PSP's offset, along with every empty part from 2 onward that shared it, so all of
    // them stay empty and in order. It then appends `module` and leaves DATA.PSAR empty at the
    // end. For example, with SND0.AT3 and DATA.PSP both at 0x1000 and shift 1, both move to
    // 0x1001.
    const std::uint32_t at = offset_of(package, kDataPsp);
    Bytes out(package.begin(), package.begin() + at);
    out.resize(at + shift, 0);
    for (std::size_t part = 2; part <= kDataPsp; ++part) // the absent parts, then DATA.PSP
        if (offset_of(package, part) == at)
            set_offset(out, part, at + shift);
    out.insert(out.end(), module.begin(), module.end());
    set_offset(out, kDataPsar, size_of(out));
    return out;
}

struct LayoutCase {
    const char *name;
    std::function<Bytes()> file; // what `handheld run` is given
};

// Packages of earlier builds carried the module page-aligned in its file, at whatever offset the
// icon left; a loader that maps DATA.PSP in place would have to copy those.
const LayoutCase kLayoutCases[] = {
    {"real package", [] { return read_bytes(kPackageFile); }},
    {"stripped module at an odd offset",
     [] { return with_data_psp(read_bytes(kPackageFile), read_bytes(kDataPspFile), 1); }},
    {"page-aligned module at an odd offset",
     [] { return with_data_psp(read_bytes(kPackageFile), read_bytes(kPagedModuleFile), 1); }},
    {"page-aligned module at a 64-byte boundary",
     [] { return with_data_psp(read_bytes(kPackageFile), read_bytes(kPagedModuleFile), 0); }},
    {"page-aligned module file", [] { return read_bytes(kPagedModuleFile); }},
    {"stripped module file", [] { return read_bytes(kDataPspFile); }},
};

// The menu comes up and cross hides the photo folder, whatever the layout.
TEST(RunPackage, RunsTheMenuFromEveryLayout) {
    const std::string menu = trimmed_lines(read_text(kMenuScreen));
    for (const LayoutCase &c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        fs::create_directories(scratch / "ms0/PSP/PHOTO");
        // Plain module files are also written under the name EBOOT.PBP: the kind is taken from the
        // magic, not from the name.
        const fs::path file = scratch / "ms0/PSP/GAME150/ZELVO/EBOOT.PBP";
        write_bytes(file, c.file());
        // run_child is used here, so a hang shows up as timed_out rather than blocking the test.
        const zelvo::test::ChildRun run = zelvo::test::run_child(
            {kHandheld.string(), "run", file.string(), "--ms0", (scratch / "ms0").string(),
             "--keys", "wait 0.5s; press cross; wait 1.5s; stop", "--screen-text"});
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(trimmed_lines(last_lines(run.out, 34)), menu) << run.out << run.err;
        // Pressing cross must have renamed PSP/PHOTO to PSP/Secreto, leaving the old name absent.
        EXPECT_TRUE(fs::is_directory(scratch / "ms0/PSP/Secreto"));
        EXPECT_FALSE(fs::exists(scratch / "ms0/PSP/PHOTO"));
    }
}

TEST(InspectPackage, ShowsPartsTitleAndModule) {
    TempDir scratch;
    const CommandRun run = run_handheld(scratch, {"inspect", kPackageFile.string()});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;

    const Bytes package = read_bytes(kPackageFile);
    const char *names[] = {"PARAM.SFO", "ICON0.PNG", "ICON1.PMF", "PIC0.PNG",
                           "PIC1.PNG",  "SND0.AT3",  "DATA.PSP",  "DATA.PSAR"};
    // Each expected line is built from the header read by hand. A part's size runs up to the next
    // part's offset, or to the end of the file for DATA.PSAR, and a size of zero is marked "
    // (absent)".
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::uint32_t at = offset_of(package, i);
        const std::uint32_t end =
            i + 1 < std::size(names) ? offset_of(package, i + 1) : size_of(package);
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s at 0x%08X %8u bytes%s\n", names[i], at, end - at,
                      end == at ? " (absent)" : "");
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
    }
    EXPECT_NE(run.out.find("  title      \"Zelvorandikast\"\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  CATEGORY        = \"MG\"\n"), std::string::npos) << run.out;
    // Then the module inside, as `inspect` shows a module file.
    const std::size_t data = run.out.find("DATA.PSP:\n");
    ASSERT_NE(data, std::string::npos) << run.out;
    TempDir other;
    const CommandRun module = run_handheld(other, {"inspect", kDataPspFile.string()});
    ASSERT_EQ(module.status, 0) << module.err;
    // Everything after the "DATA.PSP:" heading must equal inspecting the stripped module file
    // alone. That makes the module's report the last part of the package's output.
    EXPECT_EQ(run.out.substr(data + std::strlen("DATA.PSP:\n")), module.out);
}

} // namespace
