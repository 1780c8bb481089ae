#include "handheld/cpu/guest_memory.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zelvo {

static_assert(std::endian::native == std::endian::little,
              "guest memory is little-endian and read with host loads");

namespace {

std::string fault_text(std::uint32_t address, std::uint32_t size) {
    char text[80];
    std::snprintf(text, sizeof text, "%u-byte access to unmapped address 0x%08X", size, address);
    return text;
}

constexpr std::uint32_t kKernelCached = 0x80000000u;
constexpr std::uint32_t kKernelUncached = 0xA0000000u;

} // namespace

GuestFault::GuestFault(std::uint32_t address, std::uint32_t size)
    : std::runtime_error(fault_text(address, size)), address_(address) {}

HostBuffer::HostBuffer(std::size_t size)
    : data_(static_cast<std::uint8_t *>(std::calloc(size, 1))), size_(size) {
    if (!data_)
        throw std::bad_alloc();
}

void HostBuffer::Free::operator()(void *p) const {
    std::free(p);
}

GuestMemory::GuestMemory()
    : arena_(kArenaSize), map_bytes_(kTableEntries * sizeof(std::uint32_t)),
      fast_bytes_(2 * kTableEntries * sizeof(std::uintptr_t)),
      map_(reinterpret_cast<std::uint32_t *>(map_bytes_.data())),
      fast_(reinterpret_cast<std::uintptr_t *>(fast_bytes_.data())),
      traps_(std::make_unique<std::uint8_t[]>(kArenaPages)) {
    for (std::uint32_t view : {0u, kKernelCached, kKernelUncached}) {
        map(kRamBase | view, kRamSize, kArenaRam);
        map(kVramBase | view, kVramSize, kArenaVram);
    }
    map(kVramUncachedBase, kVramSize, kArenaVram);
}

std::uintptr_t GuestMemory::addend(std::uint32_t view, std::uint32_t offset) const {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(arena_.data()) + offset - view;
    if (a == 0) // never on a real host: the arena would lie at the guest's own address
        throw std::logic_error("the arena's place cannot be told from no mapping");
    return a;
}

void GuestMemory::map(std::uint32_t base, std::uint32_t size, std::uint32_t arena_offset) {
    for (std::uint32_t page = 0; page < size >> kPageBits; ++page) {
        const std::uint32_t view = base + (page << kPageBits);
        const std::uint32_t offset = arena_offset + (page << kPageBits);
        map_[view >> kPageBits] = offset ^ kUnmapped;
        fast_[view >> kPageBits] = addend(view, offset);
        fast_[kTableEntries + (view >> kPageBits)] = addend(view, offset);
    }
}

template <class Visit> void GuestMemory::for_each_view(std::uint32_t page, Visit visit) const {
    const std::uint32_t offset = page << kPageBits;
    if (offset < kArenaVram) {
        for (std::uint32_t view : {0u, kKernelCached, kKernelUncached})
            visit((kRamBase + offset) | view);
    } else {
        const std::uint32_t in_vram = offset - kArenaVram;
        for (std::uint32_t view : {0u, kKernelCached, kKernelUncached})
            visit((kVramBase + in_vram) | view);
        visit(kVramUncachedBase + in_vram);
    }
}

void GuestMemory::set_traps(std::uint32_t page, std::uint32_t traps) {
    traps_[page] = static_cast<std::uint8_t>(traps);
    const std::uint32_t offset = page << kPageBits;
    for_each_view(page, [&](std::uint32_t view) {
        fast_[view >> kPageBits] = traps & kTrapReads ? 0 : addend(view, offset);
        fast_[kTableEntries + (view >> kPageBits)] = traps & kTrapWrites ? 0 : addend(view, offset);
    });
}

std::optional<std::uint32_t> GuestMemory::arena_offset(std::uint32_t address) const {
    const std::uint32_t page = map_[address >> kPageBits] ^ kUnmapped;
    if (page >= kArenaSize)
        return std::nullopt;
    return page | (address & kPageMask);
}

const std::uint8_t *GuestMemory::find(std::uint32_t address, std::uint32_t size) const {
    if (size == 0)
        size = 1;
    const std::uint64_t last = std::uint64_t{address} + size - 1;
    if (last > 0xFFFFFFFFu)
        return nullptr;
    const std::optional<std::uint32_t> first_offset = arena_offset(address);
    const std::optional<std::uint32_t> last_offset = arena_offset(static_cast<std::uint32_t>(last));
    // Both ends mapped, and the bytes between them one run of the arena within one mapping.
    if (!first_offset || !last_offset || *last_offset - *first_offset != size - 1 ||
        (*first_offset < kArenaVram) != (*last_offset < kArenaVram))
        return nullptr;
    return arena_.data() + *first_offset;
}

std::optional<std::uint32_t> GuestMemory::peek32(std::uint32_t address) const {
    const std::uint8_t *p = find(address, 4);
    if (p == nullptr)
        return std::nullopt;
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

std::uint32_t GuestMemory::read32(std::uint32_t address) const {
    const std::optional<std::uint32_t> word = peek32(address);
    if (!word)
        throw GuestFault(address, 4);
    return *word;
}

void GuestMemory::write32(std::uint32_t address, std::uint32_t value) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    write(address, bytes);
}

void GuestMemory::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t *p = find(address, size);
    if (p == nullptr)
        throw GuestFault(address, size);
    const auto offset = static_cast<std::uint32_t>(p - arena_.data());
    std::memcpy(arena_.data() + offset, bytes.data(), bytes.size());
    if (observer_ == nullptr)
        return;
    for (std::uint32_t page = offset >> kPageBits; page <= (offset + size - 1) >> kPageBits; ++page)
        if (traps_[page] & kTrapWrites) {
            observer_->written(offset, size);
            return;
        }
}

std::optional<std::string> GuestMemory::read_string(std::uint32_t address,
                                                    std::size_t limit) const {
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
