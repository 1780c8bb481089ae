// One run on the page: the module file (or package) the page was given, loaded as the command
// line loads it, on the machine with the browser's Memory Stick, driven in turns from the
// worker's event loop; what the page shows of it (frames, the folder panel, the tree) and what it
// takes away (a screenshot, the session as a script).
#pragma once

#include "handheld/frontends/web/web_driver.h"
#include "handheld/input/recorder.h"
#include "handheld/loader/program.h"
#include "handheld/machine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

struct WebRunOptions {
    std::filesystem::path ms0;
    std::chrono::milliseconds runaway_limit{10'000};
    std::vector<std::string> arguments; // after the module's path in the argument block
};

// The folder panel's lines for the Memory Stick at `root`, as the terminal and the window show
// them.
std::string panel_text(const std::filesystem::path &root);

class WebSession {
  public:
    // Starts `program` (parse_program); throws LoadError or std::runtime_error as the command
    // does.
    WebSession(Program program, const WebRunOptions &options);

    // The load report's lines ("import not bound: ..."), as the command writes them.
    const std::vector<std::string> &notes() const { return notes_; }

    // One turn of the run (Machine::resume); the end once it is over.
    std::optional<RunEnd> turn();
    // Wall-clock milliseconds until the next turn is wanted.
    double idle_ms();
    // Whether the last idle_ms() was lengthened for a still picture.
    bool still_wait() const { return still_wait_; }
    // Whether the last turn ended at its bound rather than to wait (Machine::turn_cut).
    bool turn_cut() const { return machine_.turn_cut(); }

    // The picture as RGBA for the canvas when it changed since the last one given, else
    // nothing; after the end, the screen as it was left.
    const std::vector<std::uint8_t> *frame();

    // The module's own name, from its module record.
    const std::string &module_name() const { return program_.module.record.name; }

    WebDriver &driver() { return driver_; }
    Machine &machine() { return machine_; }

    // The folder panel of the run's Memory Stick (panel_text).
    std::string panel();
    // The Memory Stick's tree (tree_listing).
    std::string tree();
    // The session so far as a script that `handheld run ... --script` replays to this moment.
    std::string recording();
    // The screen as it is now, as RGBA: the pixels --screenshot writes.
    const std::vector<std::uint8_t> &screen_rgba();

  private:
    Program program_;
    std::vector<std::string> notes_;
    Machine machine_;
    WebDriver driver_;
    SessionRecorder recorder_;
    std::optional<RunEnd> end_;
    bool last_frame_taken_ = false;
    bool still_wait_ = false;
    std::vector<std::uint8_t> rgba_; // the picture last given
    std::vector<std::uint8_t> screen_rgba_;
};

} // namespace zelvo
