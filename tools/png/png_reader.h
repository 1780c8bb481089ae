// Reads PNG images through libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelvo {

struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes, rows top first
};

// Decodes a whole PNG of any colour type and depth to 8-bit RGB (over black where it has an
// alpha channel). Throws std::runtime_error with libpng's reason when `bytes` is not one.
PngImage decode_png(std::span<const std::uint8_t> bytes);

} // namespace zelvo
