#include "handheld/cpu/guest_memory.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__EMSCRIPTEN__)
#include <unistd.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

#if defined(__linux__)
HostBuffer::HostBuffer(std::size_t size, std::size_t huge_tail) : size_(size) {
    // Room to place the tail on a huge page's boundary.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    mapped_ = size + (huge_tail ? kHuge : 0);
    mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED)
        throw std::bad_alloc();
    auto *base = static_cast<std::uint8_t *>(mapping_);
    if (huge_tail) {
        const auto tail = reinterpret_cast<std::uintptr_t>(base) + size - huge_tail;
        base += (kHuge - tail % kHuge) % kHuge;
        // A hint: where the system has no huge pages to give, small ones serve the same.
        madvise(base + size - huge_tail, huge_tail, MADV_HUGEPAGE);
    }
    data_ = base;
}

HostBuffer::~HostBuffer() {
    munmap(mapping_, mapped_);
}
#elif defined(__EMSCRIPTEN__)
// The page makes one machine in each worker. WebAssembly memory above the heap's break is zero,
// and the allocator never lowers the break: taken from there, the buffer is touched only where the
// guest writes, instead of all of it (34 MB) by calloc first, most of a page's start. It is not
// given back; the worker ends with its run.
HostBuffer::HostBuffer(std::size_t size, std::size_t) : size_(size) {
    constexpr std::size_t kAlign = 64;
    void *top = sbrk(static_cast<std::intptr_t>(size + kAlign));
    if (top == reinterpret_cast<void *>(-1))
        throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(top);
    data_ = reinterpret_cast<std::uint8_t *>((at + kAlign - 1) / kAlign * kAlign);
}

HostBuffer::~HostBuffer() = default;
#else
HostBuffer::HostBuffer(std::size_t size, std::size_t) : size_(size) {
    data_ = static_cast<std::uint8_t *>(std::calloc(size, 1));
    if (data_ == nullptr)
        throw std::bad_alloc();
}

HostBuffer::~HostBuffer() {
    std::free(data_);
}
#endif

GuestMemory::GuestMemory()
    : arena_(kArenaSize, kVramSize), fast_bytes_(2 * kTableEntries * sizeof(std::uintptr_t)),
      fast_(reinterpret_cast<std::uintptr_t *>(fast_bytes_.data())),
      traps_(std::make_unique<std::uint8_t[]>(kArenaPages)),
      filled_(std::make_unique<std::uint8_t[]>(kArenaPages)),
      written_(std::make_unique<std::uint8_t[]>(kArenaPages)) {}

std::uintptr_t GuestMemory::addend(std::uint32_t view, std::uint32_t offset) const {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(arena_.data()) + offset - view;
    if (a == 0) // never on a real host: the arena would lie at the guest's own address
        throw std::logic_error("the arena's place cannot be told from no mapping");
    return a;
}

std::optional<std::uint32_t> GuestMemory::arena_offset(std::uint32_t address) const {
    const std::uint32_t p = physical_address(address);
    if (p >= kRamBase && p < kRamEnd)
        return kArenaRam + (p - kRamBase);
    if (p >= kVramBase && p < kVramBase + kVramSize)
        return kArenaVram + (p - kVramBase);
    // The uncached view of graphics memory has no kernel window.
    if (address >= kVramUncachedBase && address < kVramUncachedBase + kVramSize)
        return kArenaVram + (address - kVramUncachedBase);
    return std::nullopt;
}

bool GuestMemory::fill(std::uint32_t address, bool write) {
    const std::optional<std::uint32_t> offset = arena_offset(address);
    if (!offset)
        return false;
    if (write) // the slow way's store is done: it may be the first since the marks were taken
        mark_written(*offset >> kPageBits);
    const std::uint32_t traps = traps_[*offset >> kPageBits];
    if (traps & (write ? kTrapWrites : kTrapReads))
        return false;
    const std::uint32_t view = address & ~kPageMask;
    fast_[(write ? kTableEntries : 0) + (view >> kPageBits)] = addend(view, *offset & ~kPageMask);
    filled_[*offset >> kPageBits] |= filled_bit(view_index(address), write);
    return true;
}

unsigned GuestMemory::view_index(std::uint32_t address) {
    if (address >= kKernelUncached)
        return 2;
    if (address >= kKernelCached)
        return 1;
    return address >= kVramUncachedBase ? 3 : 0;
}

template <class Visit> void GuestMemory::for_each_view(std::uint32_t page, Visit visit) const {
    // In the order of view_index.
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
    // The slow way for every view now; the first access that need not take it fills its entry in
    // again. Only entries filled are cleared: the others lie on table pages never touched, which
    // are better left so.
    const std::uint8_t filled = filled_[page];
    filled_[page] = 0;
    for_each_view(page, [&](std::uint32_t view) {
        const unsigned i = view_index(view);
        if (filled & filled_bit(i, false))
            fast_[view >> kPageBits] = 0;
        if (filled & filled_bit(i, true))
            fast_[kTableEntries + (view >> kPageBits)] = 0;
    });
}

void GuestMemory::forget_written(std::uint32_t page, std::uint8_t mark) {
    written_[page] &= static_cast<std::uint8_t>(~mark);
    // The code's next write to the page takes the slow way, which marks it.
    const std::uint8_t filled = filled_[page];
    for_each_view(page, [&](std::uint32_t view) {
        if (filled & filled_bit(view_index(view), true))
            fast_[kTableEntries + (view >> kPageBits)] = 0;
    });
    filled_[page] = filled & 0x0F;
}

bool GuestMemory::take_written(std::uint32_t first, std::uint32_t end) {
    bool any = false;
    for (std::uint32_t page = first; page < end && page < kArenaPages; ++page)
        if (written_[page] & kFrontEndMark) {
            any = true;
            forget_written(page, kFrontEndMark);
        }
    return any;
}

void GuestMemory::mark_written(std::uint32_t page) {
    if (!(written_[page] & kSnapshotMark))
        snapshot_marked_.push_back(page);
    written_[page] = kAllMarks;
}

void GuestMemory::take_written_pages(std::vector<std::uint32_t> &pages) {
    for (const std::uint32_t page : snapshot_marked_) {
        pages.push_back(page);
        forget_written(page, kSnapshotMark);
    }
    snapshot_marked_.clear();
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
    for (std::uint32_t page = offset >> kPageBits; page <= (offset + size - 1) >> kPageBits; ++page)
        mark_written(page);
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
