// The terminal front-end: keys to buttons, how long a key press holds its button, the views for
// each terminal size, and the real module played through a pseudo-terminal (tmux's), keys in and
// screen text and folder panel out, the terminal restored on every way out, a debugger's state
// shown.
#include "handheld/frontends/script.h"
#include "handheld/frontends/terminal.h"
#include "tests/support/scratch.h"
#include "tests/support/tcp_client.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zelvo::KeyEvent;
using zelvo::test::eventually;
using zelvo::test::Pane;
using zelvo::test::read_file;
using zelvo::test::shell_quoted;

std::uint32_t mask(const char *button) {
    return zelvo::button_mask(button).value();
}

KeyEvent press(const char *button) {
    return {KeyEvent::Kind::Button, mask(button)};
}
const KeyEvent kQuit = {KeyEvent::Kind::Quit, 0, "Ctrl-C"};
const KeyEvent kQuitQ = {KeyEvent::Kind::Quit, 0, "Ctrl-Q"};

// ---- keys ----

struct KeyCase {
    const char *name;
    std::vector<std::string> chunks; // as successive reads deliver them
    std::vector<KeyEvent> expected;
};

const KeyCase kKeyCases[] = {
    {"Letters",
     {"xostqe"},
     {press("cross"), press("circle"), press("square"), press("triangle"), press("l"), press("r")}},
    {"CapitalLetters",
     {"XOSTQE"},
     {press("cross"), press("circle"), press("square"), press("triangle"), press("l"), press("r")}},
    {"EnterIsStart", {"\r", "\n"}, {press("start"), press("start")}},
    {"BackspaceIsSelect", {"\x7f", "\x08"}, {press("select"), press("select")}},
    {"Arrows",
     {"\x1b[A\x1b[B\x1b[C\x1b[D"},
     {press("up"), press("down"), press("right"), press("left")}},
    {"ApplicationModeArrows", {"\x1bOA\x1bOD"}, {press("up"), press("left")}},
    {"ArrowsWithModifiers", {"\x1b[1;2C\x1b[1;5B"}, {press("right"), press("down")}},
    {"CtrlCQuits", {"x\x03o"}, {press("cross"), kQuit, press("circle")}},
    {"CtrlQQuits", {"x\x11o"}, {press("cross"), kQuitQ, press("circle")}},
    {"OtherKeysAreDropped", {"zab9 \x1b[15~\x1bOP\x1b[2~"}, {}},
    {"SequenceSplitAcrossReads", {"\x1b", "[", "D"}, {press("left")}},
    {"ParametersSplitAcrossReads", {"\x1b[1;", "5A", "x"}, {press("up"), press("cross")}},
    {"ApplicationModeSplit", {"\x1bO", "B"}, {press("down")}},
    {"EscapeThenKey", {"\x1b", "x"}, {press("cross")}},
    {"EscapeThenCtrlC", {"\x1b\x03"}, {kQuit}},
    {"BrokenSequenceKeepsTheKeyAfterIt", {"\x1b[1\x03"}, {kQuit}},
};

void PrintTo(const KeyCase &c, std::ostream *os) {
    *os << c.name;
}

class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, DecodeToButtons) {
    zelvo::KeyDecoder decoder;
    std::vector<KeyEvent> events;
    for (const std::string &chunk : GetParam().chunks)
        for (const KeyEvent &e : decoder.feed(chunk))
            events.push_back(e);
    EXPECT_EQ(events, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Keys, testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Keys, AnUnfinishedSequenceWaitsForTheRest) {
    zelvo::KeyDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b[").empty());
    EXPECT_TRUE(decoder.feed("1;3").empty());
    EXPECT_EQ(decoder.feed("C"), std::vector<KeyEvent>{press("right")});
}

// ---- held buttons ----

TEST(HeldButtons, APressHoldsForAFewSamplePeriodsAndRepeatsExtendIt) {
    constexpr std::uint64_t F = zelvo::kFrameUs;
    const std::uint32_t cross = mask("cross"), circle = mask("circle");
    struct Press {
        std::uint32_t buttons;
        std::uint64_t at;
    };
    const struct {
        const char *name;
        std::vector<Press> presses;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> samples; // time -> buttons down
    } cases[] = {
        {"one press",
         {{cross, 10 * F}},
         {{9 * F, 0}, {10 * F, cross}, {14 * F, cross}, {15 * F, 0}, {40 * F, 0}}},
        {"a repeat extends",
         {{cross, 10 * F}, {cross, 13 * F}},
         {{14 * F, cross}, {17 * F, cross}, {18 * F, 0}}},
        {"two keys together",
         {{cross, 10 * F}, {circle, 12 * F}},
         {{11 * F, cross}, {12 * F, cross | circle}, {15 * F, circle}, {17 * F, 0}}},
        {"a press during a long wait is over before it ends",
         {{cross, 100 * F}},
         {{100 * F + zelvo::HeldButtons::kDefaultHoldUs, 0}}},
    };
    for (const auto &c : cases) {
        zelvo::HeldButtons held;
        std::size_t next = 0;
        for (const auto &[at, expected] : c.samples) {
            while (next < c.presses.size() && c.presses[next].at <= at) {
                held.press(c.presses[next].buttons, c.presses[next].at);
                ++next;
            }
            EXPECT_EQ(held.down(at), expected) << c.name << " at frame " << at / F;
        }
    }
}

// ---- views ----

std::vector<std::string> sample_screen() {
    std::vector<std::string> rows(zelvo::kTextRows, std::string(zelvo::kTextColumns, ' '));
    rows[0].replace(26, 19, "Zelvorandikast v1.0");
    rows[6].replace(1, 37, "Pulse X para Ocultar la Carpeta PHOTO");
    rows[33].replace(47, 20, "By Quorvendelastrink");
    return rows;
}

std::vector<zelvo::FolderStatus> sample_folders() {
    std::vector<zelvo::FolderStatus> folders;
    for (const zelvo::WatchedFolder &f : zelvo::kWatchedFolders)
        folders.push_back({f, zelvo::FolderState::Present, std::string(f.usual), "", ""});
    folders[3].state = zelvo::FolderState::Hidden; // the longest line the panel can have
    folders[3].hidden_stored = "PSP/Hombrew Oculto";
    return folders;
}

bool contains(const std::vector<std::string> &lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

struct ViewCase {
    zelvo::TerminalSize size;
    bool full;
    std::vector<std::string> shown; // texts that must be on some line
    const char *status = "";        // the debugger's state
};

const ViewCase kViewCases[] = {
    {{200, 60}, true, {"Zelvorandikast v1.0", "hidden as PSP/Hombrew Oculto", "Ctrl-Q = quit"}},
    {zelvo::kFullViewSize, true, {"By Quorvendelastrink", "hidden as PSP/Hombrew Oculto"}},
    {{zelvo::kFullViewSize.columns - 1, 60}, false, {"too small", "Zelvorandikast v1.0"}},
    {{200, zelvo::kFullViewSize.rows - 1}, false, {"too small", "By Quorvendelastrink"}},
    {{80, 24},
     false,
     {"The terminal (80 x 24) is too small", "Pulse X para Ocultar la Carpeta PHOTO",
      "By Quorvendelastrink", "PSP/GAME150: hidden as PSP/Hombrew Oculto", "VIDEO: present",
      "Ctrl-Q = quit"}},
    {{40, 12}, false, {"The terminal (40 x 12) is too small"}},
    // Small: the screen keeps at least half of what the message leaves.
    {{40, 10}, false, {"The terminal (40 x 10) is too small", "Zelvorandikast v1.0"}},
    // The debugger's state at the panel's foot, or under the message.
    {{200, 60},
     true,
     {"waiting for gdb on", "127.0.0.1:40123", "hidden as PSP/Hombrew Oculto"},
     "waiting for gdb on 127.0.0.1:40123"},
    {{40, 10}, false, {"too small", "stopped by gdb", "Zelvorandikast v1.0"}, "stopped by gdb"},
    {{20, 1}, false, {"The terminal (20 x"}},
    {{1, 5}, false, {}},
    {{5, 0}, false, {}},
};

void PrintTo(const ViewCase &c, std::ostream *os) {
    *os << c.size.columns << " x " << c.size.rows;
}

class View : public testing::TestWithParam<ViewCase> {};

TEST_P(View, FitsTheTerminal) {
    const ViewCase &c = GetParam();
    const std::vector<std::string> screen = sample_screen();
    const std::vector<zelvo::FolderStatus> folders = sample_folders();
    const std::vector<std::string> lines = zelvo::compose_view(screen, folders, c.size, c.status);

    ASSERT_LE(lines.size(), static_cast<std::size_t>(std::max(0, c.size.rows)));
    for (const std::string &line : lines) {
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.size.columns)) << line;
        EXPECT_TRUE(
            std::all_of(line.begin(), line.end(), [](char ch) { return ch >= ' ' && ch <= '~'; }))
            << "not plain text: " << line;
    }
    for (const std::string &text : c.shown)
        EXPECT_TRUE(contains(lines, text)) << "no line shows \"" << text << "\"";

    const std::string border = "+" + std::string(zelvo::kTextColumns, '-') + "+";
    if (c.full) {
        ASSERT_GE(lines.size(), static_cast<std::size_t>(zelvo::kFrameRows));
        EXPECT_EQ(lines[0], border);
        EXPECT_EQ(lines[zelvo::kFrameRows - 1], border);
        // Each screen row inside the frame, whole and in place.
        for (int r = 0; r < zelvo::kTextRows; ++r)
            EXPECT_EQ(lines[r + 1].substr(0, zelvo::kFrameColumns), "|" + screen[r] + "|") << r;
        EXPECT_FALSE(contains(lines, "too small"));
    } else {
        EXPECT_FALSE(contains(lines, border));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, View, testing::ValuesIn(kViewCases), [](const auto &info) {
    return std::to_string(info.param.size.columns) + "x" + std::to_string(info.param.size.rows) +
           (*info.param.status != '\0' ? "WithStatus" : "");
});

// ---- the real module through a pseudo-terminal ----

const fs::path kHandheld = ZELVO_HANDHELD;
const fs::path kModule = ZELVO_MODULE_FILE;
struct Step {
    std::string keys;               // tmux send-keys arguments, or empty
    int signal = 0;                 // or a signal sent to the handheld
    std::vector<std::string> shown; // then these texts must appear on the screen...
    std::vector<std::string> gone;  // ...and these be gone from it
};

struct PtyCase {
    const char *name;
    zelvo::TerminalSize size;
    const char *options; // more options for `handheld run`
    std::vector<Step> steps;
    int status;                          // the handheld's exit status as the shell reports it
    std::vector<std::string> tree_after; // files that must then be in the Memory Stick folder
    const char *module = nullptr;        // a test module (test_<name>.elf) instead of the menu
    std::string message = {};            // a part of what the run writes to stderr
    bool ms0_through_link = false;       // --ms0 names a symbolic link to the folder
};

const std::vector<std::string> kMenu = {
    "Zelvorandikast v1.0", "Pulse START para Salir de la aplicacion", "By Quorvendelastrink",
    "Memory Stick (ms0:)", "Enter = START"};

// A key pressed while a message is shown is let go before the module reads again (as on the
// device), so each press waits for the menu to be back, the message gone.
std::vector<std::string> menu_back_and(std::vector<std::string> texts) {
    texts.push_back("Pulse X para Ocultar la Carpeta PHOTO");
    return texts;
}
const std::vector<std::string> kMessages = {"Ocultando", "Mostrando"};
std::vector<std::string> messages_and(std::vector<std::string> texts) {
    texts.insert(texts.end(), kMessages.begin(), kMessages.end());
    return texts;
}

const PtyCase kPtyCases[] = {
    {"HideAndShowFolders",
     {120, 45},
     "",
     {{"", 0, kMenu, {"hidden"}},
      {"x", 0, menu_back_and({"PSP/PHOTO", "hidden as PSP/Secreto"}), kMessages},
      {"o", 0, menu_back_and({}), messages_and({"hidden"})},
      {"Right", 0, menu_back_and({"hidden as PSP/Hombrew Oculto"}), kMessages},
      {"s", 0, menu_back_and({"hidden as Carpeta Oculta", "hidden as PSP/Hombrew Oculto"}),
       kMessages},
      {"Left", 0, menu_back_and({"hidden as Carpeta Oculta"}), messages_and({"Hombrew"})},
      {"t", 0, menu_back_and({}), messages_and({"hidden"})},
      {"Enter", 0, {}, {}}},
     0,
     {"PSP/PHOTO/photo.txt", "ISO/disc.txt", "PSP/GAME150/game.txt"}},
    {"SmallTerminal",
     {80, 24},
     "",
     {{"",
       0,
       {"The terminal (80 x 24) is too small", "Reduced view", "Zelvorandikast v1.0",
        "Pulse START para Salir de la aplicacion", "PSP/PHOTO: present"},
       {"+-----"}},
      {"x", 0, menu_back_and({"PSP/PHOTO: hidden as PSP/Secreto"}), kMessages},
      {"Enter", 0, {}, {}}},
     0,
     {"PSP/Secreto/photo.txt"}},
    {"CtrlCLeavesAtOnce",
     {120, 45},
     "",
     {{"", 0, kMenu, {}}, {"C-c", 0, {}, {}}},
     130,
     {},
     nullptr,
     "handheld: left with Ctrl-C\n"},
    // As it leaves the window.
    {"CtrlQLeavesAtOnce",
     {120, 45},
     "",
     {{"", 0, kMenu, {}}, {"C-q", 0, {}, {}}},
     130,
     {},
     nullptr,
     "handheld: left with Ctrl-Q\n"},
    {"SigtermRestores",
     {120, 45},
     "",
     {{"", 0, kMenu, {}}, {"", SIGTERM, {}, {}}},
     128 + SIGTERM,
     {}},
    {"SighupRestores", {120, 45}, "", {{"", 0, kMenu, {}}, {"", SIGHUP, {}, {}}}, 128 + SIGHUP, {}},
    {"SigintRestores", {120, 45}, "", {{"", 0, kMenu, {}}, {"", SIGINT, {}, {}}}, 128 + SIGINT, {}},
    // The trace goes to the redirected standard error, never over the view.
    {"TraceBesideTheView",
     {120, 45},
     "--trace",
     {{"", 0, kMenu, {"sceCtrl", "sceDisplay"}}, {"Enter", 0, {}, {}}},
     0,
     {"PSP/PHOTO/photo.txt"}},
    // Forced headless on a terminal: no view, and with no script no input, so the run stops,
    // saying why.
    {"NoTerminalFlag",
     {120, 45},
     "--no-terminal",
     {},
     1,
     {"PSP/PHOTO/photo.txt"},
     nullptr,
     "nothing to play: the module waits for the controller, and a run with --frontend none plays "
     "only a script"},
    // The display turned off (a null framebuffer) shows black; the module's own end is reported.
    {"DisplayTurnedOff",
     {120, 45},
     "",
     {},
     0,
     {},
     "display_off",
     "handheld: the module left through sceKernelExitGame"},
    // The panel looks where the Memory Stick looks, through the link.
    {"Ms0ThroughALink",
     {120, 45},
     "",
     {{"", 0, menu_back_and({"PSP/PHOTO", "present"}), {"missing"}}, {"Enter", 0, {}, {}}},
     0,
     {},
     nullptr,
     "",
     true},
};

void PrintTo(const PtyCase &c, std::ostream *os) {
    *os << c.name;
}

class PseudoTerminal : public testing::TestWithParam<PtyCase> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zelvo_terminal_" + std::string(GetParam().name) + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(PseudoTerminal, PlaysTheModule) {
    const PtyCase &c = GetParam();
    const fs::path ms0 = dir_ / "ms0";
    ASSERT_EQ(
        std::system(
            (shell_quoted(kHandheld) + " demo-ms0 " + shell_quoted(ms0) + " >/dev/null").c_str()),
        0);

    // The inner shell leaves its pid (the handheld's, after exec) for the signals; the outer one
    // records the status and the terminal's mode before and after.
    const fs::path module =
        c.module ? fs::path(ZELVO_MODULE_DIR) / ("test_" + std::string(c.module) + ".elf")
                 : kModule;
    fs::path given_ms0 = ms0;
    if (c.ms0_through_link) {
        given_ms0 = dir_ / "link";
        fs::create_directory_symlink(ms0, given_ms0);
    }
    const std::string run = shell_quoted(kHandheld) + " run " + shell_quoted(module) + " --ms0 " +
                            shell_quoted(given_ms0) + " " + c.options + " 2>" +
                            shell_quoted(dir_ / "err");
    const std::string inner = "echo $$ >" + shell_quoted(dir_ / "pid") + "; exec " + run;
    const std::string command =
        "stty -g >" + shell_quoted(dir_ / "before") + "; sh -c " + shell_quoted(inner) +
        "; echo $? >" + shell_quoted(dir_ / "status.tmp") + "; stty -g >" +
        shell_quoted(dir_ / "after") + "; mv " + shell_quoted(dir_ / "status.tmp") + " " +
        shell_quoted(dir_ / "status") + "; sleep 600";
    Pane pane(c.name, c.size.columns, c.size.rows, "sh -c " + shell_quoted(command));

    std::string screen;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        if (!step.keys.empty())
            pane.send(step.keys);
        if (step.signal != 0) {
            ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "pid"); }));
            ASSERT_EQ(::kill(std::stoi(read_file(dir_ / "pid")), step.signal), 0);
        }
        const bool ready = eventually([&] {
            screen = pane.capture();
            return std::all_of(
                       step.shown.begin(), step.shown.end(),
                       [&](const std::string &t) { return screen.find(t) != std::string::npos; }) &&
                   std::none_of(step.gone.begin(), step.gone.end(), [&](const std::string &t) {
                       return screen.find(t) != std::string::npos;
                   });
        });
        ASSERT_TRUE(ready) << "step " << i << " (" << step.keys << "): the screen reads\n"
                           << screen << "stderr: " << read_file(dir_ / "err");
    }

    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "status"); }))
        << "the handheld never ended; the screen reads\n"
        << pane.capture();
    EXPECT_EQ(std::stoi(read_file(dir_ / "status")), c.status) << read_file(dir_ / "err");
    EXPECT_NE(read_file(dir_ / "err").find(c.message), std::string::npos)
        << read_file(dir_ / "err");
    EXPECT_EQ(read_file(dir_ / "after"), read_file(dir_ / "before"))
        << "the terminal's mode was not restored";
    EXPECT_FALSE(read_file(dir_ / "before").empty());
    // Back from the alternate screen: nothing of the view is left on the terminal.
    EXPECT_EQ(pane.capture().find("Zelvorandikast"), std::string::npos);
    for (const std::string &f : c.tree_after)
        EXPECT_TRUE(fs::is_regular_file(ms0 / f)) << f;
}

INSTANTIATE_TEST_SUITE_P(Runs, PseudoTerminal, testing::ValuesIn(kPtyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a terminal the same command stays headless: it plays the (here empty) input and stops.
TEST(PseudoTerminal, HeadlessWithoutATerminal) {
    const fs::path dir = fs::temp_directory_path() / ("zelvo_headless_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(std::system((shell_quoted(kHandheld) + " demo-ms0 " + shell_quoted(dir / "ms0") +
                           " >/dev/null")
                              .c_str()),
              0);
    const std::string command = shell_quoted(kHandheld) + " run " + shell_quoted(kModule) +
                                " --ms0 " + shell_quoted(dir / "ms0") +
                                " --keys 'wait 0.5s; text; stop' </dev/null >" +
                                shell_quoted(dir / "out") + " 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(dir / "out");
    const std::string out = read_file(dir / "out");
    EXPECT_NE(out.find("Zelvorandikast v1.0"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b["), std::string::npos) << "escape sequences in a headless run";
    fs::remove_all(dir);
}

// The gdb stub's state in the view, where the person looks: waiting (and where to connect) before
// the module starts, stopped while a client holds it, the menu once the client has gone.
TEST(TerminalDebugger, TheViewShowsTheWaitAndTheHold) {
    const zelvo::test::TempDir dir("zelvo-terminal-gdb");
    ASSERT_EQ(std::system((shell_quoted(kHandheld) + " demo-ms0 " + shell_quoted(dir / "ms0") +
                           " >/dev/null")
                              .c_str()),
              0);
    const std::string run = shell_quoted(kHandheld) + " run " + shell_quoted(kModule) + " --ms0 " +
                            shell_quoted(dir / "ms0") + " --gdb 127.0.0.1:0 2>" +
                            shell_quoted(dir / "err") + "; echo $? >" +
                            shell_quoted(dir / "status") + "; sleep 600";
    Pane pane("gdb", 120, 45, "sh -c " + shell_quoted(run));
    std::string screen;
    const auto shows = [&](const std::string &text) {
        return eventually([&] {
            screen = pane.capture();
            return screen.find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(shows("waiting for gdb on")) << screen;
    const std::string host = "127.0.0.1:";
    ASSERT_TRUE(shows(host)) << screen;
    const int port = std::stoi(screen.substr(screen.find(host) + host.size()));
    {
        const zelvo::test::TcpClient gdb(port);
        ASSERT_TRUE(shows("stopped by gdb")) << screen;
    }
    ASSERT_TRUE(shows("Pulse X para Ocultar la Carpeta PHOTO")) << screen;
    EXPECT_TRUE(eventually([&] { return pane.capture().find("gdb") == std::string::npos; }))
        << pane.capture();
    pane.send("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "status"); })) << pane.capture();
    EXPECT_EQ(std::stoi(read_file(dir / "status")), 0) << read_file(dir / "err");
}

} // namespace
