#include "handheld/cpu/guest_memory.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace zelvo {

namespace {
std::string fault_text(std::uint32_t address, std::uint32_t size) {
    char text[80];
    std::snprintf(text, sizeof text, "%u-byte access to unmapped address 0x%08X", size, address);
    return text;
}
} // namespace

GuestFault::GuestFault(std::uint32_t address, std::uint32_t size)
    : std::runtime_error(fault_text(address, size)), address_(address) {}

HostBuffer::HostBuffer(std::size_t size) : size_(size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<std::uint8_t *>(p);
}

HostBuffer::~HostBuffer() {
    munmap(data_, size_);
}

GuestMemory::GuestMemory() : ram_(kRamSize), vram_(kVramSize) {}

std::uint8_t *GuestMemory::find(std::uint32_t address, std::uint32_t size) {
    const std::uint64_t start = physical_address(address);
    const std::uint64_t end = start + size;
    if (start >= kRamBase && end <= kRamEnd)
        return ram_.data() + (start - kRamBase);
    for (std::uint64_t base : {std::uint64_t{kVramBase}, std::uint64_t{kVramUncachedBase}})
        if (start >= base && end <= base + kVramSize)
            return vram_.data() + (start - base);
    return nullptr;
}

std::optional<std::uint32_t> GuestMemory::peek32(std::uint32_t address) {
    const std::uint8_t *p = find(address, 4);
    if (p == nullptr)
        return std::nullopt;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t GuestMemory::read32(std::uint32_t address) {
    const std::optional<std::uint32_t> word = peek32(address);
    if (!word)
        throw GuestFault(address, 4);
    return *word;
}

void GuestMemory::write32(std::uint32_t address, std::uint32_t value) {
    std::uint8_t *p = find(address, 4);
    if (p == nullptr)
        throw GuestFault(address, 4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void GuestMemory::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    std::uint8_t *p = find(address, static_cast<std::uint32_t>(bytes.size()));
    if (p == nullptr)
        throw GuestFault(address, static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
}

std::optional<std::string> GuestMemory::read_string(std::uint32_t address, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i <= limit; ++i) {
        const std::uint8_t *p = find(address + static_cast<std::uint32_t>(i), 1);
        if (p == nullptr)
            return std::nullopt;
        if (*p == 0)
            return text;
        text.push_back(static_cast<char>(*p));
    }
    return std::nullopt;
}

} // namespace zelvo
