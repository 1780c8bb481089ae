// The handheld's picture: the framebuffer in graphics memory turned into an 8-bit RGB image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace zelvo {

inline constexpr int kScreenWidth = 480;
inline constexpr int kScreenHeight = 272;

// Rows top first, three bytes (R, G, B) per pixel.
struct RgbImage {
    int width = kScreenWidth;
    int height = kScreenHeight;
    std::vector<std::uint8_t> rgb =
        std::vector<std::uint8_t>(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3);

    // The pixel at (x, y) as 0xRRGGBB; the caller keeps (x, y) inside the image.
    std::uint32_t pixel(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
    }
};

// The display's pixel formats, numbered as the console's modes.
enum class PixelFormat : int {
    Rgb565 = 0,   // red bits 0-4, green 5-10, blue 11-15
    Rgba5551 = 1, // red 0-4, green 5-9, blue 10-14, alpha 15
    Rgba4444 = 2, // red 0-3, green 4-7, blue 8-11, alpha 12-15
    Rgba8888 = 3, // 0xAABBGGRR: bytes R, G, B, A in memory
};

// Where the display reads its picture: `offset` bytes into `memory` (graphics memory), `line_width`
// pixels per line, little-endian pixels of `format` (0-3).
struct FramebufferView {
    std::span<const std::uint8_t> memory;
    std::size_t offset = 0;
    int line_width = 512;
    int format = static_cast<int>(PixelFormat::Rgba8888);
};

// The bytes the display reads of `view`: its 272 lines, fewer where `memory` ends.
std::span<const std::uint8_t> shown_bytes(const FramebufferView &view);

// The visible 480 x 272 pixels. Each channel is widened to 8 bits by repeating its top bits; alpha
// is not shown. Pixels that would lie past the end of `memory` are black, and an empty `memory`
// (the display off: no framebuffer, whatever its width) is all black. Throws
// std::invalid_argument for a format outside 0-3, or a line width below 1 for a framebuffer that
// is shown: the display never accepts those.
RgbImage render(const FramebufferView &view);

// One 16-bit pixel of format 0-2, or a 32-bit one of format 3, as 0xRRGGBB.
std::uint32_t pixel_to_rgb(std::uint32_t pixel, PixelFormat format);

// Writes the image as an 8-bit RGB PNG; throws std::runtime_error naming the file on failure.
void save_png(const RgbImage &image, const std::filesystem::path &path);

} // namespace zelvo
