// Through libpng's simplified interface, which reports a failure in its image record rather than
// by a jump.
#include "tools/png/png_reader.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace zelvo {

namespace {

// Frees what libpng holds when a read is left half done.
class ImageRead {
  public:
    ImageRead() {
        image_.version = PNG_IMAGE_VERSION;
        image_.opaque = nullptr;
    }
    ~ImageRead() { png_image_free(&image_); }
    ImageRead(const ImageRead &) = delete;
    ImageRead &operator=(const ImageRead &) = delete;
    png_image &image() { return image_; }
    std::runtime_error failure() const {
        return std::runtime_error(std::string("not a PNG image: ") + image_.message);
    }

  private:
    png_image image_{};
};

} // namespace

PngImage decode_png(std::span<const std::uint8_t> bytes) {
    ImageRead read;
    png_image &image = read.image();
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw read.failure();
    image.format = PNG_FORMAT_RGB;
    PngImage decoded;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    const png_color black{0, 0, 0};
    if (!png_image_finish_read(&image, &black, decoded.rgb.data(), 0, nullptr))
        throw read.failure();
    return decoded;
}

} // namespace zelvo
