// Text broken into lines at spaces, for the front-ends' views and side columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// Greedy word wrap: as many words on each line as fit `width` characters, one space apart; a
// word longer than a line is cut.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

} // namespace zelvo
