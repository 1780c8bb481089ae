// The window front-end played as a person plays it: the real `handheld` binary and the real module
// in a real window on a virtual X server (Xvfb) of each test's own, real X key events (xdotool),
// and the X screen read back from outside the program (XGetImage) and compared with the
// framebuffer's PNG pixel for pixel: on an ordinary desktop, in full screen and back, with a
// debugger's state in its status. And without a display, the one line that says so.
#include "tests/handheld/window_support.h"
#include "tests/support/scratch.h"
#include "tests/support/tcp_client.h"
#include "tests/support/tmux_pane.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelvo::test::eventually;
using zelvo::test::HandheldWindow;
using zelvo::test::read_file;
using zelvo::test::TempDir;
using zelvo::test::VirtualDisplay;

const fs::path kHandheld = ZELVO_HANDHELD;
const fs::path kModule = ZELVO_MODULE_FILE;
const fs::path kColours = fs::path(ZELVO_MODULE_DIR) / "test_colours.elf";

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// x hides PSP/PHOTO and the panel says so; P pauses (the panel says so, the clock stands: a key
// tapped meanwhile acts only once resumed); a key held 2.5 s makes three renames; Enter leaves.
TEST(Window, TheKeyboardPlaysTheModule) {
    const VirtualDisplay display;
    const TempDir dir("zelvo-window");
    zelvo::test::make_demo_stick(dir / "ms0");
    HandheldWindow window(
        display,
        {"run", kModule.string(), "--ms0", "ms0", "--scale", "1", "--trace-file", "trace.txt"},
        dir.path());
    ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
    ASSERT_TRUE(window.wait_for_still_screen());
    EXPECT_NE(window.side_text().find("PSP/PHOTO"), std::string::npos) << window.side_text();

    ASSERT_TRUE(window.keys({"key", "x"}));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Secreto"); }));
    EXPECT_FALSE(fs::exists(dir / "ms0/PSP/PHOTO"));
    ASSERT_TRUE(eventually([&] {
        return window.side_text().find("hidden as PSP/Secreto") != std::string::npos;
    })) << window.side_text();
    std::this_thread::sleep_for(1500ms); // the message's second, then the menu again

    ASSERT_TRUE(window.keys({"key", "p"}));
    ASSERT_TRUE(eventually([&] { return window.side_text().find("PAUSED") != std::string::npos; }))
        << window.side_text();
    ASSERT_TRUE(window.keys({"key", "Right"}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(fs::exists(dir / "ms0/PSP/GAME150")) << "a rename while paused";
    ASSERT_TRUE(window.keys({"key", "p"}));
    // The tap made while paused is not lost: the first sample after it sees it.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "ms0/PSP/Hombrew Oculto"); }));
    std::this_thread::sleep_for(1500ms);

    // Held 2.5 s: one rename at once and one after each second's message (the last two find
    // nothing to move back, but are made).
    ASSERT_TRUE(window.keys({"keydown", "Left", "sleep", "2.5", "keyup", "Left"}));
    std::this_thread::sleep_for(1000ms);
    ASSERT_TRUE(window.keys({"key", "Return"}));

    const zelvo::test::ChildRun run = window.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string trace = read_file(dir / "trace.txt");
    EXPECT_EQ(count(trace, "sceIoRename("), 5u) << trace;
    EXPECT_TRUE(fs::exists(dir / "ms0/PSP/GAME150"));
    EXPECT_TRUE(fs::exists(dir / "ms0/PSP/Secreto"));
    EXPECT_EQ(trace.find("\x1b["), std::string::npos);
}

// ---- pixel truth ----

struct PixelCase {
    const char *name;
    fs::path module;
    const char *format; // --arg for the colour module
    int scale;
};

const PixelCase kPixelCases[] = {
    {"Menu8888Scale1", kModule, nullptr, 1}, {"Menu8888Scale2", kModule, nullptr, 2},
    {"Colours565Scale1", kColours, "0", 1},  {"Colours565Scale2", kColours, "0", 2},
    {"Colours5551Scale1", kColours, "1", 1}, {"Colours5551Scale2", kColours, "1", 2},
    {"Colours4444Scale1", kColours, "2", 1}, {"Colours4444Scale2", kColours, "2", 2},
};

void PrintTo(const PixelCase &c, std::ostream *os) {
    *os << c.name;
}

class PixelTruth : public testing::TestWithParam<PixelCase> {};

// zelvorandikast-YYYYMMDD-HHMMSS.png
bool is_screenshot_name(const std::string &name) {
    const std::string pattern = "zelvorandikast-DDDDDDDD-DDDDDD.png";
    return name.size() == pattern.size() &&
           std::equal(name.begin(), name.end(), pattern.begin(),
                      [](char n, char p) { return p == 'D' ? n >= '0' && n <= '9' : n == p; });
}

// What the X screen shows in the window's screen area is the framebuffer's PNG, each pixel a
// scale x scale square; F12 writes the same bytes as --screenshot.
TEST_P(PixelTruth, TheXScreenShowsTheFramebuffer) {
    const PixelCase &c = GetParam();
    const VirtualDisplay display;
    const TempDir dir("zelvo-pixels");
    zelvo::test::make_demo_stick(dir / "ms0");
    std::vector<std::string> args = {"run",     c.module.string(),       "--ms0",        "ms0",
                                     "--scale", std::to_string(c.scale), "--screenshot", "end.png"};
    if (c.format != nullptr)
        args.insert(args.end(), {"--arg", c.format});
    HandheldWindow window(display, args, dir.path());
    ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
    // The display (1920 x 1080) has room for the side column at the screen's scale too.
    EXPECT_EQ(window.place().width, zelvo::kLayoutWidth * c.scale);
    EXPECT_EQ(window.place().height, zelvo::kLayoutHeight * c.scale);
    ASSERT_TRUE(window.wait_for_still_screen());
    const xshot::Capture shown = window.screen();
    ASSERT_TRUE(window.keys({"key", "F12"}));
    fs::path f12;
    ASSERT_TRUE(eventually([&] {
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (is_screenshot_name(e.path().filename().string()))
                f12 = e.path();
        return !f12.empty();
    }));
    std::this_thread::sleep_for(300ms); // written whole
    ASSERT_TRUE(window.keys({"key", "ctrl+q"}));
    const zelvo::test::ChildRun run = window.finish();
    EXPECT_EQ(run.status, 130) << run.err;

    const zelvo::RgbImage framebuffer = zelvo::test::read_png(dir / "end.png");
    const zelvo::test::Mismatch m = zelvo::test::compare_scaled(framebuffer, shown, c.scale);
    EXPECT_EQ(m.count, 0) << m.first;
    EXPECT_EQ(read_file(f12), read_file(dir / "end.png"));
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelTruth, testing::ValuesIn(kPixelCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- an ordinary desktop, full screen, the debugger ----

// The framebuffer's PNG written at the end of the run against what the X screen showed.
void expect_shows_framebuffer(const fs::path &png, const xshot::Capture &shown, int scale) {
    const zelvo::test::Mismatch m =
        zelvo::test::compare_scaled(zelvo::test::read_png(png), shown, scale);
    EXPECT_EQ(m.count, 0) << "at scale " << scale << ": " << m.first;
}

// Whether the side column comes to show the folder panel and a running module, read whole at its
// scale; `side` is what it showed last.
bool side_shows_the_run(const HandheldWindow &window, std::string &side) {
    return eventually([&] {
        side = window.side_text();
        return side.find("Memory Stick (ms0:)") != std::string::npos &&
               side.find("running") != std::string::npos;
    });
}

struct DesktopCase {
    const char *name;
    std::vector<std::string> options;
    std::string note; // the one line on stderr, or empty for none
};

// On a 1280 x 720 display with no window manager, the default opens at scale 2, the side column
// at 2 beside it, as many characters wide as fit (the size read from X, the screen area the
// framebuffer at scale 2, the side column's text at scale 2). A scale that cannot fit is said in
// one line, and the largest that fits taken. Paused, the screen says so over its middle and the
// side column at its foot. Leaving is no error.
TEST(Window, AnOrdinaryDesktopHasRoomForScale2) {
    const DesktopCase cases[] = {
        {"default", {}, ""},
        {"scale 3 asked",
         {"--scale", "3"},
         "handheld: the window opens at scale 2: scale 3 does not fit the desktop's 1280 x 720 "
         "(it needs 1598 x 832 with the side column beside it)\n"},
    };
    const zelvo::Rect expected =
        zelvo::WindowLayout::at(2, 2, zelvo::SidePlace::Beside, 0, 0, zelvo::kSideMinColumns).whole;
    for (const DesktopCase &c : cases) {
        SCOPED_TRACE(c.name);
        const VirtualDisplay display(1280, 720);
        const TempDir dir("zelvo-desktop");
        zelvo::test::make_demo_stick(dir / "ms0");
        std::vector<std::string> args = {"run", kModule.string(), "--ms0",
                                         "ms0", "--screenshot",   "end.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        HandheldWindow window(display, args, dir.path());
        ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
        EXPECT_EQ(window.place().width, expected.w);
        EXPECT_EQ(window.place().height, expected.h);
        EXPECT_EQ(window.layout().scale, 2);
        EXPECT_EQ(window.layout().side_scale, 2);
        ASSERT_TRUE(window.wait_for_still_screen());
        const xshot::Capture shown = window.screen();
        std::string side;
        EXPECT_TRUE(side_shows_the_run(window, side)) << side;

        ASSERT_TRUE(window.keys({"key", "p"}));
        std::string screen;
        EXPECT_TRUE(eventually([&] {
            screen = window.screen_text();
            return screen.find("PAUSED (P resumes)") != std::string::npos;
        })) << screen;
        EXPECT_NE(window.side_text().find("PAUSED (P resumes)"), std::string::npos);
        ASSERT_TRUE(window.keys({"key", "p"}));
        EXPECT_TRUE(eventually([&] {
            screen = window.screen_text();
            return screen.find("PAUSED") == std::string::npos;
        })) << screen;
        ASSERT_TRUE(window.keys({"key", "ctrl+q"}));
        const zelvo::test::ChildRun run = window.finish();
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_EQ(count(run.err, "the window opens at scale"), c.note.empty() ? 0u : 1u) << run.err;
        if (!c.note.empty())
            EXPECT_EQ(count(run.err, c.note), 1u) << run.err;
        EXPECT_EQ(count(run.err, "handheld: left with Ctrl-Q\n"), 1u) << run.err;
        EXPECT_EQ(count(run.err, "error"), 0u) << run.err;
        expect_shows_framebuffer(dir / "end.png", shown, 2);
    }
}

// F11 on a bare X server, where no window manager carries out a full-screen request: the window
// takes the whole display, its screen at the largest scale that fits; F11 again puts it back
// where it was, at its size, the side column whole.
TEST(Window, FullScreenWithoutAWindowManagerAndBack) {
    const VirtualDisplay display(1920, 1080);
    const TempDir dir("zelvo-full-screen");
    zelvo::test::make_demo_stick(dir / "ms0");
    HandheldWindow window(
        display,
        {"run", kModule.string(), "--ms0", "ms0", "--scale", "1", "--screenshot", "end.png"},
        dir.path());
    ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
    ASSERT_TRUE(window.wait_for_still_screen());
    const xshot::WindowPlace before = window.place();

    ASSERT_TRUE(window.keys({"key", "F11"}));
    ASSERT_TRUE(window.wait_for_place([](const xshot::WindowPlace &p) {
        return p.x == 0 && p.y == 0 && p.width == 1920 && p.height == 1080;
    })) << window.place().width
        << " x " << window.place().height;
    EXPECT_EQ(window.layout().scale, 3);
    ASSERT_TRUE(window.wait_for_still_screen());
    const xshot::Capture full = window.screen();

    ASSERT_TRUE(window.keys({"key", "F11"}));
    ASSERT_TRUE(window.wait_for_place([&](const xshot::WindowPlace &p) {
        return p.x == before.x && p.y == before.y && p.width == before.width &&
               p.height == before.height;
    })) << window.place().x
        << ", " << window.place().y << ", " << window.place().width << " x "
        << window.place().height;
    ASSERT_TRUE(window.wait_for_still_screen());
    const xshot::Capture back = window.screen();
    std::string side;
    EXPECT_TRUE(side_shows_the_run(window, side)) << side;

    ASSERT_TRUE(window.keys({"key", "ctrl+q"}));
    const zelvo::test::ChildRun run = window.finish();
    EXPECT_EQ(run.status, 130) << run.err;
    expect_shows_framebuffer(dir / "end.png", full, 3);
    expect_shows_framebuffer(dir / "end.png", back, 1);
}

// The port in "waiting for gdb on 127.0.0.1:PORT", as a person reads it off the status.
int waiting_port(const std::string &text) {
    const std::string waiting = "waiting for gdb on 127.0.0.1:";
    return std::stoi(text.substr(text.find(waiting) + waiting.size()));
}

// The gdb stub's state where the person looks, read back from the window: waiting for a client
// (where to connect included) while the screen is still black, stopped while one holds the
// module, running once it has gone.
TEST(Window, TheStatusShowsTheDebugger) {
    const VirtualDisplay display;
    const TempDir dir("zelvo-window-gdb");
    zelvo::test::make_demo_stick(dir / "ms0");
    HandheldWindow window(
        display, {"run", kModule.string(), "--ms0", "ms0", "--scale", "1", "--gdb", "127.0.0.1:0"},
        dir.path());
    ASSERT_TRUE(window.wait_for_window()) << window.finish().err;
    std::string side;
    const auto status_reads = [&](const std::string &text) {
        return eventually([&] {
            side = window.side_text();
            return side.find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(status_reads("waiting for gdb on 127.0.0.1:")) << side;
    {
        const zelvo::test::TcpClient gdb(waiting_port(side));
        ASSERT_TRUE(status_reads("stopped by gdb")) << side;
        EXPECT_EQ(side.find("waiting for gdb"), std::string::npos) << side;
    }
    ASSERT_TRUE(status_reads("running")) << side;
    ASSERT_TRUE(window.wait_for_still_screen());
    ASSERT_TRUE(window.keys({"key", "Return"}));
    const zelvo::test::ChildRun run = window.finish();
    EXPECT_EQ(run.status, 0) << run.err;
}

// ---- choosing the front-end ----

struct ChoiceCase {
    const char *name;
    std::vector<std::string> environment;
    std::vector<std::string> options;
    int status;
    std::string line; // must be on stderr, once
};

const ChoiceCase kChoiceCases[] = {
    // No display and no terminal: headless, and with nothing to play the run stops, saying why.
    {"NoDisplayNamed",
     {"DISPLAY=", "WAYLAND_DISPLAY="},
     {},
     1,
     "handheld: no window (neither DISPLAY nor WAYLAND_DISPLAY names a display); running "
     "headless\n"},
    {"ADisplayThatDoesNotAnswer",
     {"DISPLAY=:31999", "WAYLAND_DISPLAY="},
     {},
     1,
     "handheld: no window (cannot open display :31999); running headless\n"},
    {"TheWindowAskedForWithoutADisplay",
     {"DISPLAY=", "WAYLAND_DISPLAY="},
     {"--frontend", "window"},
     1,
     "--frontend window: neither DISPLAY nor WAYLAND_DISPLAY names a display"},
    {"TheTerminalAskedForWithoutOne",
     {"DISPLAY=", "WAYLAND_DISPLAY="},
     {"--frontend", "terminal"},
     1,
     "--frontend terminal: standard input and output are not a terminal"},
    {"AScriptIsHeadless", {}, {"--keys", "wait 0.1s; stop"}, 0, "stopped by the script"},
    {"AScriptCannotHaveAWindow",
     {},
     {"--keys", "stop", "--frontend", "window"},
     1,
     "a script runs headless"},
};

void PrintTo(const ChoiceCase &c, std::ostream *os) {
    *os << c.name;
}

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FallsBackWithOneLine) {
    const ChoiceCase &c = GetParam();
    const TempDir dir("zelvo-choice");
    zelvo::test::make_demo_stick(dir / "ms0");
    std::vector<std::string> argv = {kHandheld.string(), "run", kModule.string(), "--ms0",
                                     (dir / "ms0").string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    zelvo::test::ChildOptions options;
    options.environment = c.environment;
    const zelvo::test::ChildRun run = zelvo::test::run_child(argv, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(count(run.err, c.line), 1u) << run.err;
    EXPECT_LE(count(run.err, "no window"), 1u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Choice, testing::ValuesIn(kChoiceCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
