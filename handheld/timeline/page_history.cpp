/*
 * Keeps guest memory per snapshot, page by page. Each arena page has a vector of Versions sorted
 * by snapshot seq. Each Version points at reference-counted Kept bytes, which recent versions of
 * the same page may share. keep appends versions for a new snapshot and at looks one up. merge and
 * drop remove a snapshot's versions, and release frees Kept bytes once their last user is gone.
 * versions_ and kept_ count both for bytes().
 */
#include "handheld/timeline/page_history.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace zelvo {

std::uint32_t page_address(std::uint32_t page) {
    // Arena offsets below kArenaVram are RAM; the rest are VRAM, counted from kVramBase. A page
    // whose offset equals kArenaVram maps to kVramBase itself.
    const std::uint32_t offset = page << kPageBits;
    return offset < GuestMemory::kArenaVram ? kRamBase + offset
                                            : kVramBase + (offset - GuestMemory::kArenaVram);
}

const std::uint8_t *page_bytes(const GuestMemory &memory, std::uint32_t page) {
    const std::uint32_t offset = page << kPageBits;
    return offset < GuestMemory::kArenaVram
               ? memory.ram().data() + offset
               : memory.vram().data() + (offset - GuestMemory::kArenaVram);
}

const PageHistory::Bytes *PageHistory::at(std::uint32_t page, std::uint64_t seq) const {
    const std::vector<Version> &versions = pages_[page];
    // upper_bound finds the first version later than seq. The one before it is the latest at or
    // before seq, and having none means zeros.
    const auto after =
        std::upper_bound(versions.begin(), versions.end(), seq,
                         [](std::uint64_t s, const Version &v) { return s < v.seq; });
    return after == versions.begin() ? nullptr : &std::prev(after)->kept->bytes;
}

std::vector<std::uint32_t> PageHistory::keep(std::uint64_t seq,
                                             std::span<const std::uint32_t> pages,
                                             const GuestMemory &memory) {
    // A page with no versions counts as zeros, so a page written only with zeros gets no version.
    static const Bytes kZeros{};
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t page : pages) {
        std::vector<Version> &versions = pages_[page];
        // Versions are appended in increasing seq, which keeps the binary searches in at and held
        // valid.
        if (!versions.empty() && versions.back().seq >= seq)
            throw std::logic_error("a snapshot's pages kept before an earlier one's");
        const std::uint8_t *now = page_bytes(memory, page);
        const Bytes &latest = versions.empty() ? kZeros : versions.back().kept->bytes;
        if (std::memcmp(now, latest.data(), kPageSize) == 0)
            continue; // written over with the same bytes
        // keep_bytes may hand back bytes already held by a recent version of this page rather than
        // a new copy.
        versions.push_back({seq, keep_bytes(versions, now)});
        ++versions_;
        kept.push_back(page);
    }
    return kept;
}

PageHistory::Kept *PageHistory::keep_bytes(const std::vector<Version> &versions,
                                           const std::uint8_t *bytes) {
    // Bytes that differ mostly differ early: a look at each costs little.
    for (std::size_t i = versions.size(); i > 0 && versions.size() - i < kLately; --i)
        if (Kept *kept = versions[i - 1].kept;
            std::memcmp(kept->bytes.data(), bytes, kPageSize) == 0) {
            // A shared Kept counts one more user, and release frees it only when the count reaches
            // zero.
            ++kept->users;
            return kept;
        }
    Kept *kept = new Kept;
    std::memcpy(kept->bytes.data(), bytes, kPageSize);
    kept->users = 1;
    ++kept_;
    return kept;
}

void PageHistory::release(Kept *kept) {
    if (--kept->users > 0)
        return;
    delete kept;
    --kept_;
}

std::vector<PageHistory::Version>::iterator PageHistory::held(std::uint32_t page,
                                                              std::uint64_t seq) {
    std::vector<Version> &versions = pages_[page];
    const auto found =
        std::lower_bound(versions.begin(), versions.end(), seq,
                         [](const Version &v, std::uint64_t s) { return v.seq < s; });
    // Throws when snapshot seq holds no version of this page.
    if (found == versions.end() || found->seq != seq)
        throw std::logic_error("a snapshot's page kept nowhere");
    return found;
}

void PageHistory::merge(std::uint64_t seq, std::span<const std::uint32_t> pages, std::uint64_t next,
                        std::vector<std::uint32_t> &next_pages) {
    std::vector<std::uint32_t> taken;
    for (const std::uint32_t page : pages) {
        const auto version = held(page, seq);
        // next_pages must be sorted ascending, as keep returns it and the merge below keeps it.
        // When next has its own version, seq's can no longer be the latest for any snapshot left,
        // so it is freed.
        if (std::binary_search(next_pages.begin(), next_pages.end(), page)) {
            release(version->kept);
            pages_[page].erase(version);
            --versions_;
        } else {
            version->seq = next; // still in order: nothing lies between the two
            taken.push_back(page);
        }
    }
    std::vector<std::uint32_t> merged;
    merged.reserve(next_pages.size() + taken.size());
    // Both lists are sorted and never share a page (taken holds only pages absent from
    // next_pages), so the result is sorted without duplicates.
    std::merge(next_pages.begin(), next_pages.end(), taken.begin(), taken.end(),
               std::back_inserter(merged));
    next_pages = std::move(merged);
}

void PageHistory::drop(std::uint64_t seq, std::span<const std::uint32_t> pages) {
    for (const std::uint32_t page : pages) {
        const auto version = held(page, seq);
        // Each page's version at seq goes, and its bytes are freed if no other version shares
        // them.
        release(version->kept);
        pages_[page].erase(version);
        --versions_;
    }
}

void PageHistory::clear() {
    for (std::vector<Version> &versions : pages_) {
        // kept_ reaches zero through release as each Kept loses its last user.
        for (const Version &version : versions)
            release(version.kept);
        versions.clear();
    }
    versions_ = 0;
}

} // namespace zelvo
