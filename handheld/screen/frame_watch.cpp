#include "handheld/screen/frame_watch.h"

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

bool FrameWatch::changed(const FramebufferView &view, bool written) {
    const std::span<const std::uint8_t> shown = shown_bytes(view);
    if (looked_ && shown.data() == shown_ && view.line_width == line_width_ &&
        view.format == format_ && shown.size() == bytes_.size() &&
        (!written || same_bytes(shown.data(), bytes_.data(), shown.size())))
        return false;
    looked_ = true;
    shown_ = shown.data();
    line_width_ = view.line_width;
    format_ = view.format;
    bytes_.assign(shown.begin(), shown.end());
    return true;
}

} // namespace zelvo
