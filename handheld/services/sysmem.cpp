#include "handheld/services/sysmem.h"

#include "handheld/services/errors.h"

#include <algorithm>
#include <iterator>

namespace zelvo {

namespace {
std::uint64_t round_up(std::uint64_t value, std::uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}
} // namespace

PartitionAllocator::PartitionAllocator(UidSource &uids, std::uint32_t base, std::uint32_t size)
    : uids_(uids), base_(base), end_(base + size) {
    if (size > 0)
        holes_.emplace(base_, end_);
}

void PartitionAllocator::carve(Holes::iterator hole, std::uint32_t at, std::uint32_t size) {
    const auto [begin, end] = *hole;
    holes_.erase(hole);
    if (begin < at)
        holes_.emplace(begin, at);
    if (at + size < end)
        holes_.emplace(at + size, end);
}

std::int32_t PartitionAllocator::allocate(std::string name, Placement placement, std::uint32_t size,
                                          std::uint32_t address) {
    const std::uint64_t rounded = round_up(size, kAlign);
    if (size == 0 || rounded > end_ - base_)
        return size == 0 ? kernel_error::kIllegalArgument : kernel_error::kNoMemory;
    const auto fits = [rounded](const auto &hole) { return hole.second - hole.first >= rounded; };
    Holes::iterator hole = holes_.end();
    std::uint32_t chosen = 0;
    switch (placement) {
    case Placement::Low:
        hole = std::find_if(holes_.begin(), holes_.end(), fits);
        if (hole != holes_.end())
            chosen = hole->first;
        break;
    case Placement::High:
        if (const auto from_top = std::find_if(holes_.rbegin(), holes_.rend(), fits);
            from_top != holes_.rend()) {
            hole = std::prev(from_top.base());
            chosen = static_cast<std::uint32_t>(hole->second - rounded);
        }
        break;
    case Placement::Address: {
        const std::uint32_t want = address / kAlign * kAlign;
        // The hole that holds `want`: the last one beginning at or below it.
        if (auto above = holes_.upper_bound(want); above != holes_.begin()) {
            const auto candidate = std::prev(above);
            if (want < candidate->second && candidate->second - want >= rounded) {
                hole = candidate;
                chosen = want;
            }
        }
        break;
    }
    }
    if (hole == holes_.end())
        return kernel_error::kNoMemory;
    carve(hole, chosen, static_cast<std::uint32_t>(rounded));
    const std::int32_t uid = uids_.next();
    blocks_.emplace(uid, MemoryBlock{std::move(name), chosen, static_cast<std::uint32_t>(rounded)});
    return uid;
}

std::int32_t PartitionAllocator::free(std::int32_t uid) {
    const auto found = blocks_.find(uid);
    if (found == blocks_.end())
        return kernel_error::kUnknownUid;
    std::uint32_t begin = found->second.address;
    std::uint32_t end = begin + found->second.size;
    blocks_.erase(found);
    // Joined with the holes it touches.
    auto after = holes_.lower_bound(begin);
    if (after != holes_.end() && after->first == end) {
        end = after->second;
        after = holes_.erase(after);
    }
    if (after != holes_.begin()) {
        const auto before = std::prev(after);
        if (before->second == begin) {
            begin = before->first;
            holes_.erase(before);
        }
    }
    holes_.emplace(begin, end);
    return 0;
}

const MemoryBlock *PartitionAllocator::find(std::int32_t uid) const {
    const auto found = blocks_.find(uid);
    return found == blocks_.end() ? nullptr : &found->second;
}

std::uint32_t PartitionAllocator::largest_free() const {
    std::uint32_t largest = 0;
    for (const auto &[begin, end] : holes_)
        largest = std::max(largest, end - begin);
    return largest;
}

std::uint32_t PartitionAllocator::total_free() const {
    std::uint32_t total = 0;
    for (const auto &[begin, end] : holes_)
        total += end - begin;
    return total;
}

std::int32_t SysMemService::max_free_mem_size() {
    return static_cast<std::int32_t>(allocator_.largest_free());
}

std::int32_t SysMemService::alloc_partition_memory(std::int32_t partition, GuestString name,
                                                   std::int32_t type, std::uint32_t size,
                                                   GuestPtr address) {
    if (partition != kUserPartition)
        return kernel_error::kIllegalPartition;
    if (type < 0 || type > 2)
        return kernel_error::kIllegalBlockType;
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
