// The side column's lines: the folder panel at the top, the key help under it, and at the bottom
// what was last done (a screenshot written) above the run's state, a blank line apart, each
// wrapped to the column's width.
#pragma once

#include "handheld/frontends/folder_panel.h"
#include "handheld/frontends/window/canvas.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace zelvo {

struct SideLine {
    std::string text;
    Colour colour;
    friend bool operator==(const SideLine &, const SideLine &) = default;
};

struct RunState {
    bool paused = false;
    bool fast = false;
    std::size_t gamepads = 0;
    // What the debugger is doing with the run ("waiting for gdb on 127.0.0.1:2345", "stopped by
    // gdb"); empty when there is none or it lets the module run.
    std::string debugger;
    std::vector<std::string> message; // what was last done, if recent: at most two lines
};

inline constexpr Colour kSideBackground = 0x202028;

// `rows` lines (at least kSideRows, as many as the column has room for) of at most `columns`
// characters (at least kSideMinColumns).
std::vector<SideLine> side_lines(std::span<const FolderStatus> folders, const RunState &state,
                                 int rows = kSideRows, int columns = kSideColumns);

} // namespace zelvo
