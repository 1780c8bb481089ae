#include "handheld/screen/screen.h"

#include "tools/png/png_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

namespace zelvo {

namespace {

// Widens a channel of `bits` bits to 8 by repeating its top bits below it.
constexpr std::uint32_t widen(std::uint32_t value, int bits) {
    std::uint32_t out = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits)
        out |= out >> filled;
    return out & 0xFF;
}

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r << 16 | g << 8 | b;
}

// Per format: pixel size and the channel fields, from bit 0 up.
struct FormatLayout {
    int bytes;
    int red_shift, red_bits;
    int green_shift, green_bits;
    int blue_shift, blue_bits;
};

constexpr FormatLayout kLayouts[] = {
    {2, 0, 5, 5, 6, 11, 5}, // 565
    {2, 0, 5, 5, 5, 10, 5}, // 5551
    {2, 0, 4, 4, 4, 8, 4},  // 4444
    {4, 0, 8, 8, 8, 16, 8}, // 8888
};

constexpr std::uint32_t field(std::uint32_t pixel, int shift, int bits) {
    return (pixel >> shift) & ((1u << bits) - 1);
}

constexpr std::uint32_t convert(std::uint32_t pixel, const FormatLayout &layout) {
    return rgb(widen(field(pixel, layout.red_shift, layout.red_bits), layout.red_bits),
               widen(field(pixel, layout.green_shift, layout.green_bits), layout.green_bits),
               widen(field(pixel, layout.blue_shift, layout.blue_bits), layout.blue_bits));
}

static_assert(convert(0x001F, kLayouts[0]) == 0xFF0000);
static_assert(convert(0x07E0, kLayouts[0]) == 0x00FF00);
static_assert(convert(0x0008, kLayouts[2]) == 0x880000);

const FormatLayout &layout_of(int format) {
    if (format < 0 || format > 3)
        throw std::invalid_argument("pixel format " + std::to_string(format) +
                                    " is not one of the display's formats 0-3");
    return kLayouts[format];
}

// The 16-bit formats' every pixel value, converted once: a frame is then one look-up per pixel,
// cheap enough for a window at 60 frames a second. Each table is filled when its format is first
// drawn: left to the compiler as a constant, the three would cost seconds of every build and
// 768 KiB of the program.
using Table16 = std::array<std::uint32_t, 65536>;

template <int Format> const Table16 &table() {
    static const std::unique_ptr<const Table16> filled = [] {
        auto t = std::make_unique<Table16>();
        for (std::uint32_t p = 0; p < t->size(); ++p)
            (*t)[p] = convert(p, kLayouts[Format]);
        return t;
    }();
    return *filled;
}

constexpr const Table16 &(*kTables[])() = {table<0>, table<1>, table<2>};

const Table16 &table_of(int format) {
    return kTables[static_cast<std::size_t>(format)]();
}

void put(std::uint8_t *out, std::uint32_t colour) {
    out[0] = static_cast<std::uint8_t>(colour >> 16);
    out[1] = static_cast<std::uint8_t>(colour >> 8);
    out[2] = static_cast<std::uint8_t>(colour);
}

} // namespace

std::uint32_t pixel_to_rgb(std::uint32_t pixel, PixelFormat format) {
    return convert(pixel, layout_of(static_cast<int>(format)));
}

std::span<const std::uint8_t> shown_bytes(const FramebufferView &view) {
    const std::size_t pixel_bytes = view.format == static_cast<int>(PixelFormat::Rgba8888) ? 4 : 2;
    const std::size_t wanted =
        static_cast<std::size_t>(std::max(view.line_width, 0)) * kScreenHeight * pixel_bytes;
    const std::size_t begin = std::min(view.offset, view.memory.size());
    return view.memory.subspan(begin, std::min(wanted, view.memory.size() - begin));
}

RgbImage render(const FramebufferView &view) {
    const FormatLayout &layout = layout_of(view.format);
    RgbImage image;
    // The display turned off (a null framebuffer, which takes any width): black.
    if (view.memory.empty())
        return image;
    if (view.line_width < 1)
        throw std::invalid_argument("framebuffer line width " + std::to_string(view.line_width) +
                                    " is not a positive number of pixels");
    const std::size_t bytes = static_cast<std::size_t>(layout.bytes);
    // The bytes from the framebuffer's origin to the end of memory; none when it starts past it.
    const std::span<const std::uint8_t> frame = view.offset <= view.memory.size()
                                                    ? view.memory.subspan(view.offset)
                                                    : std::span<const std::uint8_t>{};
    const Table16 *table = bytes == 2 ? &table_of(view.format) : nullptr;
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t *out = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
        const std::size_t row =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(view.line_width) * bytes;
        // The row's whole pixels that lie in memory; the rest stay black.
        const std::size_t in_memory = row < frame.size() ? (frame.size() - row) / bytes : 0;
        const int shown =
            static_cast<int>(std::min(in_memory, static_cast<std::size_t>(image.width)));
        const std::uint8_t *in = frame.data() + (row < frame.size() ? row : 0);
        if (table != nullptr) {
            for (int x = 0; x < shown; ++x, in += 2, out += 3)
                put(out, (*table)[static_cast<std::uint32_t>(in[0]) | in[1] << 8]);
        } else {
            // 8888: the bytes are R, G, B, A in memory; alpha is not shown.
            for (int x = 0; x < shown; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
    }
    return image;
}

void save_png(const RgbImage &image, const std::filesystem::path &path) {
    write_png(path, image.width, image.height, image.rgb);
}

} // namespace zelvo
