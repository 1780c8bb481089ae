// What the command line answers, as a person types it: each mistake its reason, before the run
// starts wherever it can be known then, with status 1, nothing made or moved meanwhile; every
// tool's --help and --version with text, never a file.
#include "tests/support/child_process.h"
#include "tests/support/handheld_binary.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::ChildRun;
using zelvo::test::TempDir;

// In the case's folder: a demo Memory Stick `ms0`, an empty folder `folder`.
struct Answer {
    const char *name;
    // Each word goes through program() on its own, so only a whole word equal to a placeholder is
    // replaced; a placeholder inside a longer word, as in "--fail=HANDHELD", would stay as typed.
    std::vector<std::string> argv; // "HANDHELD", "MODULE" stand for the command and the module
    // Entries in NAME=VALUE form, handed to run_child as ChildOptions::environment; most cases
    // leave the list empty.
    std::vector<std::string> environment;
    // Compared exactly with the child's exit status: 0 for help, version and runs a script stops,
    // 1 for the handheld's mistakes, 2 for the other tools' usage mistakes, and 4 for the failed
    // expectation in ExpectTextOfADevice.
    int status;
    // Searched for as a substring of standard output followed by standard error, so a fragment is
    // enough; a full message with its trailing newline also pins where the line ends.
    std::string said;        // on standard output or error
    // A path relative to the case's folder, or nullptr to skip the check; "nodir" shows the
    // missing parent was not made for the file, and "--help" or "--version" here shows no file was
    // made under that argument's name.
    const char *absent;      // made by nobody, when given
    // Relative to the case's folder, or nullptr to skip; "ms0/PSP/PHOTO" still existing shows the
    // scripted press of cross never came, so the run never started.
    const char *present;     // still where it was, when given
    // Checked only when not empty; the cases put in a word such as "--help", a phrase of the
    // script's ending or a variable's name.
    std::string unsaid = ""; // nowhere in what it says
};

// Both display variables get empty values, so that whether the child can open a window does not
// depend on the environment the tests run in; NothingToPlay relies on there being none.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

// `handheld run MODULE --ms0 ms0` and more.
std::vector<std::string> run_and(std::vector<std::string> more) {
    // "ms0" is relative, so it names the demo stick made in the case's folder, which is the
    // child's working directory.
    std::vector<std::string> argv = {"HANDHELD", "run", "MODULE", "--ms0", "ms0"};
    // Extra words go after "--ms0 ms0", in the order given, which MistypedOption's
    // first-unknown-argument rule depends on.
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Presses cross at once: a run that started would hide PSP/PHOTO.
std::vector<std::string> hides_photo_and(std::vector<std::string> more) {
    // The option under test comes after this script, so any check that happens before the run lets
    // the present path "ms0/PSP/PHOTO" survive; RecordOntoAFullDevice checks "ms0/PSP/Secreto"
    // instead, because that run does go on.
    std::vector<std::string> argv = run_and({"--keys", "wait 0.5s; press cross; wait 1.5s; stop"});
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// Each entry becomes one test through ValuesIn; fields fill in declaration order, and entries with
// seven values leave unsaid at its empty default, which turns that check off.
const Answer kAnswers[] = {
    {"ScriptIsAFolder",
     {"HANDHELD", "run", "MODULE", "--ms0", "ms0", "--script", "folder"},
     kNoDisplay,
     1,
     "handheld: --script: cannot read the script folder: it is a folder\n",
     nullptr,
     "ms0/PSP/PHOTO",
     "--help"},
    {"ScriptMissing",
     {"HANDHELD", "run", "MODULE", "--ms0", "ms0", "--script", "nothing.keys"},
     kNoDisplay,
     1,
     "handheld: --script: cannot open the script nothing.keys: No such file or directory\n",
     nullptr,
     "ms0/PSP/PHOTO",
     "--help"},
    {"ModuleIsAFolder",
     {"HANDHELD", "run", "folder", "--keys", "stop"},
     {},
     1,
     "handheld: bad module file: cannot read the module file folder: it is a folder\n",
     nullptr,
     nullptr},
    {"ModuleMissing",
     {"HANDHELD", "run", "nothing.elf", "--keys", "stop"},
     {},
     1,
     "cannot open the module file nothing.elf: No such file or directory\n",
     nullptr,
     nullptr},
    // No display, no terminal (standard input is not one here), no script: nothing plays.
    {"NothingToPlay",
     {"HANDHELD", "run", "MODULE", "--ms0", "ms0"},
     kNoDisplay,
     1,
     "handheld: nothing to play: the module waits for the controller, and with neither a "
     "window nor a terminal (standard input and output are not one) only a script plays "
     "(--script FILE or --keys TEXT)\n",
     nullptr,
     "ms0/PSP/PHOTO",
     "the script has ended"},
    {"ADisplayThatDoesNotAnswer",
     {"HANDHELD", "run", "MODULE", "--ms0", "ms0", "--frontend", "window"},
     {"DISPLAY=:31998", "WAYLAND_DISPLAY="},
     1,
     "handheld: --frontend window: cannot open display :31998\n",
     nullptr,
     nullptr,
     "XDG_RUNTIME_DIR"},
    {"ScreenshotIntoNoFolder",
     hides_photo_and({"--screenshot", "nodir/end.png"}),
     {},
     1,
     "handheld: --screenshot: cannot write nodir/end.png: there is no folder nodir\n",
     "nodir",
     "ms0/PSP/PHOTO"},
    {"ScreenshotOverAFolder",
     hides_photo_and({"--screenshot", "folder"}),
     {},
     1,
     "handheld: --screenshot: cannot write folder: it is a folder\n",
     nullptr,
     "ms0/PSP/PHOTO"},
    {"RecordIntoNoFolder",
     hides_photo_and({"--record", "nodir/session.keys"}),
     {},
     1,
     "handheld: --record: cannot write nodir/session.keys: there is no folder nodir\n",
     "nodir",
     "ms0/PSP/PHOTO"},
    // The run goes on, then the recording cannot be written: the command says so and fails.
    {"RecordOntoAFullDevice",
     hides_photo_and({"--record", "/dev/full"}),
     {},
     1,
     "handheld: --record: cannot write /dev/full: No space left on device\n",
     nullptr,
     "ms0/PSP/Secreto"},
    // A file an expectation compares the screen with is read no further than a screen's text.
    {"ExpectTextOfADevice",
     run_and({"--keys", "wait 0.5s; expect-text /dev/zero"}),
     {},
     4,
     "handheld: script line 1: the expected text /dev/zero is larger than 1 MB\n",
     nullptr,
     nullptr},
    {"TraceFileIntoNoFolder",
     hides_photo_and({"--trace-file", "nodir/trace.txt"}),
     {},
     1,
     "handheld: --trace-file: cannot write nodir/trace.txt: there is no folder nodir\n",
     "nodir",
     "ms0/PSP/PHOTO"},
    // Only the last folder is made: a mistyped path builds no tree.
    {"DemoStickUnderNoFolder",
     {"HANDHELD", "demo-ms0", "no/such/stick"},
     {},
     1,
     "handheld: demo-ms0: cannot make no/such/stick: there is no folder no/such\n",
     "no",
     nullptr},
    {"DemoStickOverAFolder",
     {"HANDHELD", "demo-ms0", "folder"},
     {},
     1,
     "handheld: demo-ms0: folder already exists: the demo Memory Stick is made only in a new "
     "folder (give a name that does not exist yet)\n",
     nullptr,
     "folder"},
    {"DemoStickHelp",
     {"HANDHELD", "demo-ms0", "--help"},
     {},
     0,
     "the folder to make: it must not exist yet, its parent must",
     nullptr,
     nullptr},
    {"FontSheetHelp", {"FONTSHEET", "--help"}, {}, 0, "OUT.png", "--help", nullptr},
    {"FontSheetVersion",
     {"FONTSHEET", "--version"},
     {},
     0,
     "fontsheet 1.0\n",
     "--version",
     nullptr},
    {"FontSheetWithoutItsFile", {"FONTSHEET"}, {}, 2, "OUT.png is required", nullptr, nullptr},
    {"PbpVersion", {"PBP", "--version"}, {}, 0, "pbp 1.0\n", "--version", nullptr},
    {"PbpHelp", {"PBP", "--help"}, {}, 0, "--create OUT.PBP MODULE.ELF", "--help", nullptr},
    {"PbpMistyped",
     {"PBP", "--lsit", "x.pbp"},
     {},
     2,
     "pbp: unknown option --lsit: did you mean --list?\n\"pbp --help\" lists the options\n",
     nullptr,
     nullptr},
    {"XshotHelp", {"XSHOT", "--help"}, {}, 0, "DISPLAY", "--help", nullptr},
    {"XshotVersion", {"XSHOT", "--version"}, {}, 0, "xshot 1.0\n", "--version", nullptr},
    {"HandheldVersion", {"HANDHELD", "--version"}, {}, 0, "handheld 1.0\n", "--version", nullptr},
    {"NoCommand", {"HANDHELD"}, {}, 1, "Usage: handheld [OPTIONS] SUBCOMMAND", nullptr, nullptr},
    {"NoModule", {"HANDHELD", "run"}, {}, 1, "MODULE is required", nullptr, nullptr},
    {"UnknownOption",
     run_and({"--fast"}),
     {},
     1,
     "handheld: unknown option --fast\n\"handheld run --help\" lists the options\n",
     nullptr,
     nullptr},
    // The nearest option to the first unknown argument, in the order typed.
    {"MistypedOption",
     run_and({"--scrip", "x.keys"}),
     {},
     1,
     "handheld: unknown option --scrip: did you mean --script?\n",
     nullptr,
     nullptr},
    {"MistypedOptionWithItsValue",
     run_and({"--trace-flie=t.txt"}),
     {},
     1,
     "handheld: unknown option --trace-flie: did you mean --trace-file?\n",
     nullptr,
     nullptr},
    {"UnknownCommand",
     {"HANDHELD", "launch", "MODULE"},
     {},
     1,
     "handheld: unknown command launch\n\"handheld --help\" lists the options\n",
     nullptr,
     nullptr},
    {"MistypedCommand",
     {"HANDHELD", "rnu", "MODULE"},
     {},
     1,
     "handheld: unknown command rnu: did you mean run?\n",
     nullptr,
     nullptr},
    {"MistypedCommandEscaped",
     {"HANDHELD", "\x1b]0;x\x07", "MODULE"},
     {},
     1,
     "handheld: unknown command \\x1B]0;x\\x07\n",
     nullptr,
     nullptr},
    {"MissingValue", run_and({"--ms0"}), {}, 1, "--ms0: 1 required DIR missing", nullptr, nullptr},
    {"ScriptAndKeys",
     run_and({"--keys", "stop", "--script", "x"}),
     {},
     1,
     "--script excludes --keys",
     nullptr,
     nullptr},
    {"FailUnknown",
     run_and({"--fail", "sceNothing"}),
     {},
     1,
     "handheld: --fail: no system function named \"sceNothing\"\n",
     nullptr,
     nullptr},
    {"FailMistyped",
     run_and({"--fail", "sceIoRenam=-1"}),
     {},
     1,
     "handheld: --fail: no system function named \"sceIoRenam\": did you mean sceIoRename?\n",
     nullptr,
     nullptr},
    {"FailPositive",
     run_and({"--fail", "sceIoRename=5"}),
     {},
     1,
     "must be negative",
     nullptr,
     nullptr},
    {"FailWraps",
     run_and({"--fail", "sceIoRename=-0xFFFFFFFF"}),
     {},
     1,
     "must be negative",
     nullptr,
     nullptr},
    {"FailTooLow",
     run_and({"--fail", "sceIoRename=-0x80000001"}),
     {},
     1,
     "must be negative",
     nullptr,
     nullptr},
    {"FailNotANumber",
     run_and({"--fail", "sceIoRename=-x"}),
     {},
     1,
     "is not a number",
     nullptr,
     nullptr},
    {"FailLowest",
     run_and({"--fail", "sceIoRename=-0x80000000", "--keys", "wait 0.1s; stop"}),
     {},
     0,
     "stopped by the script",
     nullptr,
     nullptr},
    {"FailPattern",
     run_and({"--fail=sceIoRename=0x80010002", "--keys", "wait 0.1s; stop"}),
     {},
     0,
     "stopped by the script",
     nullptr,
     nullptr},
    {"BadScript",
     run_and({"--keys", "press nothing"}),
     {},
     1,
     "unknown button \"nothing\"",
     nullptr,
     nullptr},
    {"BadDuration",
     run_and({"--time-limit", "5q"}),
     {},
     1,
     "--time-limit: bad duration \"5q\"",
     nullptr,
     nullptr},
    {"NotAModule",
     {"HANDHELD", "run", "/dev/null", "--keys", "stop"},
     {},
     1,
     "bad module file: /dev/null: not an ELF file",
     nullptr,
     nullptr},
    // Devices are read no further than their kind shows: no ELF magic number, a NUL byte in
    // what should be a script's text.
    {"ModuleIsADevice",
     {"HANDHELD", "run", "/dev/zero", "--keys", "stop"},
     {},
     1,
     "handheld: bad module file: /dev/zero: not an ELF file (no ELF magic number)\n",
     nullptr,
     nullptr},
    {"ScriptIsADevice", run_and({"--script", "/dev/zero"}), kNoDisplay, 1,
     "handheld: --script: /dev/zero is not a script: a NUL byte at offset 0\n", nullptr,
     "ms0/PSP/PHOTO", "--help"},
    {"MissingModuleInspected",
     {"HANDHELD", "inspect", "/nonexistent/x.elf"},
     {},
     1,
     "cannot open the module file",
     nullptr,
     nullptr},
    {"NoMemoryStick",
     {"HANDHELD", "run", "MODULE", "--ms0", "/nonexistent/ms0", "--keys", "stop"},
     {},
     1,
     "handheld: --ms0: there is no folder /nonexistent/ms0: make one with: handheld demo-ms0 "
     "/nonexistent/ms0\n",
     nullptr,
     nullptr},
    {"MemoryStickIsAFile",
     {"HANDHELD", "run", "MODULE", "--ms0", "ms0/PSP/PHOTO/photo.txt", "--keys", "stop"},
     {},
     1,
     "handheld: --ms0: ms0/PSP/PHOTO/photo.txt is not a folder\n",
     nullptr,
     nullptr},
    // A script's run may last ten minutes past its last line: a long session replays whole.
    {"LongerThanTheTimeLimit",
     run_and({"--keys", "wait 11min; press cross; wait 1.5s; stop"}),
     {},
     0,
     "stopped by the script",
     "ms0/PSP/PHOTO",
     "ms0/PSP/Secreto"},
    {"Stops",
     run_and({"--keys", "wait 0.1s; stop"}),
     {},
     0,
     "stopped by the script at line 1",
     nullptr,
     nullptr},
};

// Found by argument-dependent lookup in this namespace, so gtest prints a failing parameter as its
// case name instead of the struct's bytes.
void PrintTo(const Answer &m, std::ostream *os) {
    *os << m.name;
}

// Holds no state: each test makes its own scratch folder, demo stick and child process.
class CommandLine : public testing::TestWithParam<Answer> {};

// Returns the path for a placeholder word, or the word itself when it is none.
std::string program(const std::string &word) {
    // A local table, so handheld_binary() is called again each time a word is looked up.
    const std::pair<const char *, std::string> kPrograms[] = {
        {"HANDHELD", zelvo::test::handheld_binary()},
        {"MODULE", ZELVO_MODULE_FILE},
        {"FONTSHEET", ZELVO_FONTSHEET},
        {"PBP", ZELVO_PBP_TOOL},
        {"XSHOT", ZELVO_XSHOT},
    };
    // Exact, case-sensitive comparison: "handheld" in lower case, as in the demo-ms0 hint, is not
    // replaced.
    for (const auto &[name, path] : kPrograms)
        if (word == name)
            return path;
    // Subcommands, options, values and relative paths such as "folder" reach the child unchanged.
    return word;
}

// Prepares the case's folder, runs the command there, then checks status, text and files; every
// check after the setup is an EXPECT, so one case reports all its mismatches.
TEST_P(CommandLine, AnswersWithItsStatusAndReason) {
    const Answer &m = GetParam();
    const TempDir dir("zelvo-mistake");
    // The demo stick is made by the handheld itself with an absolute path, before the command
    // under test; cases such as MemoryStickIsAFile and the present checks need what it makes, so a
    // failure here stops the case.
    ASSERT_EQ(
        zelvo::test::run_child({zelvo::test::handheld_binary(), "demo-ms0", (dir / "ms0").string()})
            .status,
        0);
    // The empty folder that the IsAFolder and OverAFolder cases point their arguments at.
    fs::create_directory(dir / "folder");
    std::vector<std::string> argv;
    // Placeholders are replaced here, after the setup, so the setup itself never goes through
    // program().
    for (const std::string &word : m.argv)
        argv.push_back(program(word));
    zelvo::test::ChildOptions options;
    // Relative paths in the arguments resolve inside the case's folder, as do the absent and
    // present checks below, which join their paths to the same folder.
    options.directory = dir.path();
    options.environment = m.environment;
    const ChildRun run = zelvo::test::run_child(argv, options);
    // Output first and error second, so said may appear on either stream; a match could also span
    // the join of the two.
    const std::string said = run.out + run.err;
    // The whole text the child printed follows any failure, so a wrong status shows its reason.
    EXPECT_EQ(run.status, m.status) << said;
    // A substring match: an exact match would also have to cover usage text or run output that
    // comes with the reason.
    EXPECT_NE(said.find(m.said), std::string::npos) << said;
    // Skipped when unsaid is empty, since find of an empty string matches at the start of any
    // text.
    if (!m.unsaid.empty())
        EXPECT_EQ(said.find(m.unsaid), std::string::npos) << said;
    // Any file or folder of that name counts, so a stray file made in place of the folder fails
    // the case too.
    if (m.absent != nullptr)
        EXPECT_FALSE(fs::exists(dir / m.absent)) << m.absent;
    // For help and run cases the path is one that a started run or a stray write would have
    // removed or moved.
    if (m.present != nullptr)
        EXPECT_TRUE(fs::exists(dir / m.present)) << m.present << " moved: the run started";
}

// The lambda makes each case's name its test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, testing::ValuesIn(kAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
