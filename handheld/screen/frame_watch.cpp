#include "handheld/screen/frame_watch.h"

#include <algorithm>
#include <cstring>

namespace zelvo {

namespace {

// Eight bytes at a time: the C library's memcmp goes a byte at a time in WebAssembly.
bool same_bytes(const std::uint8_t *a, const std::uint8_t *b, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y)
            return false;
    }
    return std::memcmp(a + at, b + at, size - at) == 0;
}

} // namespace

bool FrameWatch::changed(const FramebufferView &view) {
    const std::size_t pixel_bytes = view.format == static_cast<int>(PixelFormat::Rgba8888) ? 4 : 2;
    const std::size_t wanted =
        static_cast<std::size_t>(std::max(view.line_width, 0)) * kScreenHeight * pixel_bytes;
    const std::size_t begin = std::min(view.offset, view.memory.size());
    const std::size_t size = std::min(wanted, view.memory.size() - begin);
    const std::uint8_t *shown = view.memory.data() + begin;
    if (looked_ && shown == shown_ && view.line_width == line_width_ &&
        view.format == format_ && size == bytes_.size() && same_bytes(shown, bytes_.data(), size))
        return false;
    looked_ = true;
    shown_ = shown;
    line_width_ = view.line_width;
    format_ = view.format;
    bytes_.assign(shown, shown + size);
    return true;
}

} // namespace zelvo
