// The window's drawing without a window: the layout at each scale and size, the screen scaled by
// an integer factor pixel for pixel and clipped, the side column's text in the console's font.
#include "handheld/frontends/window/driver.h"
#include "handheld/frontends/window/canvas.h"
#include "handheld/frontends/window/layout.h"
#include "handheld/screen/text_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelvo::kLayoutHeight;
using zelvo::kLayoutWidth;
using zelvo::Rect;
using zelvo::WindowLayout;

TEST(WindowLayout, TheLargestIntegerScaleThatFitsCentred) {
    const struct {
        int width, height;
        int scale;
        Rect screen;
    } cases[] = {
        {kLayoutWidth, kLayoutHeight, 1, {8, 8, 480, 272}},
        {kLayoutWidth * 2, kLayoutHeight * 2, 2, {16, 16, 960, 544}},
        {kLayoutWidth * 2 - 1,
         kLayoutHeight * 3,
         1,
         {(kLayoutWidth - 1) / 2 + 8, kLayoutHeight + 8, 480, 272}},
        {1920,
         1080,
         2,
         {(1920 - 2 * kLayoutWidth) / 2 + 16, (1080 - 2 * kLayoutHeight) / 2 + 16, 960, 544}},
        {3840,
         2160,
         5,
         {(3840 - 5 * kLayoutWidth) / 2 + 40, (2160 - 5 * kLayoutHeight) / 2 + 40, 2400, 1360}},
        {100, 100, 1, {8, 8, 480, 272}}, // too small even for 1: 1, from the top left
    };
    for (const auto &c : cases) {
        const WindowLayout l = WindowLayout::fitting(c.width, c.height);
        EXPECT_EQ(l.scale, c.scale) << c.width << " x " << c.height;
        EXPECT_EQ(l.screen, c.screen) << c.width << " x " << c.height;
        EXPECT_EQ(l.side.x, l.screen.x + l.screen.w + zelvo::kWindowMargin * l.scale);
        EXPECT_EQ(l.side.h, l.screen.h);
    }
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

TEST(SideColumn, FoldersHelpAndStatusInPlace) {
    std::vector<zelvo::FolderStatus> folders;
    for (const zelvo::WatchedFolder &f : zelvo::kWatchedFolders)
        folders.push_back(
            {f, zelvo::FolderState::Both, std::string(f.usual), std::string(f.hidden)});
    zelvo::RunState state;
    state.paused = true;
    state.gamepads = 2;
    state.message = {"screenshot written:", "zelvorandikast-20260101-120000.png"};
    const std::vector<zelvo::SideLine> lines = zelvo::side_lines(folders, state);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(zelvo::kSideRows));
    std::string all;
    for (const zelvo::SideLine &l : lines) {
        EXPECT_LE(l.text.size(), static_cast<std::size_t>(zelvo::kSideColumns)) << l.text;
        all += l.text + "\n";
    }
    // Every folder in its longest state, the help, the message and the status all fit.
    for (const char *shown : {"VIDEO", "also as VD", "also as PSP/Hombrew Oculto", "F12 screenshot",
                              "zelvorandikast-20260101-120000.png", "PAUSED", "gamepads: 2"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << " in\n" << all;
    EXPECT_EQ(lines.back().text.find("PAUSED"), 0u);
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
