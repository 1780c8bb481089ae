#include "handheld/frontends/web/web_session.h"

#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/script.h"
#include "handheld/launch_options.h"

#include <iostream>
#include <sstream>

namespace zelvo {

namespace {

RunOptions page_options(const WebRunOptions &options) {
    RunOptions run;
    run.ms0 = options.ms0;
    run.realtime = true; // a person at the controls: paced, no time limit
    run.runaway_limit = options.runaway_limit;
    run.arguments = options.arguments;
    return run;
}

// RGB as the canvas takes it: RGBA, opaque.
void to_rgba(const std::vector<std::uint8_t> &rgb, std::vector<std::uint8_t> &rgba) {
    rgba.resize(rgb.size() / 3 * 4);
    for (std::size_t from = 0, to = 0; from < rgb.size(); from += 3, to += 4) {
        rgba[to] = rgb[from];
        rgba[to + 1] = rgb[from + 1];
        rgba[to + 2] = rgb[from + 2];
        rgba[to + 3] = 0xFF;
    }
}

} // namespace

WebSession::WebSession(const std::filesystem::path &file, const WebRunOptions &options)
    : program_(read_program(file)),
      machine_(program_.module, launch_options(program_, page_options(options)), std::cout) {
    for (const std::string &line : machine_.unbound_imports())
        notes_.push_back("import not bound: " + line);
    driver_.controller().observe_samples(&recorder_);
    driver_.take_picture(machine_); // black until the module draws
    machine_.start(&driver_);
}

std::optional<RunEnd> WebSession::turn() {
    if (!end_)
        end_ = machine_.resume();
    return end_;
}

double WebSession::idle_ms() const {
    const auto wait = machine_.resume_at() - std::chrono::steady_clock::now();
    return std::max(0.0, std::chrono::duration<double, std::milli>(wait).count());
}

const std::vector<std::uint8_t> *WebSession::frame() {
    if (end_ && !last_frame_taken_) {
        driver_.take_picture(machine_);
        last_frame_taken_ = true;
    }
    std::optional<RgbImage> image = driver_.take_frame();
    if (!image || (image->rgb == rgb_ && !rgba_.empty()))
        return nullptr;
    rgb_ = std::move(image->rgb);
    to_rgba(rgb_, rgba_);
    return &rgba_;
}

std::string WebSession::recording() {
    // Taken during the run, the session stops where it stands, as when a person leaves.
    if (!end_)
        return recorder_.script(machine_.system().now, kExitOk, false);
    return recorder_.script(machine_.system().now,
                            end_->cause == EndCause::Outside ? std::optional(end_->status)
                                                             : std::nullopt,
                            end_->cause == EndCause::InputRanOut);
}

const std::vector<std::uint8_t> &WebSession::screen_rgba() {
    to_rgba(machine_.screen().rgb, screen_rgba_);
    return screen_rgba_;
}

std::string panel_text(const std::filesystem::path &stick) {
    std::string text;
    for (const std::string &line : panel_lines(survey_folders(stick)))
        text += line + "\n";
    return text;
}

std::string tree_text(const std::filesystem::path &stick) {
    std::ostringstream out;
    list_tree(out, stick);
    return out.str();
}

} // namespace zelvo
