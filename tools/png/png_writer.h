// Writes 8-bit RGB images as PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zelvo {

// Writes `rgb` (width * height * 3 bytes, rows top first, R G B per pixel) to `path` as an 8-bit
// RGB PNG. Throws std::runtime_error naming the file and the cause on any failure (bad size,
// cannot create the file, libpng error, short write); a partly written regular file is removed.
void write_png(const std::filesystem::path &path, int width, int height,
               std::span<const std::uint8_t> rgb);

} // namespace zelvo

// Callers outside the namespace (the small tools) use the plain name.
using zelvo::write_png;
