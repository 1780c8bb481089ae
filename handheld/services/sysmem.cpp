/*
 * Implements the partition allocator over an ordered map of free holes, plus the SysMemUserForUser
 * calls that check guest arguments before handing them to it. allocate picks a hole by placement
 * and carve splits it. free merges the released range with any hole it touches, so holes never
 * touch. Blocks and holes together make up State, which a snapshot saves whole.
 */
#include "handheld/services/sysmem.h"

#include "handheld/services/errors.h"

#include <algorithm>
#include <iterator>

namespace zelvo {

namespace {
// Works in 64 bits so that a size near 4 GiB cannot wrap: 0xFFFFFFFF rounds to 0x100000000, which
// then exceeds any partition.
std::uint64_t round_up(std::uint64_t value, std::uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}
} // namespace

PartitionAllocator::PartitionAllocator(UidSource &uids, std::uint32_t base, std::uint32_t size)
    : uids_(uids), base_(base), end_(base + size) {
    // An empty partition starts with no hole, so every nonzero request reports kNoMemory.
    if (size > 0)
        s_.holes.emplace(base_, end_);
}

// Leaves up to two holes, below and above the block. For example, hole [0x1000,0x2000) carved at
// 0x1400 for 0x100 leaves [0x1000,0x1400) and [0x1500,0x2000).
void PartitionAllocator::carve(Holes::iterator hole, std::uint32_t at, std::uint32_t size) {
    const auto [begin, end] = *hole;
    // The hole must be erased first, because the lower remainder reuses the same begin key, which
    // emplace would not overwrite.
    s_.holes.erase(hole);
    if (begin < at)
        s_.holes.emplace(begin, at);
    if (at + size < end)
        s_.holes.emplace(at + size, end);
}

std::int32_t PartitionAllocator::allocate(std::string name, Placement placement, std::uint32_t size,
                                          std::uint32_t address) {
    const std::uint64_t rounded = round_up(size, kAlign);
    // A zero size is an argument error. A request larger than the whole partition can never fit,
    // so it fails before any search.
    if (size == 0 || rounded > end_ - base_)
        return size == 0 ? kernel_error::kIllegalArgument : kernel_error::kNoMemory;
    // Compares in 64 bits against the rounded size, so a hole exactly that large fits.
    const auto fits = [rounded](const auto &hole) { return hole.second - hole.first >= rounded; };
    Holes::iterator hole = s_.holes.end();
    std::uint32_t chosen = 0;
    switch (placement) {
    case Placement::Low:
        hole = std::find_if(s_.holes.begin(), s_.holes.end(), fits);
        if (hole != s_.holes.end())
            chosen = hole->first;
        break;
    case Placement::High:
        if (const auto from_top = std::find_if(s_.holes.rbegin(), s_.holes.rend(), fits);
            from_top != s_.holes.rend()) {
            // A reverse iterator's base points one past its element, so prev reaches the hole
            // itself. The block then ends exactly at the hole's top.
            hole = std::prev(from_top.base());
            chosen = static_cast<std::uint32_t>(hole->second - rounded);
        }
        break;
    case Placement::Address: {
        // Rounds the address down to the unit; for example, 0x08801234 gives 0x08801200.
        const std::uint32_t want = address / kAlign * kAlign;
        // The hole that holds `want`: the last one beginning at or below it.
        if (auto above = s_.holes.upper_bound(want); above != s_.holes.begin()) {
            const auto candidate = std::prev(above);
            // If want falls inside an allocated block, or the rest of its hole is too short, the
            // request fails with kNoMemory rather than moving the block.
            if (want < candidate->second && candidate->second - want >= rounded) {
                hole = candidate;
                chosen = want;
            }
        }
        break;
    }
    }
    if (hole == s_.holes.end())
        return kernel_error::kNoMemory;
    carve(hole, chosen, static_cast<std::uint32_t>(rounded));
    // The UID is taken only after the hole is carved, so a failed allocation uses up no
    // identifier.
    const std::int32_t uid = uids_.next();
    s_.blocks.emplace(uid,
                      MemoryBlock{std::move(name), chosen, static_cast<std::uint32_t>(rounded)});
    return uid;
}

std::int32_t PartitionAllocator::free(std::int32_t uid) {
    const auto found = s_.blocks.find(uid);
    if (found == s_.blocks.end())
        return kernel_error::kUnknownUid;
    std::uint32_t begin = found->second.address;
    std::uint32_t end = begin + found->second.size;
    s_.blocks.erase(found);
    // Joined with the holes it touches.
    auto after = s_.holes.lower_bound(begin);
    if (after != s_.holes.end() && after->first == end) {
        end = after->second;
        // erase returns the following hole, which keeps after valid for finding the hole before.
        after = s_.holes.erase(after);
    }
    if (after != s_.holes.begin()) {
        const auto before = std::prev(after);
        if (before->second == begin) {
            begin = before->first;
            s_.holes.erase(before);
        }
    }
    // One emplace covers every case. For example, freeing [0x200,0x300) between [0x100,0x200) and
    // [0x300,0x400) leaves [0x100,0x400).
    s_.holes.emplace(begin, end);
    return 0;
}

const MemoryBlock *PartitionAllocator::find(std::int32_t uid) const {
    const auto found = s_.blocks.find(uid);
    return found == s_.blocks.end() ? nullptr : &found->second;
}

// All holes lie inside [base, end), so neither result can exceed the partition size.
std::uint32_t PartitionAllocator::largest_free() const {
    std::uint32_t largest = 0;
    for (const auto &[begin, end] : s_.holes)
        largest = std::max(largest, end - begin);
    return largest;
}

std::uint32_t PartitionAllocator::total_free() const {
    std::uint32_t total = 0;
    for (const auto &[begin, end] : s_.holes)
        total += end - begin;
    return total;
}

// Returns the largest single hole, not the total, because that is the biggest block one allocation
// can get.
std::int32_t SysMemService::max_free_mem_size() {
    return static_cast<std::int32_t>(allocator_.largest_free());
}

std::int32_t SysMemService::alloc_partition_memory(std::int32_t partition, GuestString name,
                                                   std::int32_t type, std::uint32_t size,
                                                   GuestPtr address) {
    if (partition != kUserPartition)
        return kernel_error::kIllegalPartition;
    // Types 0, 1 and 2 convert by value to Placement's Low, High and Address, so the range is
    // checked before the cast.
    if (type < 0 || type > 2)
        return kernel_error::kIllegalBlockType;
    // A null or unreadable name becomes an empty name instead of failing.
    return allocator_.allocate(name.text.value_or(""),
                               static_cast<PartitionAllocator::Placement>(type), size,
                               address.address);
}

std::int32_t SysMemService::free_partition_memory(std::int32_t uid) {
    return allocator_.free(uid);
}

std::int32_t SysMemService::get_block_head_addr(std::int32_t uid) {
    const MemoryBlock *block = allocator_.find(uid);
    return block == nullptr ? kernel_error::kUnknownUid : static_cast<std::int32_t>(block->address);
}

} // namespace zelvo
