// The virtual handheld against hostile and unusual modules and packages: each case makes its
// input, runs the real `handheld` binary on it as a child with a time limit (a hang fails the
// case, not the suite) and checks the exit status, the message and what else the run leaves.
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::ChildOptions;
using zelvo::test::ChildRun;
using zelvo::test::run_child;
using zelvo::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

const fs::path kHandheld = zelvo::test::handheld_binary();
const fs::path kModuleDir = ZELVO_MODULE_DIR;
const fs::path kPackageFile = ZELVO_EBOOT_FILE;
// Far beyond what any case takes, even sanitized on a loaded machine; a hang ends here.
constexpr std::chrono::seconds kLimit{60};

Bytes read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path &path, const Bytes &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void put_u16(Bytes &b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t u32_at(const Bytes &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A package of `sfo` and `data_psp`, its header written by hand.
Bytes package_of(const Bytes &sfo, const Bytes &data_psp) {
    Bytes bytes(40);
    bytes[1] = 'P';
    bytes[2] = 'B';
    bytes[3] = 'P';
    put_u32(bytes, 4, 0x00010000);
    const auto module_at = static_cast<std::uint32_t>(40 + sfo.size());
    put_u32(bytes, 8, 40);
    for (std::size_t part = 1; part < 7; ++part)
        put_u32(bytes, 8 + 4 * part, module_at);
    put_u32(bytes, 8 + 4 * 7, static_cast<std::uint32_t>(module_at + data_psp.size()));
    bytes.insert(bytes.end(), sfo.begin(), sfo.end());
    bytes.insert(bytes.end(), data_psp.begin(), data_psp.end());
    return bytes;
}

// The real package's module.
Bytes real_data_psp() {
    const Bytes package = read_bytes(kPackageFile);
    return Bytes(package.begin() + u32_at(package, 8 + 4 * 6),
                 package.begin() + u32_at(package, 8 + 4 * 7));
}

// 16,383 entries with keys "AAA" to "YEC", every one pointing at the same 256 KiB string: a
// PARAM.SFO of 576 KiB standing for 4 GiB of values, in a package of 663 KiB.
Bytes shared_value_package() {
    constexpr std::uint32_t kEntries = 16383;
    constexpr std::uint32_t kValue = 256 * 1024;
    constexpr std::uint32_t kKeyTable = 20 + 16 * kEntries;
    constexpr std::uint32_t kDataTable = kKeyTable + 4 * kEntries; // "AAA\0" each
    Bytes sfo(kDataTable + kValue, 0);
    sfo[1] = 'P';
    sfo[2] = 'S';
    sfo[3] = 'F';
    put_u32(sfo, 4, 0x0101);
    put_u32(sfo, 8, kKeyTable);
    put_u32(sfo, 12, kDataTable);
    put_u32(sfo, 16, kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        const std::size_t at = 20 + 16 * i;
        put_u16(sfo, at, static_cast<std::uint16_t>(4 * i));
        put_u16(sfo, at + 2, 0x0204);
        put_u32(sfo, at + 4, kValue);
        put_u32(sfo, at + 8, kValue);
        put_u32(sfo, at + 12, 0);
        const std::size_t key = kKeyTable + 4 * i;
        sfo[key] = static_cast<std::uint8_t>('A' + i / 676);
        sfo[key + 1] = static_cast<std::uint8_t>('A' + i / 26 % 26);
        sfo[key + 2] = static_cast<std::uint8_t>('A' + i % 26);
    }
    std::fill(sfo.begin() + kDataTable, sfo.end() - 1, 'x');
    return package_of(sfo, real_data_psp());
}

// A PARAM.SFO of string entries, keys in ascending order, written by hand.
Bytes sfo_of(const std::vector<std::pair<std::string, std::string>> &entries) {
    Bytes keys, data;
    Bytes sfo(20 + 16 * entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &[key, value] = entries[i];
        const std::size_t at = 20 + 16 * i;
        put_u16(sfo, at, static_cast<std::uint16_t>(keys.size()));
        put_u16(sfo, at + 2, 0x0204);
        put_u32(sfo, at + 4, static_cast<std::uint32_t>(value.size() + 1));
        put_u32(sfo, at + 8, static_cast<std::uint32_t>(value.size() + 1));
        put_u32(sfo, at + 12, static_cast<std::uint32_t>(data.size()));
        keys.insert(keys.end(), key.begin(), key.end());
        keys.push_back(0);
        data.insert(data.end(), value.begin(), value.end());
        data.push_back(0);
    }
    keys.resize((keys.size() + 3) / 4 * 4, 0);
    sfo[1] = 'P';
    sfo[2] = 'S';
    sfo[3] = 'F';
    put_u32(sfo, 4, 0x0101);
    put_u32(sfo, 8, static_cast<std::uint32_t>(sfo.size()));
    put_u32(sfo, 12, static_cast<std::uint32_t>(sfo.size() + keys.size()));
    put_u32(sfo, 16, static_cast<std::uint32_t>(entries.size()));
    sfo.insert(sfo.end(), keys.begin(), keys.end());
    sfo.insert(sfo.end(), data.begin(), data.end());
    return sfo;
}

// A title that retitles the terminal, a key that clears it.
Bytes escaping_title_package() {
    return package_of(sfo_of({{"\x1b[2J", "x"}, {"TITLE", "\x1b]0;t\x07"}}), real_data_psp());
}

// Whether `text` holds no control character but the line break.
bool terminal_safe(const std::string &text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    });
}

void expect_terminal_safe(const ChildRun &run) {
    EXPECT_TRUE(terminal_safe(run.out)) << run.out;
    EXPECT_TRUE(terminal_safe(run.err)) << run.err;
}

void expect_shown(const ChildRun &run, const std::vector<std::string> &texts) {
    for (const std::string &text : texts)
        EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
}

// The picture's pixels, three bytes each; empty when it cannot be read.
Bytes png_pixels(const fs::path &file) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str()))
        return {};
    png.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr))
        return {};
    return rgb;
}

// ---- the cases ----

// Where a case runs: its input, the Memory Stick folder, and a folder for what the run writes.
struct Scene {
    TempDir dir;
    fs::path input;
    fs::path ms0;
    fs::path out;
};

struct HostileCase {
    const char *name;
    std::function<void(const fs::path &)> make; // writes the input at the given path
    std::vector<std::string> args;              // "{IN}", "{MS0}" and "{OUT}" are replaced
    int status;                                 // the expected exit status
    const char *message;                        // a part of what the run writes to stderr
    std::function<void(const Scene &, const ChildRun &)> check = {}; // anything more
};

std::function<void(const fs::path &)> test_module(const char *name) {
    return [name](const fs::path &to) {
        fs::copy_file(kModuleDir / (std::string("test_") + name + ".elf"), to);
    };
}

std::function<void(const fs::path &)> package(Bytes (*make)()) {
    return [make](const fs::path &to) { write_bytes(to, make()); };
}

const HostileCase kCases[] = {
    {"PackageEntriesSharingOneValueInspected",
     package(shared_value_package),
     {"inspect", "{IN}"},
     1,
     "value of key \"AAB\" (data offset 0, 262144 bytes) overlaps the value of key \"AAA\" (data "
     "offset 0, 262144 bytes); entries may not share bytes"},
    {"PackageEntriesSharingOneValueRun",
     package(shared_value_package),
     {"run", "{IN}", "--ms0", "{MS0}", "--keys", "stop"},
     1,
     "entries may not share bytes"},
    // A white screen, then sceDisplaySetFrameBuf(NULL, 0, 3, 0): the display off.
    {"DisplayTurnedOff",
     test_module("display_off"),
     {"run", "{IN}", "--ms0", "{MS0}", "--screen-text", "--screenshot", "{OUT}/shot.png"},
     0,
     "handheld: the module left through sceKernelExitGame",
     [](const Scene &scene, const ChildRun &run) {
         std::string blank;
         for (int row = 0; row < 34; ++row)
             blank += std::string(68, ' ') + "\n";
         EXPECT_EQ(run.out, blank);
         const Bytes shot = png_pixels(scene.out / "shot.png");
         EXPECT_EQ(shot.size(), 480u * 272 * 3);
         EXPECT_EQ(std::count(shot.begin(), shot.end(), 0), 480 * 272 * 3) << "not all black";
     }},
    // sceIoDopen without sceIoDclose until refused: the cap, not the host's descriptors, ends it,
    // and the script's commands that need descriptors still work.
    {"DirectoriesOpenedWithoutEnd",
     test_module("dopen_flood"),
     {"run", "{IN}", "--ms0", "{MS0}", "--trace", "--keys",
      "wait 100ms; ms0; screenshot \"{OUT}/shot.png\"; stop"},
     0,
     "handheld: stopped by the script",
     [](const Scene &scene, const ChildRun &run) {
         const std::string call = "IoFileMgrForUser.sceIoDopen(\"ms0:/\") = ";
         std::size_t opened = 0, refused = 0;
         for (auto at = run.out.find(call); at != std::string::npos;
              at = run.out.find(call, at + 1)) {
             const std::string result = run.out.substr(at + call.size(), 10);
             opened += result.starts_with("0x") ? 0 : 1;
             refused += result == "0x80010018" ? 1 : 0;
         }
         EXPECT_EQ(opened, 64u);
         EXPECT_EQ(refused, 1u);
         EXPECT_NE(run.out.find("\nms0:\n"), std::string::npos) << "no tree listed";
         EXPECT_EQ(png_pixels(scene.out / "shot.png").size(), 480u * 272 * 3);
     }},
    // Names that are terminal commands reach the terminal escaped: the module's, its thread's,
    // a path it opens, a package's title and key.
    {"ModuleNamesThatAreTerminalCommandsInspected",
     test_module("hostile_names"),
     {"inspect", "{IN}"},
     0,
     "",
     [](const Scene &, const ChildRun &run) {
         expect_terminal_safe(run);
         expect_shown(run, {"  name       \"\\x1B]0;pwned\\x07\\x1B[2J\"\n"});
     }},
    {"ModuleNamesThatAreTerminalCommandsRun",
     test_module("hostile_names"),
     {"run", "{IN}", "--ms0", "{MS0}", "--trace", "--stats"},
     2,
     "handheld: CPU fault in thread \\x1B[31mred:",
     [](const Scene &, const ChildRun &run) {
         expect_terminal_safe(run);
         expect_shown(run, {"] \\x1B[31mred: IoFileMgrForUser.sceIoDopen(\"ms0:/\\x1B[2J\") = ",
                            "ThreadManForUser.sceKernelCreateThread(\"\\x1B[31mred\"",
                            "\n  \\x1B[31mred "});
     }},
    // A thread's name in every message that can carry one, escaped: the trace's lines, the
    // thread's end and the statistics; a runaway loop; a fault; a run that cannot go on.
    {"ThreadNameInTheTraceAndTheStatistics",
     test_module("thread_names"),
     {"run", "{IN}", "--ms0", "{MS0}", "--arg", "return", "--trace", "--stats"},
     0,
     "the module stopped and unloaded itself",
     [](const Scene &, const ChildRun &run) {
         expect_terminal_safe(run);
         expect_shown(run, {"] \\x1B]0;PWN\\x07A: StdioForUser.sceKernelStdin() = 0\n",
                            "thread \\x1B]0;PWN\\x07A returned 7 and ended\n",
                            "\n  \\x1B]0;PWN\\x07A ", "\n  \\x1B]0;PWN\\x07A (ended) "});
     }},
    {"ThreadNameInTheRunawayMessage",
     test_module("thread_names"),
     {"run", "{IN}", "--ms0", "{MS0}", "--arg", "spin", "--runaway-limit", "1s"},
     2,
     "handheld: runaway loop: thread \\x1B]0;PWN\\x07A ran for 1.",
     [](const Scene &, const ChildRun &run) { expect_terminal_safe(run); }},
    {"ThreadNameInTheFaultMessage",
     test_module("thread_names"),
     {"run", "{IN}", "--ms0", "{MS0}", "--arg", "fault"},
     2,
     "handheld: CPU fault in thread \\x1B]0;PWN\\x07A: write to unmapped address",
     [](const Scene &, const ChildRun &run) { expect_terminal_safe(run); }},
    {"ThreadNameInTheMessageOfARunThatCannotGoOn",
     test_module("thread_names"),
     {"run", "{IN}", "--ms0", "{MS0}", "--fail", "sceKernelStartThread"},
     5,
     "no wake-up is pending; thread \\x1B]0;PWN\\x07A never started",
     [](const Scene &, const ChildRun &run) { expect_terminal_safe(run); }},
    // Threads made without end, each sleeping for ever: refused at the limit as the kernel
    // refuses a thread it has no memory for (0x800200D9), ended ones no longer counted; a
    // thread that returned can no longer be started (the module checks that first).
    {"ThreadFlood",
     test_module("thread_flood"),
     {"run", "{IN}", "--ms0", "{MS0}"},
     0,
     "handheld: the module stopped and unloaded itself (sceKernelSelfStopUnloadModule 4095, 0, "
     "0x800200D9)"},
    // A block decoded at every word of 128 pages (512 KiB of code, 131,071 entry points): more
    // than twice the code cache's budget, which it never passes, starting afresh whenever it is
    // full; every call still returns what its code adds up. (It never waits, so no runaway limit:
    // a loaded machine may take its time.)
    {"CodeDecodedAtEveryWord",
     test_module("code_sweep"),
     {"run", "{IN}", "--ms0", "{MS0}", "--arg", "128", "--stats", "--runaway-limit", "none"},
     0,
     "handheld: the module stopped and unloaded itself (sceKernelSelfStopUnloadModule 4126658, "
     "128, ",
     [](const Scene &, const ChildRun &run) {
         unsigned long long blocks = 0, flushes = 0;
         double peak = 0, budget = 0;
         const std::size_t at = run.out.find("decoded code: ");
         ASSERT_NE(at, std::string::npos) << run.out;
         ASSERT_EQ(std::sscanf(run.out.c_str() + at,
                               "decoded code: %llu blocks, at most %lf MB of its %lf MB, %llu "
                               "flushes",
                               &blocks, &peak, &budget, &flushes),
                   4)
             << run.out;
         EXPECT_GE(blocks, 131071u);
         EXPECT_LE(peak, budget);
         EXPECT_GE(flushes, 2u);
     }},
    // Files larger than any module file or script are refused before they are read: a sparse
    // gigabyte with the ELF magic number, 17 MB of script text.
    {"ModuleFileOfAGigabyte",
     [](const fs::path &to) {
         write_bytes(to, {0x7F, 'E', 'L', 'F'});
         fs::resize_file(to, std::uintmax_t{1} << 30);
     },
     {"run", "{IN}", "--ms0", "{MS0}", "--keys", "stop"},
     1,
     "handheld: bad module file: ",
     [](const Scene &scene, const ChildRun &run) {
         EXPECT_NE(run.err.find(scene.input.string() +
                                ": 1073741824 bytes, more than any module file (at most 64 MB)"),
                   std::string::npos)
             << run.err;
     }},
    {"ScriptOfSeventeenMegabytes",
     [](const fs::path &to) {
         std::ofstream out(to);
         for (int line = 0; line < (17 << 20) / 8; ++line)
             out << "wait 1s\n";
     },
     {"run", (kModuleDir / "zelvorandikast.elf").string(), "--ms0", "{MS0}", "--script", "{IN}"},
     1,
     "is larger than 16 MB (17825792 bytes)"},
    {"PackageTitleAndKeyThatAreTerminalCommands",
     package(escaping_title_package),
     {"inspect", "{IN}"},
     0,
     "",
     [](const Scene &, const ChildRun &run) {
         expect_terminal_safe(run);
         expect_shown(run, {"  title      \"\\x1B]0;t\\x07\"\n", "  \\x1B[2J         = \"x\"\n"});
     }},
};

void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.name;
}

std::string substitute(std::string arg, const Scene &scene) {
    const std::pair<const char *, const fs::path *> names[] = {
        {"{IN}", &scene.input}, {"{MS0}", &scene.ms0}, {"{OUT}", &scene.out}};
    for (const auto &[name, path] : names)
        for (auto at = arg.find(name); at != std::string::npos; at = arg.find(name))
            arg.replace(at, std::string_view(name).size(), path->string());
    return arg;
}

// A sanitized handheld that would take memory without bound is stopped well before it harms the
// machine (the option means nothing to an unsanitized one).
std::vector<std::string> bounded_memory() {
    const char *given = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(given ? given : "") + ":hard_rss_limit_mb=2048"};
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithItsStatusAndMessage) {
    const HostileCase &c = GetParam();
    Scene scene;
    scene.input = scene.dir / "input";
    scene.ms0 = scene.dir / "ms0";
    scene.out = scene.dir / "out";
    fs::create_directories(scene.ms0);
    fs::create_directories(scene.out);
    c.make(scene.input);

    std::vector<std::string> argv = {kHandheld.string()};
    for (const std::string &arg : c.args)
        argv.push_back(substitute(arg, scene));
    ChildOptions options;
    options.limit = kLimit;
    options.environment = bounded_memory();
    const ChildRun run = run_child(argv, options);

    ASSERT_FALSE(run.timed_out) << "still running after " << kLimit.count() << " s";
    ASSERT_TRUE(run.status.has_value()) << "ended by a signal\n" << run.err;
    EXPECT_EQ(*run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.check)
        c.check(scene, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
