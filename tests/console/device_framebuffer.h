// The framebuffer at the device's own address: the uncached view of graphics memory, 0x44000000,
// mapped in the test process with an inaccessible page on each side so that any write past the
// 512 x 272 x 32-bit area faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace console_test {

inline constexpr std::uintptr_t uncached_framebuffer = 0x44000000;
inline constexpr int line_pixels = 512;
inline constexpr int screen_lines = 272;
inline constexpr std::size_t framebuffer_bytes = std::size_t{line_pixels} * screen_lines * 4;

// Bytes per pixel of a console mode: 2 for modes 0-2, 4 for mode 3.
constexpr int pixel_size(int mode) {
    return mode == 3 ? 4 : 2;
}

class DeviceFramebuffer {
  public:
    // Maps on first use; throws std::runtime_error when the address cannot be had.
    static DeviceFramebuffer &instance();

    DeviceFramebuffer(const DeviceFramebuffer &) = delete;
    DeviceFramebuffer &operator=(const DeviceFramebuffer &) = delete;
    ~DeviceFramebuffer();

    [[nodiscard]] std::span<std::uint8_t> bytes() const { return {data_, framebuffer_bytes}; }
    void fill(std::uint8_t value) const;
    [[nodiscard]] std::vector<std::uint8_t> snapshot() const;

    // Pixel (x, y) of a framebuffer in `mode` whose origin is `origin_offset` bytes in.
    [[nodiscard]] std::uint32_t pixel(int mode, int x, int y, std::size_t origin_offset = 0) const;

  private:
    DeviceFramebuffer();
    std::uint8_t *data_ = nullptr;
    void *mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
};

} // namespace console_test
