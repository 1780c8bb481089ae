// SysMemUserForUser: the user partition's blocks, allocated from user RAM.
#pragma once

#include "handheld/cpu/guest_memory.h"
#include "handheld/services/guest_args.h"
#include "handheld/services/service_state.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace zelvo {

// Hands out system object identifiers, one sequence for every kind of object.
class UidSource {
  public:
    struct State {
        std::int32_t next = 0x100;
        auto fields() const { return std::tie(next); }
    };

    std::int32_t next() { return s_.next++; }
    const State &state() const { return s_; }
    void restore(const State &state) { s_ = state; }

  private:
    State s_;
};

struct MemoryBlock {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;

    auto fields() const { return std::tie(name, address, size); }
};

// A first-fit allocator over [base, base + size) in 256-byte units; low blocks from the bottom of
// the lowest hole that fits, high blocks from the top of the highest one. The holes are kept in
// address order, so that an allocation looks at holes, not at every block: thousands of thread
// stacks side by side leave one hole below them.
class PartitionAllocator {
  public:
    enum class Placement { Low = 0, High = 1, Address = 2 };
    static constexpr std::uint32_t kAlign = 256;
    using Holes = std::map<std::uint32_t, std::uint32_t>; // begin -> end, never touching

    // Everything it holds: what a snapshot of the machine saves and puts back.
    struct State {
        std::map<std::int32_t, MemoryBlock> blocks;
        Holes holes;
        auto fields() const { return std::tie(blocks, holes); }
    };

    PartitionAllocator(UidSource &uids, std::uint32_t base, std::uint32_t size);

    // A block's identifier (> 0) or a negative kernel error.
    std::int32_t allocate(std::string name, Placement placement, std::uint32_t size,
                          std::uint32_t address = 0);
    std::int32_t free(std::int32_t uid);
    // The block's first address, or nullptr.
    const MemoryBlock *find(std::int32_t uid) const;
    std::uint32_t largest_free() const;
    std::uint32_t total_free() const;
    const std::map<std::int32_t, MemoryBlock> &blocks() const { return s_.blocks; }

    const State &state() const { return s_; }
    void restore(const State &state) { s_ = state; }

  private:
    // Takes [at, at + size) out of `hole`, which holds it.
    void carve(Holes::iterator hole, std::uint32_t at, std::uint32_t size);

    UidSource &uids_;
    std::uint32_t base_, end_;
    State s_;
};

class SysMemService : public StatelessService {
  public:
    static constexpr std::int32_t kUserPartition = 2;

    explicit SysMemService(PartitionAllocator &allocator) : allocator_(allocator) {}

    std::int32_t max_free_mem_size();
    std::int32_t alloc_partition_memory(std::int32_t partition, GuestString name, std::int32_t type,
                                        std::uint32_t size, GuestPtr address);
    std::int32_t free_partition_memory(std::int32_t uid);
    std::int32_t get_block_head_addr(std::int32_t uid);

  private:
    PartitionAllocator &allocator_;
};

} // namespace zelvo
