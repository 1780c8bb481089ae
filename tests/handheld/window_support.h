// The real `handheld` binary in a real window on a virtual X server of the test's own: started as
// a child, sent real X key events (xdotool), and what the X screen shows read back (XGetImage),
// as a person (or a screen grabber) would see it.
#pragma once

#include "handheld/frontends/window/layout.h"
#include "handheld/screen/screen.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"
#include "tools/xshot/x_capture.h"

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

// The window's title names the module; every module run here gets " - handheld" after it.
inline constexpr const char *kWindowTitle = "- handheld";

class HandheldWindow {
  public:
    // Runs `handheld ARGUMENTS` (with --frontend window added) in `directory` on `display`.
    HandheldWindow(const VirtualDisplay &display, std::vector<std::string> arguments,
                   const std::filesystem::path &directory);
    ~HandheldWindow();

    // Waits for the window to show; false when it never did (or the child ended first).
    bool wait_for_window();
    const xshot::WindowPlace &place() const { return *place_; }
    // Waits for the window's place on the screen to be what `wanted` says (as X reports it, looked
    // up again); false when it never was.
    bool wait_for_place(const std::function<bool(const xshot::WindowPlace &)> &wanted);
    // The layout the window draws at its present size.
    WindowLayout layout() const;

    // xdotool ARGUMENTS with the window focused first.
    bool keys(const std::vector<std::string> &arguments) const;
    // The screen area as the X screen shows it now.
    xshot::Capture screen() const;
    // The side column read back as text with the console's font, at its scale (34 lines for each
    // 272 of its pixels' height at scale 1).
    std::string side_text() const;
    // The screen area read back as text, at the screen's scale: the module's, and what the window
    // shows over it.
    std::string screen_text() const;
    // Waits until the screen area shows more than one colour and holds still; false if never.
    bool wait_for_still_screen() const;

    // Waits for the child to end.
    ChildRun finish();

  private:
    const VirtualDisplay &display_;
    std::future<ChildRun> run_;
    std::optional<xshot::WindowPlace> place_;
    std::optional<ChildRun> ended_;
};

// A PNG file's pixels (as --screenshot writes them).
RgbImage read_png(const std::filesystem::path &path);

// Pixels of `capture` that are not `image` scaled by `scale`, with the first one described.
struct Mismatch {
    int count = 0;
    std::string first;
};
Mismatch compare_scaled(const RgbImage &image, const xshot::Capture &capture, int scale);

// The demo Memory Stick made by `handheld demo-ms0` in `ms0`; throws when it cannot be.
void make_demo_stick(const std::filesystem::path &ms0);

} // namespace zelvo::test
