/*
 * HandheldWindow starts the handheld binary as an asynchronous child on a virtual X display, finds
 * its window by title, sends it key events through xdotool and reads its screen area back with X
 * captures. The constructor starts the child, and wait_for_window must find a window before
 * layout, keys, screen or the text readers are used, since each of them dereferences the stored
 * place. The text readers rebuild images on the console's grid from a scaled capture and pass them
 * to TextReader. The free helpers make a demo stick through the binary, decode PNG files and
 * compare a framebuffer with a capture, pixel by pixel.
 */
#include "tests/handheld/window_support.h"

#include "handheld/screen/text_reader.h"
#include "tests/support/tmux_pane.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zelvo::test {

namespace fs = std::filesystem;

HandheldWindow::HandheldWindow(const VirtualDisplay &display, std::vector<std::string> arguments,
                               const fs::path &directory)
    : display_(display) {
    std::vector<std::string> argv = {ZELVO_HANDHELD};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--frontend", "window"});
    ChildOptions options;
    options.limit = std::chrono::seconds(180);
    options.directory = directory;
    // An empty WAYLAND_DISPLAY names no display, so the virtual X server is the only display the
    // child is offered.
    options.environment = {display.environment(), "WAYLAND_DISPLAY="};
    // argv and options are captured by value, so the task keeps its own copies after the
    // constructor's locals are gone.
    run_ = std::async(std::launch::async, [argv, options] { return run_child(argv, options); });
}

HandheldWindow::~HandheldWindow() {
    // ended_ is set only by finish(), so the destructor waits only when the test never collected
    // the child itself.
    if (!ended_ && run_.valid()) {
        // A failed test leaves the window up: close it so the child ends now, not at its limit.
        if (place_)
            keys({"key", "ctrl+q"});
        // Blocks until the child exits; without the Ctrl-Q above, that can take until the
        // 180-second limit.
        run_.wait();
    }
}

bool HandheldWindow::wait_for_window() {
    return eventually([&] {
               // Stops waiting as soon as the child has ended; the has_value check after
               // eventually then reports false unless a window had been found.
               if (run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                   return true;
               place_ = xshot::find_window(display_.name(), kWindowTitle);
               return place_.has_value();
           }) &&
           place_.has_value();
}

bool HandheldWindow::wait_for_place(const std::function<bool(const xshot::WindowPlace &)> &wanted) {
    return eventually([&] {
        if (const std::optional<xshot::WindowPlace> now =
                xshot::find_window(display_.name(), kWindowTitle))
            place_ = now;
        // A lookup that finds nothing keeps the last known place, which must already exist from
        // wait_for_window.
        return wanted(*place_);
    });
}

WindowLayout HandheldWindow::layout() const {
    return WindowLayout::fitting(place_->width, place_->height);
}

bool HandheldWindow::keys(const std::vector<std::string> &arguments) const {
    std::vector<std::string> all = {"windowfocus", std::to_string(place_->id)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return display_.xdotool(all);
}

xshot::Capture HandheldWindow::screen() const {
    const WindowLayout l = layout();
    return xshot::capture_screen(display_.name(), place_->x + l.screen.x, place_->y + l.screen.y,
                                 l.screen.w, l.screen.h);
}

namespace {

// A capture of text on the console's grid at `scale`, read a band of 34 lines at a time: each
// font pixel is a scale x scale square, read at its top-left pixel.
std::string text_of(const xshot::Capture &capture, int scale) {
    std::string text;
    // Each grid cell is scale x scale capture pixels, so a capture 1088 pixels high at scale 2
    // gives 544 grid rows, read in bands of kScreenHeight rows.
    const int height = capture.height / scale, width = capture.width / scale;
    for (int top = 0; top < height; top += kScreenHeight) {
        RgbImage image;
        for (int y = top; y < std::min(height, top + kScreenHeight); ++y)
            for (int x = 0; x < std::min(width, kScreenWidth); ++x) {
                const std::uint32_t p = capture.at(x * scale, y * scale);
                const std::size_t at = (static_cast<std::size_t>(y - top) * image.width + x) * 3;
                image.rgb[at] = static_cast<std::uint8_t>(p >> 16);
                image.rgb[at + 1] = static_cast<std::uint8_t>(p >> 8);
                image.rgb[at + 2] = static_cast<std::uint8_t>(p);
            }
        // Bands are read one by one, and their text is appended in top-to-bottom order.
        text += to_text(TextReader().read(image));
    }
    return text;
}

} // namespace

std::string HandheldWindow::side_text() const {
    const WindowLayout l = layout();
    return text_of(xshot::capture_screen(display_.name(), place_->x + l.side.x,
                                         place_->y + l.side.y, l.side.w, l.side.h),
                   l.side_scale);
}

std::string HandheldWindow::screen_text() const {
    return text_of(screen(), layout().scale);
}

bool HandheldWindow::wait_for_still_screen() const {
    std::optional<xshot::Capture> last;
    return eventually([&] {
        xshot::Capture now = screen();
        // A screen of one colour, such as a black one before the first frame, never counts as
        // settled; still means two captures in a row are identical.
        const bool varied = std::any_of(now.pixels.begin(), now.pixels.end(),
                                        [&](std::uint32_t p) { return p != now.pixels[0]; });
        const bool still = last && last->pixels == now.pixels;
        last = std::move(now);
        return varied && still;
    });
}

ChildRun HandheldWindow::finish() {
    // A future's get() may be called only once; the result kept in ended_ also tells the
    // destructor not to wait.
    ended_ = run_.get();
    return *ended_;
}

void make_demo_stick(const fs::path &ms0) {
    const ChildRun made = run_child({ZELVO_HANDHELD, "demo-ms0", ms0.string()});
    if (made.status != 0)
        throw std::runtime_error("handheld demo-ms0 failed: " + made.err);
}

RgbImage read_png(const fs::path &path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("cannot read " + path.string() + ": " + png.message);
    png.format = PNG_FORMAT_RGB;
    RgbImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // The buffer size depends on the format, so this line must follow setting PNG_FORMAT_RGB,
    // which gives 3 bytes per pixel.
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path.string() + ": " + png.message);
    return image;
}

Mismatch compare_scaled(const RgbImage &image, const xshot::Capture &capture, int scale) {
    Mismatch m;
    // A size mismatch counts as one mismatch and names the capture's size, so a caller checking
    // for a count of 0 fails with a readable reason.
    if (capture.width != image.width * scale || capture.height != image.height * scale) {
        m.count = 1;
        m.first = "the capture is " + std::to_string(capture.width) + " x " +
                  std::to_string(capture.height);
        return m;
    }
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x) {
            // At scale 2, capture pixel (5, 3) is compared with image pixel (2, 1).
            const std::uint32_t want = image.pixel(x / scale, y / scale);
            const std::uint32_t got = capture.at(x, y);
            // The post-increment test is true only for the first mismatch, so every mismatch is
            // counted but only the first is described.
            if (want != got && m.count++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "at (%d, %d): shown %06X, framebuffer %06X", x, y,
                              got, want);
                m.first = text;
            }
        }
    return m;
}

} // namespace zelvo::test
