#include "handheld/frontends/window/side_column.h"

#include "handheld/frontends/word_wrap.h"

#include <algorithm>
#include <string_view>

namespace zelvo {

namespace {

constexpr Colour kText = 0xD8D8D8;
constexpr Colour kTitle = 0xFFD040;
constexpr Colour kHelp = 0x9090A0;
constexpr Colour kRunning = 0x80E080;

// The colour of a folder's state line.
Colour state_colour(FolderState state) {
    constexpr Colour kColours[] = {0x80E080 /* present */, 0xFFD040 /* hidden */,
                                   0xFF8080 /* missing */, 0xFFA040 /* both */,
                                   0xFF4040 /* unreadable */};
    return kColours[static_cast<int>(state)];
}

constexpr std::string_view kHelpLines[] = {
    "arrows D-pad   X cross   O circle", "S square   T triangle   Q L   E R",
    "Enter START   Backspace SELECT",    "P pause   Tab fast   F11 full screen",
    "F12 screenshot   Ctrl-Q quit",
};
constexpr int kHelpCount = static_cast<int>(std::size(kHelpLines));
constexpr std::size_t kMessageLines = 2;

// The run's state: the debugger's hold before a pause, a pause before fast; the gamepads after it
// when they fit on its last line.
std::vector<SideLine> status_lines(const RunState &state) {
    const std::string text = !state.debugger.empty() ? state.debugger
                             : state.paused          ? "PAUSED (P resumes)"
                             : state.fast            ? "FAST (Tab)"
                                                     : "running";
    const Colour colour = text == "running" ? kRunning : kTitle;
    std::vector<SideLine> lines;
    for (std::string &line : wrap_words(text, kSideColumns))
        lines.push_back({std::move(line), colour});
    const std::string pads = "   gamepads: " + std::to_string(state.gamepads);
    if (lines.back().text.size() + pads.size() <= static_cast<std::size_t>(kSideColumns))
        lines.back().text += pads;
    return lines;
}

} // namespace

std::vector<SideLine> side_lines(std::span<const FolderStatus> folders, const RunState &state,
                                 int rows) {
    rows = std::max(rows, kSideRows);
    std::vector<SideLine> lines(static_cast<std::size_t>(rows), SideLine{"", kText});
    // From the bottom: the state, a blank line, the message (room kept for it whether or not one
    // shows, so that nothing above moves when it comes), a blank line.
    const std::vector<SideLine> status = status_lines(state);
    const int row = rows - static_cast<int>(status.size());
    for (std::size_t i = 0; i < status.size(); ++i)
        lines[row + i] = status[i];
    const int message_row = row - 1 - static_cast<int>(kMessageLines);
    for (std::size_t i = 0; i < state.message.size() && i < kMessageLines; ++i)
        lines[message_row + i] = {state.message[i].substr(0, kSideColumns), kTitle};
    const int below_help = message_row - 1;

    // From the top: the terminal's panel, a blank line between folders: each folder's path, then
    // its state.
    int top = 0;
    std::size_t folder = 0;
    for (const std::string &text : panel_lines(folders)) {
        Colour colour = kText;
        if (top == 0) {
            colour = kTitle;
        } else if (text.starts_with("  ") && folder > 0 && folder <= folders.size()) {
            colour = state_colour(folders[folder - 1].state);
        } else if (!text.empty()) {
            if (folder++ > 0)
                ++top;
        }
        if (top < rows)
            lines[top++] = {text, colour};
    }

    // The help under the folders, a row apart and two blank lines under them while that leaves a
    // blank line above the message's room; with every folder in its longest state there is room
    // for less: one blank line under them, then a line under another.
    const int spread = 2 * (kHelpCount - 1);
    const bool roomy = top + 2 + spread < below_help;
    const int help_row = top + (roomy ? 2 : 1);
    const int spacing = help_row + spread < below_help ? 2 : 1;
    for (int i = 0; i < kHelpCount; ++i)
        if (help_row + spacing * i < below_help)
            lines[help_row + spacing * i] = {std::string(kHelpLines[i]), kHelp};
    return lines;
}

} // namespace zelvo
