// The handheld's memory as the host sees it: user RAM and graphics memory in host buffers that the
// CPU maps directly, so services and the screen read guest bytes without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace zelvo {

inline constexpr std::uint32_t kRamBase = 0x08800000;
inline constexpr std::uint32_t kRamSize = 24u << 20;
inline constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
inline constexpr std::uint32_t kVramBase = 0x04000000;
inline constexpr std::uint32_t kVramUncachedBase = 0x44000000;
inline constexpr std::uint32_t kVramSize = 2u << 20;

// A guest access that reaches no memory.
class GuestFault : public std::runtime_error {
  public:
    GuestFault(std::uint32_t address, std::uint32_t size);
    std::uint32_t address() const { return address_; }

  private:
    std::uint32_t address_;
};

// Page-aligned, zero-filled host memory, released when dropped.
class HostBuffer {
  public:
    explicit HostBuffer(std::size_t size);
    ~HostBuffer();
    HostBuffer(const HostBuffer &) = delete;
    HostBuffer &operator=(const HostBuffer &) = delete;

    std::uint8_t *data() { return data_; }
    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t *data_;
    std::size_t size_;
};

class GuestMemory {
  public:
    GuestMemory();

    std::span<std::uint8_t> ram() { return {ram_.data(), ram_.size()}; }
    std::span<std::uint8_t> vram() { return {vram_.data(), vram_.size()}; }
    std::span<const std::uint8_t> vram() const { return {vram_.data(), vram_.size()}; }

    // The host bytes behind [address, address + size), or nullptr when any of them is unmapped.
    // Addresses with bit 31 set (the kernel's view) reach the same memory as without it.
    std::uint8_t *find(std::uint32_t address, std::uint32_t size);
    bool mapped(std::uint32_t address, std::uint32_t size) {
        return find(address, size) != nullptr;
    }

    // The word at `address`, or nullopt when it is unmapped.
    std::optional<std::uint32_t> peek32(std::uint32_t address);
    // These throw GuestFault for unmapped addresses.
    std::uint32_t read32(std::uint32_t address);
    void write32(std::uint32_t address, std::uint32_t value);
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // A zero-terminated string of at most `limit` bytes before its zero; nullopt when it runs into
    // unmapped memory or past the limit.
    std::optional<std::string> read_string(std::uint32_t address, std::size_t limit = 4096);

  private:
    HostBuffer ram_;
    HostBuffer vram_;
};

// The physical address behind a kernel-view address (kseg0/kseg1 drop their top three bits).
constexpr std::uint32_t physical_address(std::uint32_t address) {
    return address >= 0x80000000u && address < 0xC0000000u ? address & 0x1FFFFFFFu : address;
}

} // namespace zelvo
