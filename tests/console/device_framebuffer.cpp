/*
 * Reserves the device framebuffer's fixed address in the test process, so code writing there hits
 * ordinary memory that tests can fill, copy and read back. The constructor maps the range, with
 * one inaccessible page on each side, at exactly that address and then opens only the middle for
 * reading and writing. The destructor unmaps it all, and instance() builds the single object on
 * first use.
 */
#include "tests/console/device_framebuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace console_test {

DeviceFramebuffer &DeviceFramebuffer::instance() {
    static DeviceFramebuffer framebuffer;
    return framebuffer;
}

DeviceFramebuffer::DeviceFramebuffer() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    static_assert(framebuffer_bytes % 4096 == 0);
    // The guard pages stay PROT_NONE, so an access just past either end faults instead of passing
    // silently.
    mapping_size_ = framebuffer_bytes + 2 * page;
    void *wanted = reinterpret_cast<void *>(uncached_framebuffer - page);
    mapping_ = mmap(wanted, mapping_size_, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that ignores MAP_FIXED_NOREPLACE may map elsewhere, which is undone and treated as
    // failure.
    if (mapping_ == MAP_FAILED || mapping_ != wanted) {
        const std::string reason = mapping_ == MAP_FAILED ? std::strerror(errno) : "moved";
        if (mapping_ != MAP_FAILED)
            munmap(mapping_, mapping_size_);
        throw std::runtime_error("cannot map the framebuffer at 0x44000000: " + reason);
    }
    data_ = static_cast<std::uint8_t *>(mapping_) + page;
    if (mprotect(data_, framebuffer_bytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping_, mapping_size_);
        throw std::runtime_error(std::string("cannot open the framebuffer for writing: ") +
                                 std::strerror(errno));
    }
}

DeviceFramebuffer::~DeviceFramebuffer() {
    munmap(mapping_, mapping_size_);
}

void DeviceFramebuffer::fill(std::uint8_t value) const {
    std::memset(data_, value, framebuffer_bytes);
}

std::vector<std::uint8_t> DeviceFramebuffer::snapshot() const {
    return {data_, data_ + framebuffer_bytes};
}

std::uint32_t DeviceFramebuffer::pixel(int mode, int x, int y, std::size_t origin_offset) const {
    const std::size_t size = static_cast<std::size_t>(pixel_size(mode));
    // The offset is row-major: x=3, y=2 with 2-byte pixels gives origin_offset + (3 +
    // 2*line_pixels)*2.
    const std::size_t at =
        origin_offset + (static_cast<std::size_t>(x) + std::size_t{line_pixels} * y) * size;
    // This is checked before copying so a bad coordinate or origin cannot read past the data.
    if (at + size > framebuffer_bytes)
        throw std::out_of_range("pixel outside the framebuffer");
    std::uint32_t value = 0;
    std::memcpy(&value, data_ + at, size); // little-endian host, as the device
    return value;
}

} // namespace console_test
