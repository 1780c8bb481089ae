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

} // namespace zelvo::pbp
