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

// The keys, as many to a line as the column holds, three spaces apart; L and R kept together.
constexpr std::string_view kHelpItems[] = {
    "arrows D-pad",    "X cross",        "O circle",         "S square", "T triangle",
    "Q L   E R",       "Enter START",    "Backspace SELECT", "P pause",  "Tab fast",
    "F11 full screen", "F12 screenshot", "Ctrl-Q quit",
};
constexpr std::string_view kHelpGap = "   ";
constexpr std::size_t kMessageLines = 2;

std::vector<std::string> help_lines(std::size_t columns) {
    std::vector<std::string> lines;
    for (const std::string_view item : kHelpItems) {
        if (!lines.empty() && lines.back().size() + kHelpGap.size() + item.size() <= columns)
            lines.back().append(kHelpGap).append(item);
        else
            lines.emplace_back(item.substr(0, columns));
    }
    return lines;
}

// A panel line in lines of `columns`: a folder's state, indented, goes on indented.
std::vector<std::string> panel_pieces(const std::string &line, std::size_t columns) {
    if (line.size() <= columns)
        return {line};
    const std::size_t indent = line.find_first_not_of(' ');
    std::vector<std::string> pieces = wrap_words(line.substr(indent), columns - indent);
    for (std::string &piece : pieces)
        piece.insert(0, indent, ' ');
    return pieces;
}

// The run's state: the debugger's hold before a pause, a pause before fast; the gamepads after it
// when they fit on its last line.
std::vector<SideLine> status_lines(const RunState &state, std::size_t columns) {
    const std::string text = !state.debugger.empty() ? state.debugger
                             : state.paused          ? "PAUSED (P resumes)"
                             : state.fast            ? "FAST (Tab)"
                                                     : "running";
    const Colour colour = text == "running" ? kRunning : kTitle;
    std::vector<SideLine> lines;
    for (std::string &line : wrap_words(text, columns))
        lines.push_back({std::move(line), colour});
    const std::string pads = "   gamepads: " + std::to_string(state.gamepads);
    if (lines.back().text.size() + pads.size() <= columns)
        lines.back().text += pads;
    return lines;
}

} // namespace

std::vector<SideLine> side_lines(std::span<const FolderStatus> folders, const RunState &state,
                                 int rows, int columns) {
    rows = std::max(rows, kSideRows);
    const auto width = static_cast<std::size_t>(std::max(columns, kSideMinColumns));
    std::vector<SideLine> lines(static_cast<std::size_t>(rows), SideLine{"", kText});
    // From the bottom: the state, a blank line, the message (room kept for it whether or not one
    // shows, so that nothing above moves when it comes), a blank line.
    const std::vector<SideLine> status = status_lines(state, width);
    const int row = rows - static_cast<int>(status.size());
    for (std::size_t i = 0; i < status.size(); ++i)
        lines[row + i] = status[i];
    const int message_row = row - 1 - static_cast<int>(kMessageLines);
    for (std::size_t i = 0; i < state.message.size() && i < kMessageLines; ++i)
        lines[message_row + i] = {state.message[i].substr(0, width), kTitle};
    const int below_help = message_row - 1;

    // From the top: the terminal's panel, a blank line between folders: each folder's path, then
    // its state.
    int top = 0;
    std::size_t folder = 0;
    for (const std::string &line : panel_lines(folders)) {
        Colour colour = kText;
        if (top == 0) {
            colour = kTitle;
        } else if (line.starts_with("  ") && folder > 0 && folder <= folders.size()) {
            colour = state_colour(folders[folder - 1].state);
        } else if (!line.empty()) {
            if (folder++ > 0)
                ++top;
        }
        for (std::string &piece : panel_pieces(line, width))
            if (top < rows)
                lines[top++] = {std::move(piece), colour};
    }

    // The help under the folders, a row apart and two blank lines under them while that leaves a
    // blank line above the message's room; with every folder in its longest state there is room
    // for less: one blank line under them, then a line under another.
    const std::vector<std::string> help = help_lines(width);
    const int spread = 2 * (static_cast<int>(help.size()) - 1);
    const bool roomy = top + 2 + spread < below_help;
    const int help_row = top + (roomy ? 2 : 1);
    const int spacing = help_row + spread < below_help ? 2 : 1;
    for (std::size_t i = 0; i < help.size(); ++i)
        if (help_row + spacing * static_cast<int>(i) < below_help)
            lines[help_row + spacing * static_cast<int>(i)] = {help[i], kHelp};
    return lines;
}

} // namespace zelvo
