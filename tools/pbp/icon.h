// ICON0.PNG, the picture the launcher shows beside the title: a title block drawn with the
// console's font, white on black.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelvo::pbp {

inline constexpr int icon_width = 144;
inline constexpr int icon_height = 80;

// Draws `rows` of text with the font `msx` as the console does (cells 7 pixels apart, rows 8,
// every glyph an opaque 8 x 8 block that a later one overlaps), the block centred on a black
// `width` x `height` image. Returns RGB bytes, rows top first; anything outside is clipped.
std::vector<std::uint8_t> draw_text_block(std::span<const std::string_view> rows, int width,
                                          int height);

// The icon: `title` between two rows of '#' as long as it, as the menu's title block, centred on
// 144 x 80 pixels; as much of the title as fits a row (20 characters), each character beyond
// ASCII shown as '?'. By default the menu's own title block.
std::vector<std::uint8_t> draw_icon(std::string_view title = "Zelvorandikast v1.0");

// The icon on a black `size` x `size` square, at the largest whole scale that fits (at least 1,
// clipped when even that does not), centred: the page's icons for a home screen.
std::vector<std::uint8_t> draw_square_icon(int size,
                                           std::string_view title = "Zelvorandikast v1.0");

} // namespace zelvo::pbp
