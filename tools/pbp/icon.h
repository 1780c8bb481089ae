// ICON0.PNG, the picture the launcher shows beside the title: the menu's title block drawn with
// the console's font, white on black.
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

// The icon: the menu's three title rows, centred on 144 x 80 pixels.
std::vector<std::uint8_t> draw_icon();

// The icon on a black `size` x `size` square, at the largest whole scale that fits (at least 1,
// clipped when even that does not), centred: the page's icons for a home screen.
std::vector<std::uint8_t> draw_square_icon(int size);

} // namespace zelvo::pbp
