// The handheld's own CPU core: an interpreter of the device's user-mode instruction set.
//
// Code is decoded once into blocks (straight-line code up to a branch and its delay slot, a page
// boundary or a probed address) of pre-decoded operations, run by threaded dispatch (each
// operation jumps straight to the next one's handler), and blocks jump to the blocks that follow
// them directly. Memory goes through GuestMemory's page tables: a page holding decoded code traps
// writes, and a write there drops exactly the blocks decoded from the bytes it changed, whoever
// writes (the guest, the loader, a service, the debugger). A run ends after a count of
// instructions or on the wall clock, between blocks, so nothing is ever left half done.
//
// A compiler may stand beside the threaded code (NativeBackend): the run loop then runs a block as
// host code where it has some, the threaded code where not, and keeps counting, slices, faults,
// stubs, probes and watches its own.
#pragma once

#include "handheld/cpu/code_cache.h"
#include "handheld/cpu/cpu.h"
#include "handheld/cpu/cpu_state.h"
#include "handheld/cpu/exceptions.h"
#include "handheld/cpu/guest_memory.h"
#include "handheld/cpu/native_backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelvo {

class Interpreter final : public Cpu, private WriteObserver {
  public:
    // Makes the compiler beside the threaded code, when there is one.
    using BackendFactory = std::function<std::unique_ptr<NativeBackend>(Interpreter &)>;

    explicit Interpreter(GuestMemory &memory, std::size_t code_budget = kCodeCacheBudget,
                         const BackendFactory &backend = {});
    ~Interpreter() override;
    Interpreter(const Interpreter &) = delete;
    Interpreter &operator=(const Interpreter &) = delete;

    void set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) override;
    std::uint64_t instructions() const override { return state_.instructions; }
    void count_stores(std::uint32_t begin, std::uint32_t end) override;
    std::uint64_t stores() const override { return stores_; }
    std::uint64_t stored_bytes() const override { return stored_bytes_; }

    std::uint32_t reg(int r) const override { return state_.gpr[r & 31]; }
    void set_reg(int r, std::uint32_t value) override;
    CpuContext save() const override;
    void restore(const CpuContext &context) override;

    RunOutcome run(std::uint32_t pc, const Slice &slice = {}) override;
    void stop() override { stop_requested_ = true; }

    void set_probe(Probe probe) override { probe_ = std::move(probe); }
    void probe_at(std::uint32_t pc) override;
    void unprobe_at(std::uint32_t pc) override;
    void probe_every(bool on) override;
    void set_watcher(Watcher watcher) override { watcher_ = std::move(watcher); }
    void watch(std::span<const AddressRange> ranges) override;
    std::optional<WatchedAccess> take_watched_write() override {
        return std::exchange(pending_watch_, std::nullopt);
    }

    std::uint32_t status_register() const override;

    std::optional<CodeCacheFigures> code_cache_figures() const override;
    // The decoded code, for measurements.
    const CodeCache &code_cache() const { return code_; }

    // ---- for the compiler beside the threaded code
    CpuState &state() { return state_; }
    CodeCache &code_cache() { return code_; }
    GuestMemory &memory() { return memory_; }
    // The compiler beside the threaded code, or nullptr.
    NativeBackend *backend() { return native_.get(); }
    // The threaded code's handlers, by Handler.
    const void *const *handlers() const { return handlers_; }
    // Runs `op` of `block` alone through its threaded handler, the whole block counted already
    // (CpuState::instructions): Ran when the block may go on after it; else the exit, with the
    // count, the pc and the fault as the threaded code leaves them.
    BlockExit run_operation(Block *block, const DecodedOp *op) { return execute(block, 0, op); }

  private:
    using Exit = BlockExit;

    // Runs blocks from `block` on, following their links while the count stays within
    // `limit`; or only the operation `only` of it. With no block, only fills in handlers_.
    Exit execute(Block *block, std::uint64_t limit, const DecodedOp *only = nullptr);
    // The switch on a block's exit, for the run loop; whether the run goes on.
    bool went_on(Exit exit, RunOutcome &outcome);

    // The slow ways of memory: pages not mapped or trapped. Null (false) when the access faults
    // (fault_ says how) or stops for a watch (watched_access_ says which).
    const std::uint8_t *slow_read(std::uint32_t address, std::uint32_t size);
    // Writes the low `size` bytes of `value`; false when the access faults or stops for a watch.
    bool slow_write(std::uint32_t address, std::uint32_t value, std::uint32_t size);
    void no_memory(std::uint32_t address, std::uint32_t size, bool write);
    bool watch_stops(std::uint32_t address, std::uint32_t size, bool write);
    void written(std::uint32_t offset, std::uint32_t size) override;
    void update_traps(std::uint32_t page);

    // The block at pc, or the outcome that fetching it ended the run with.
    Block *block_at(std::uint32_t pc, bool single, bool probed, RunOutcome &ended);
    RunOutcome fault_outcome(const FaultReport &fault);
    bool in_stubs(std::uint32_t pc) const;

    GuestMemory &memory_;
    CpuState state_;
    CodeCache code_;
    const void *const *handlers_ = nullptr; // by Handler, for the code cache to decode into
    BuildRules rules_;
    // The block whose exit handed control back, and which of its links to set.
    Block *link_from_ = nullptr;
    int link_index_ = 0;

    StubHandler stub_handler_;
    std::uint32_t stub_begin_ = 0, stub_end_ = 0; // physical
    Probe probe_;
    std::unordered_set<std::uint32_t> probes_; // arena offsets
    bool probe_every_ = false;
    // Guest ranges as the arena intervals [begin, end) they reach, every view at once: sorted and
    // merged, so that one search tells whether an access overlaps any.
    struct ArenaRange {
        std::uint32_t begin, end;
    };
    std::vector<ArenaRange> arena_ranges(std::span<const AddressRange> ranges) const;
    static bool overlaps(const std::vector<ArenaRange> &ranges, std::uint32_t offset,
                         std::uint32_t size);

    Watcher watcher_;
    std::vector<ArenaRange> watched_;
    std::vector<std::uint8_t> page_watched_; // by arena page
    std::vector<AddressRange> counted_;
    std::vector<ArenaRange> counted_arena_;
    std::vector<std::uint8_t> page_counted_; // by arena page
    std::uint64_t stores_ = 0;
    std::uint64_t stored_bytes_ = 0;

    BlockDraft draft_;                 // where blocks are decoded before they are placed
    Block *temporary_block_ = nullptr; // the last block decoded for one step, not cached
    std::uint64_t decoded_ = 0;        // operations decoded since the clock was looked at

    // Set while a run goes on.
    bool stop_requested_ = false;
    bool watch_stops_ = true; // off for the first instruction a debugger lets go
    FaultReport fault_;
    std::optional<WatchedAccess> watched_access_; // the access a Probed exit stopped before
    std::optional<WatchedAccess> pending_watch_;  // a service's write, not reported yet
    bool code_changed_ = false;                   // a store dropped decoded code

    std::unique_ptr<NativeBackend> native_; // last: it is made of the rest
};

} // namespace zelvo
