/*
 * Breaks text greedily at single spaces into lines no wider than `width`.
 */
#include "handheld/frontends/word_wrap.h"

namespace zelvo {

std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // Runs of spaces give empty words, which are skipped, so no line starts or ends with a
        // space.
        if (word.empty())
            continue;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty())
            line += ' ';
        // With width 4, "abcdef" is kept as "abcd"; the rest of a cut word is dropped, not carried
        // on.
        line += word.substr(0, width);
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

} // namespace zelvo
