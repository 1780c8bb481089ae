// The window's drawing without a window: the layout at each scale and size, the screen scaled by
// an integer factor pixel for pixel and clipped, the side column's lines and their text in the
// console's font.
#include "handheld/frontends/window/canvas.h"
#include "handheld/frontends/window/driver.h"
#include "handheld/frontends/window/layout.h"
#include "handheld/frontends/window/side_column.h"
#include "handheld/screen/text_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelvo::Rect;
using zelvo::SidePlace;
using zelvo::WindowLayout;

// The screen as large as the window allows, then the side column as large as it leaves room for,
// beside the screen before below it, narrower in characters before smaller; an ordinary desktop
// (1280 x 720) has both at scale 2.
TEST(WindowLayout, TheLargestScreenThenTheLargestSideColumn) {
    const struct {
        int width, height, largest;
        int scale, side_scale, side_columns;
        SidePlace place;
        Rect screen, side;
    } cases[] = {
        {757, 288, 64, 1, 1, 36, SidePlace::Beside, {8, 8, 480, 272}, {496, 8, 253, 272}},
        {1280, 720, 64, 2, 2, 19, SidePlace::Beside, {18, 88, 960, 544}, {994, 88, 268, 544}},
        // Scale 2 with the narrowest side column at scale 1 is 1118 wide.
        {1117, 560, 64, 1, 1, 36, SidePlace::Beside, {188, 144, 480, 272}, {676, 144, 253, 272}},
        {1118, 560, 64, 2, 1, 19, SidePlace::Beside, {8, 8, 960, 544}, {976, 8, 134, 544}},
        {1920, 1080, 64, 3, 3, 19, SidePlace::Beside, {27, 132, 1440, 816}, {1491, 132, 402, 816}},
        {1920, 1080, 2, 2, 2, 36, SidePlace::Beside, {219, 268, 960, 544}, {1195, 268, 506, 544}},
        {1024, 1280, 64, 2, 2, 36, SidePlace::Below, {32, 88, 960, 544}, {32, 648, 506, 544}},
        {100, 100, 64, 1, 1, 36, SidePlace::Beside, {8, 8, 480, 272}, {496, 8, 253, 272}}, // too
                                                                                           // small
    };
    for (const auto &c : cases) {
        const WindowLayout l = WindowLayout::fitting(c.width, c.height, c.largest);
        const std::string where = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(l.scale, c.scale) << where;
        EXPECT_EQ(l.side_scale, c.side_scale) << where;
        EXPECT_EQ(l.side_columns, c.side_columns) << where;
        EXPECT_EQ(l.place, c.place) << where;
        EXPECT_EQ(l.screen, c.screen) << where;
        EXPECT_EQ(l.side, c.side) << where;
        if (c.width >= zelvo::kLayoutWidth && c.height >= zelvo::kLayoutHeight) {
            EXPECT_LE(l.whole.w, c.width) << where;
            EXPECT_LE(l.whole.h, c.height) << where;
        }
    }
}

// The window opens at the scale asked for when the desktop has room, else at the largest that
// fits, with a note that says which and why.
TEST(WindowLayout, TheFirstScaleIsTheOneAskedForIfItFits) {
    const zelvo::FirstLayout fits = zelvo::first_layout(2, 1280, 720);
    EXPECT_EQ(fits.layout.scale, 2);
    EXPECT_EQ(fits.layout.side_scale, 2);
    EXPECT_EQ(fits.layout.whole, (Rect{2, 72, 1276, 576}));
    EXPECT_EQ(fits.note, "");
    const zelvo::FirstLayout less = zelvo::first_layout(3, 1280, 720);
    EXPECT_EQ(less.layout.scale, 2);
    EXPECT_EQ(less.note, "the window opens at scale 2: scale 3 does not fit the desktop's 1280 x "
                         "720 (it needs 1598 x 832 with the side column beside it)");
    EXPECT_EQ(zelvo::first_layout(2, 1024, 600).layout.scale, 1);
}

zelvo::RgbImage test_picture() {
    zelvo::RgbImage image;
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 1440);
    return image;
}

// The canvas in a buffer with a guard band of a known colour around it.
struct Surface {
    Surface(int w, int h, zelvo::ChannelShifts shifts = {})
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, kGuard),
          canvas(pixels.data(), w * 4, w, h, shifts) {}
    static constexpr std::uint32_t kGuard = 0x5A5A5A5A;
    int width, height;
    std::vector<std::uint32_t> pixels;
    zelvo::PixelCanvas canvas;
};

TEST(PixelCanvas, EachScreenPixelBecomesASquareOfItsColour) {
    const zelvo::RgbImage image = test_picture();
    for (const int scale : {1, 2, 3}) {
        Surface s(480 * scale + 10, 272 * scale + 6);
        s.canvas.blit_scaled(image, 5, 3, scale);
        int wrong = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const bool inside = x >= 5 && y >= 3 && x < 5 + 480 * scale && y < 3 + 272 * scale;
                const std::uint32_t got = s.pixels[static_cast<std::size_t>(y) * s.width + x];
                const std::uint32_t want =
                    inside ? image.pixel((x - 5) / scale, (y - 3) / scale) : Surface::kGuard;
                wrong += got != want;
            }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
}

TEST(PixelCanvas, ClippedAtEveryEdgeAndInTheSurfacesChannelOrder) {
    const zelvo::RgbImage image = test_picture();
    // A surface smaller than the picture, which starts above and left of it: red and blue swapped.
    Surface s(300, 200, {0, 8, 16});
    s.canvas.blit_scaled(image, -41, -17, 2);
    for (const auto &[x, y] : {std::pair{0, 0}, {299, 199}, {150, 77}}) {
        const std::uint32_t p = image.pixel((x + 41) / 2, (y + 17) / 2);
        EXPECT_EQ(s.canvas.at(x, y), p);
        EXPECT_EQ(s.pixels[static_cast<std::size_t>(y) * 300 + x] & 0xFF, p >> 16) << "red low";
    }
    // Entirely off the surface: nothing drawn.
    Surface off(50, 50);
    off.canvas.blit_scaled(image, 60, 0, 1);
    off.canvas.fill({-10, -10, 5, 5}, 0xFFFFFF);
    EXPECT_TRUE(std::all_of(off.pixels.begin(), off.pixels.end(),
                            [](std::uint32_t p) { return p == Surface::kGuard; }));
}

TEST(PixelCanvas, TextInTheConsolesFontReadsBack) {
    // Drawn at scale 1 on the console's grid, the text reader finds it again.
    std::vector<std::uint8_t> rgb(480 * 272 * 3);
    Surface s(480, 272);
    s.canvas.fill({0, 0, 480, 272}, 0x202028);
    s.canvas.text("PSP/PHOTO  hidden as PSP/Secreto", 0, 8, 1, 0xFFD040, 0x202028);
    zelvo::RgbImage image;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            const std::uint32_t p = s.canvas.at(x, y);
            const std::size_t at = (static_cast<std::size_t>(y) * 480 + x) * 3;
            image.rgb[at] = static_cast<std::uint8_t>(p >> 16);
            image.rgb[at + 1] = static_cast<std::uint8_t>(p >> 8);
            image.rgb[at + 2] = static_cast<std::uint8_t>(p);
        }
    const std::string text = zelvo::to_text(zelvo::TextReader().read(image));
    EXPECT_EQ(text.substr(69, 32), "PSP/PHOTO  hidden as PSP/Secreto");
}

std::string joined(const std::vector<zelvo::SideLine> &lines, int columns = zelvo::kSideColumns) {
    std::string all;
    for (const zelvo::SideLine &l : lines) {
        EXPECT_LE(l.text.size(), static_cast<std::size_t>(columns)) << l.text;
        all += l.text + "\n";
    }
    return all;
}

// At its narrowest (scale 2 on a 1280 x 720 desktop), the column still says everything: a state
// too long for a line goes on indented, the keys go fewer to a line.
TEST(SideColumn, AtItsNarrowestEveryLineFitsAndNothingIsLost) {
    std::vector<zelvo::FolderStatus> folders;
    for (const zelvo::WatchedFolder &f : zelvo::kWatchedFolders)
        folders.push_back({f, zelvo::FolderState::Present, std::string(f.usual), "", ""});
    folders[0] = {zelvo::kWatchedFolders[0], zelvo::FolderState::Hidden, "",
                  std::string(zelvo::kWatchedFolders[0].hidden), ""};
    zelvo::RunState state;
    state.paused = true;
    const std::vector<zelvo::SideLine> lines =
        zelvo::side_lines(folders, state, zelvo::kSideRows, zelvo::kSideMinColumns);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(zelvo::kSideRows));
    const std::string all = joined(lines, zelvo::kSideMinColumns);
    for (const char *shown :
         {"Memory Stick (ms0:)\n", "PSP/PHOTO\n  hidden as\n  PSP/Secreto\n", "VIDEO\n  present\n",
          "arrows D-pad\n", "Backspace SELECT", "F12 screenshot", "Ctrl-Q quit", "PAUSED"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << " in\n" << all;
    EXPECT_EQ(lines.back().text, "PAUSED (P resumes)");
}

TEST(SideColumn, FoldersHelpAndStatusInPlace) {
    std::vector<zelvo::FolderStatus> folders;
    for (const zelvo::WatchedFolder &f : zelvo::kWatchedFolders)
        folders.push_back(
            {f, zelvo::FolderState::Both, std::string(f.usual), std::string(f.hidden), ""});
    zelvo::RunState state;
    state.paused = true;
    state.gamepads = 2;
    state.message = {"screenshot written:", "zelvorandikast-20260101-120000.png"};
    const std::vector<zelvo::SideLine> lines = zelvo::side_lines(folders, state);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(zelvo::kSideRows));
    const std::string all = joined(lines);
    // Every folder in its longest state, the help, the message and the status all fit.
    for (const char *shown : {"VIDEO", "also as VD", "also as PSP/Hombrew Oculto", "F12 screenshot",
                              "zelvorandikast-20260101-120000.png", "PAUSED", "gamepads: 2"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << " in\n" << all;
    // The message above the status, a blank line between.
    EXPECT_EQ(lines.back().text.find("PAUSED"), 0u);
    EXPECT_EQ(lines[lines.size() - 2].text, "");
    EXPECT_EQ(lines[lines.size() - 3].text, "zelvorandikast-20260101-120000.png");
}

// The debugger's state is the status, before a pause; long, it takes two lines; a taller column
// keeps the status at its foot.
TEST(SideColumn, TheDebuggersStateIsTheStatus) {
    const std::vector<zelvo::FolderStatus> folders = zelvo::survey_folders("/nonexistent");
    zelvo::RunState state;
    state.paused = true;
    state.debugger = "stopped by gdb";
    std::vector<zelvo::SideLine> lines = zelvo::side_lines(folders, state, 68);
    ASSERT_EQ(lines.size(), 68u);
    EXPECT_EQ(lines.back().text, "stopped by gdb   gamepads: 0");

    state.debugger = "waiting for gdb on [2001:db8:1234:5678::9]:65535";
    lines = zelvo::side_lines(folders, state);
    EXPECT_EQ(lines[lines.size() - 2].text, "waiting for gdb on");
    EXPECT_EQ(lines.back().text, "[2001:db8:1234:5678::9]:65535");
    EXPECT_NE(joined(lines).find("F12 screenshot"), std::string::npos);
}

TEST(Screenshot, NamedByTheLocalTime) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 2;
    t.tm_min = 54;
    t.tm_sec = 48;
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    EXPECT_EQ(zelvo::screenshot_name(when), "zelvorandikast-20261213-025448.png");
}

} // namespace
