// Guest memory as the snapshots keep it, in pages: each snapshot holds a version of the pages
// written since the snapshot before it whose bytes changed. A page's bytes at a snapshot are its
// latest version at or before that snapshot, or zeros where there is none. A page that goes back to
// bytes it had lately shares them with its version then: a screen drawn again and again (the menu,
// a message) costs its pages once.
#pragma once

#include "handheld/cpu/guest_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zelvo {

class PageHistory {
  public:
    using Bytes = std::array<std::uint8_t, kPageSize>;

    PageHistory() : pages_(GuestMemory::kArenaPages) {}
    ~PageHistory() { clear(); }
    PageHistory(const PageHistory &) = delete;
    PageHistory &operator=(const PageHistory &) = delete;

    // The bytes of arena page `page` as of snapshot `seq`; nullptr for zeros.
    const Bytes *at(std::uint32_t page, std::uint64_t seq) const;
    // Keeps, as snapshot `seq` (later than every snapshot kept), the pages among `pages` whose
    // bytes in `memory` differ from their latest version: which, in order.
    std::vector<std::uint32_t> keep(std::uint64_t seq, std::span<const std::uint32_t> pages,
                                    const GuestMemory &memory);
    // Snapshot `seq`, holding `pages`, is dropped for the one after it, `next`, holding
    // `next_pages`: where `next` holds no version of a page, seq's becomes next's (the page was not
    // written between them), and `next_pages` gets it; the others are freed.
    void merge(std::uint64_t seq, std::span<const std::uint32_t> pages, std::uint64_t next,
               std::vector<std::uint32_t> &next_pages);
    // Snapshot `seq`, holding `pages`, is dropped with nothing after it.
    void drop(std::uint64_t seq, std::span<const std::uint32_t> pages);
    void clear();
    // Host memory the versions take.
    std::size_t bytes() const {
        return kept_ * (sizeof(Kept) + 16) + versions_ * sizeof(Version); // 16: the allocator's
    }

  private:
    // Bytes kept once for every version of the page that has them.
    struct Kept {
        Bytes bytes;
        std::size_t users;
    };
    // How many of a page's latest versions a new one is compared with.
    static constexpr std::size_t kLately = 8;
    struct Version {
        std::uint64_t seq;
        Kept *kept;
    };
    // The version of `page` that snapshot `seq` holds.
    std::vector<Version>::iterator held(std::uint32_t page, std::uint64_t seq);
    Kept *keep_bytes(const std::vector<Version> &versions, const std::uint8_t *bytes);
    void release(Kept *kept);

    std::vector<std::vector<Version>> pages_; // by arena page, the oldest first
    std::size_t versions_ = 0;
    std::size_t kept_ = 0;
};

// The guest address of an arena page (its plain view), and its bytes now.
std::uint32_t page_address(std::uint32_t page);
const std::uint8_t *page_bytes(const GuestMemory &memory, std::uint32_t page);

} // namespace zelvo
