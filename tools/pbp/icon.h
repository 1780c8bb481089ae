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

// The icon's title for a home screen, on a black `size` x `size` square: the name in three rows
// between the title block's frames, centred at the largest whole scale that fills at most 90 % of
// the square; for a `maskable` icon (one a launcher may cut to a circle), without the frames, at
// the largest that stays within its safe zone, the circle of 40 % of the size about the centre. At
// least scale 1, clipped when even that does not fit.
std::vector<std::uint8_t> draw_square_icon(int size, bool maskable = false);

} // namespace zelvo::pbp
