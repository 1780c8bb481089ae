// The handheld's memory as user code sees it: user RAM and graphics memory in one host block (the
// arena), reached through page tables that the CPU reads on every access.
//
// Two tables, one for reads and one for writes, have an entry for every 4 KiB page of the 32-bit
// address space: what added to a guest address gives its host address, or 0 when the access must
// go the slow way. A page goes the slow way when it is not mapped, when someone must see the
// access first (writes to pages holding decoded code, whose code must be dropped; accesses to
// watched pages, for a debugger's watchpoints; stores being counted), and until its first access:
// the slow way fills the entry in for the next, as a TLB is filled, so that only the tables' pages
// for memory in use are ever touched. Every other access is one table load, one test and the host
// access itself.
//
// The views: RAM at 0x08800000, graphics memory at 0x04000000 and again uncached at 0x44000000,
// and the kernel's cached (kseg0) and uncached (kseg1) windows onto RAM and graphics memory, all
// reaching the same host bytes. Traps are kept per arena page, so every view of a page traps
// alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr std::uint32_t kRamBase = 0x08800000;
inline constexpr std::uint32_t kRamSize = 24u << 20;
inline constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
inline constexpr std::uint32_t kVramBase = 0x04000000;
inline constexpr std::uint32_t kVramUncachedBase = 0x44000000;
inline constexpr std::uint32_t kVramSize = 2u << 20;

inline constexpr std::uint32_t kPageBits = 12;
inline constexpr std::uint32_t kPageSize = 1u << kPageBits;
inline constexpr std::uint32_t kPageMask = kPageSize - 1;

// The physical address behind a kernel-view address (kseg0/kseg1 drop their top three bits).
constexpr std::uint32_t physical_address(std::uint32_t address) {
    return address >= 0x80000000u && address < 0xC0000000u ? address & 0x1FFFFFFFu : address;
}

// A guest access that reaches no memory.
class GuestFault : public std::runtime_error {
  public:
    GuestFault(std::uint32_t address, std::uint32_t size);
    std::uint32_t address() const { return address_; }

  private:
    std::uint32_t address_;
};

// Zero-filled host memory, released when dropped. The system gives it lazily: memory never
// touched costs nothing. `huge_tail` bytes at its end may be backed by huge pages, one page fault
// for all of them instead of one per 4 KiB (where the system offers them: Linux).
class HostBuffer {
  public:
    explicit HostBuffer(std::size_t size, std::size_t huge_tail = 0);
    HostBuffer(const HostBuffer &) = delete;
    HostBuffer &operator=(const HostBuffer &) = delete;
    ~HostBuffer();

    std::uint8_t *data() { return data_; }
    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_;
    void *mapping_ = nullptr; // where the system's mapping begins, when it is one
    std::size_t mapped_ = 0;
};

// Told of writes into pages that trap writes, from outside the CPU (the services, the loader, a
// debugger): `offset` is in the arena.
class WriteObserver {
  public:
    virtual ~WriteObserver() = default;
    virtual void written(std::uint32_t offset, std::uint32_t size) = 0;
};

class GuestMemory {
  public:
    // Why an arena page goes the slow way (set_traps).
    static constexpr std::uint32_t kTrapReads = 1;
    static constexpr std::uint32_t kTrapWrites = 2;
    static constexpr std::uint32_t kArenaRam = 0;
    static constexpr std::uint32_t kArenaVram = kRamSize;
    static constexpr std::uint32_t kArenaSize = kRamSize + kVramSize;
    static constexpr std::uint32_t kArenaPages = kArenaSize >> kPageBits;
    static constexpr std::size_t kTableEntries = std::size_t{1} << (32 - kPageBits);

    GuestMemory();
    GuestMemory(const GuestMemory &) = delete;
    GuestMemory &operator=(const GuestMemory &) = delete;

    std::span<std::uint8_t> ram() { return {arena_.data() + kArenaRam, kRamSize}; }
    std::span<const std::uint8_t> ram() const { return {arena_.data() + kArenaRam, kRamSize}; }
    std::span<std::uint8_t> vram() { return {arena_.data() + kArenaVram, kVramSize}; }
    std::span<const std::uint8_t> vram() const { return {arena_.data() + kArenaVram, kVramSize}; }

    // The host bytes behind [address, address + size) for reading, or nullptr when any of them is
    // unmapped or the range crosses from one mapping into another.
    const std::uint8_t *find(std::uint32_t address, std::uint32_t size) const;
    bool mapped(std::uint32_t address, std::uint32_t size) const {
        return find(address, size) != nullptr;
    }
    // The arena offset of `address`, or nullopt when it is unmapped.
    std::optional<std::uint32_t> arena_offset(std::uint32_t address) const;

    // The word at `address`, or nullopt when it is unmapped.
    std::optional<std::uint32_t> peek32(std::uint32_t address) const;
    // These throw GuestFault for unmapped addresses. Writes tell the observer when they reach a
    // page that traps writes.
    std::uint32_t read32(std::uint32_t address) const;
    void write32(std::uint32_t address, std::uint32_t value);
    void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // A zero-terminated string of at most `limit` bytes before its zero; nullopt when it runs into
    // unmapped memory or past the limit.
    std::optional<std::string> read_string(std::uint32_t address, std::size_t limit = 4096) const;

    // ---- for the CPU ----
    // The fast way: the read table, and right after it the write table (one base for both).
    const std::uintptr_t *fast_tables() const { return fast_; }
    // The slow way's last step: fills in the fast entry of `address`'s page for reads or writes;
    // false when that access must keep going the slow way (no memory, or traps).
    bool fill(std::uint32_t address, bool write);
    std::uint8_t *arena() { return arena_.data(); }
    // Sets which accesses (kTrapReads, kTrapWrites) go the slow way on every view of the arena
    // page `page`.
    void set_traps(std::uint32_t page, std::uint32_t traps);
    std::uint32_t traps(std::uint32_t page) const { return traps_[page]; }
    void set_observer(WriteObserver *observer) { observer_ = observer; }

    // ---- for a front-end ----
    // Whether any of the arena pages [first, end) was written (by the code or through write())
    // since the last call that asked about it; forgets it. The code's next write to such a page
    // takes the slow way once, which notes it again: how a front-end knows that the framebuffer
    // cannot have changed without reading it.
    bool take_written(std::uint32_t first, std::uint32_t end);

    // ---- for snapshots ----
    // Adds the arena pages written since the last call to `pages`, and forgets them: marks of
    // their own, apart from the front-end's.
    void take_written_pages(std::vector<std::uint32_t> &pages);

  private:
    // Calls `visit` with each view's address of the arena page `page`.
    template <class Visit> void for_each_view(std::uint32_t page, Visit visit) const;
    // Which view an address is in: plain, the kernel's cached and uncached windows, graphics
    // memory's uncached alias.
    static unsigned view_index(std::uint32_t address);
    static constexpr std::uint8_t filled_bit(unsigned view, bool write) {
        return static_cast<std::uint8_t>(1u << (view + (write ? 4 : 0)));
    }

    // What added to an address in the page at `view` reaches the arena at `offset`.
    std::uintptr_t addend(std::uint32_t view, std::uint32_t offset) const;
    // Forgets `mark` of the written page `page`: the code's next write there goes the slow way,
    // which marks it again.
    void forget_written(std::uint32_t page, std::uint8_t mark);
    // `page` was written: every mark.
    void mark_written(std::uint32_t page);

    // Who asked whether a page was written: each forgets on its own.
    static constexpr std::uint8_t kFrontEndMark = 1;
    static constexpr std::uint8_t kSnapshotMark = 2;
    static constexpr std::uint8_t kAllMarks = kFrontEndMark | kSnapshotMark;

    HostBuffer arena_;
    HostBuffer fast_bytes_; // 2 x 2^20 entries
    std::uintptr_t *fast_;
    std::unique_ptr<std::uint8_t[]> traps_;      // per arena page
    std::unique_ptr<std::uint8_t[]> filled_;     // per arena page: its fast entries filled in
    std::unique_ptr<std::uint8_t[]> written_;    // per arena page: marks written and not taken
    std::vector<std::uint32_t> snapshot_marked_; // the pages with kSnapshotMark
    WriteObserver *observer_ = nullptr;
};

} // namespace zelvo
