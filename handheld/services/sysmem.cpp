#include "handheld/services/sysmem.h"

#include "handheld/services/errors.h"

#include <algorithm>
#include <vector>

namespace zelvo {

namespace {
std::uint64_t round_up(std::uint64_t value, std::uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}
} // namespace

PartitionAllocator::PartitionAllocator(UidSource &uids, std::uint32_t base, std::uint32_t size)
    : uids_(uids), base_(base), end_(base + size) {}

void PartitionAllocator::for_each_hole(
    const std::function<void(std::uint32_t, std::uint32_t)> &hole) const {
    std::vector<const MemoryBlock *> used;
    for (const auto &[uid, block] : blocks_)
        used.push_back(&block);
    std::sort(used.begin(), used.end(),
              [](const MemoryBlock *a, const MemoryBlock *b) { return a->address < b->address; });
    std::uint32_t at = base_;
    for (const MemoryBlock *b : used) {
        if (b->address > at)
            hole(at, b->address);
        at = std::max(at, b->address + b->size);
    }
    if (at < end_)
        hole(at, end_);
}

std::int32_t PartitionAllocator::allocate(std::string name, Placement placement, std::uint32_t size,
                                          std::uint32_t address) {
    const std::uint64_t rounded = round_up(size, kAlign);
    if (size == 0 || rounded > end_ - base_)
        return size == 0 ? kernel_error::kIllegalArgument : kernel_error::kNoMemory;
    std::uint32_t chosen = 0;
    bool found = false;
    for_each_hole([&](std::uint32_t begin, std::uint32_t end) {
        switch (placement) {
        case Placement::Low:
            if (!found && end - begin >= rounded) {
                chosen = begin;
                found = true;
            }
            break;
        case Placement::High:
            if (end - begin >= rounded) {
                chosen = static_cast<std::uint32_t>(end - rounded);
                found = true;
            }
            break;
        case Placement::Address: {
            const std::uint32_t want = address / kAlign * kAlign;
            if (want >= begin && want < end && end - want >= rounded) {
                chosen = want;
                found = true;
            }
            break;
        }
        }
    });
    if (!found)
        return kernel_error::kNoMemory;
    const std::int32_t uid = uids_.next();
    blocks_.emplace(uid, MemoryBlock{std::move(name), chosen, static_cast<std::uint32_t>(rounded)});
    return uid;
}

std::int32_t PartitionAllocator::free(std::int32_t uid) {
    return blocks_.erase(uid) == 1 ? 0 : kernel_error::kUnknownUid;
}

const MemoryBlock *PartitionAllocator::find(std::int32_t uid) const {
    const auto found = blocks_.find(uid);
    return found == blocks_.end() ? nullptr : &found->second;
}

std::uint32_t PartitionAllocator::largest_free() const {
    std::uint32_t largest = 0;
    for_each_hole([&](std::uint32_t b, std::uint32_t e) { largest = std::max(largest, e - b); });
    return largest;
}

std::uint32_t PartitionAllocator::total_free() const {
    std::uint32_t total = 0;
    for_each_hole([&](std::uint32_t b, std::uint32_t e) { total += e - b; });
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
