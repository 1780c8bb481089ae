// The reference CPU for the tests: Unicorn's MIPS32 little-endian emulator behind the handheld's
// Cpu interface, so that the same machine, the same sessions and the same instruction sequences
// can run on it and on the handheld's own core and be compared.
//
// Unicorn runs the code in kernel mode over the same host memory (GuestMemory's arena, mapped at
// every view). Its floating-point registers cannot be read or written through its API, so
// save() and restore() move them with a few instructions run in a page of its own (at
// kScratchPage, which the handheld does not map). Stubs are dispatched from a code hook, a
// thread's return from the fetch fault at kThreadReturnAddress; a run of one instruction runs a
// branch with its delay slot. Instructions are counted one by one, by a hook on each (a likely
// branch's skipped delay slot, for which Unicorn calls the hook too, not counted); bc1fl and bc1tl
// count their slot whether or not it runs. What it does not offer: watched memory (watch()
// throws).
#pragma once

#include "handheld/cpu/cpu.h"

#include <map>
#include <optional>

struct uc_struct;

namespace zelvo::test {

class UnicornCpu final : public Cpu {
  public:
    static constexpr std::uint32_t kScratchPage = 0x1F000000;

    explicit UnicornCpu(GuestMemory &memory);
    ~UnicornCpu() override;
    UnicornCpu(const UnicornCpu &) = delete;
    UnicornCpu &operator=(const UnicornCpu &) = delete;

    void set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) override;
    std::uint64_t instructions() const override { return instructions_; }
    void count_stores(std::uint32_t begin, std::uint32_t end) override;
    std::uint64_t stores() const override { return stores_; }
    std::uint64_t stored_bytes() const override { return stored_bytes_; }

    std::uint32_t reg(int r) const override;
    void set_reg(int r, std::uint32_t value) override;
    CpuContext save() const override;
    void restore(const CpuContext &context) override;
    void set_hilo(std::uint32_t hi, std::uint32_t lo);
    // The floating-point registers and FCSR of `context`, the rest left as it is: the link of a
    // load-linked too, which restore() ends as the kernel's run would.
    void set_floating_point(const CpuContext &context);
    // Drops what Unicorn translated from [begin, end): code written to memory behind its back (it
    // sees none of GuestMemory's writes) runs as written only after this.
    void forget_code(std::uint32_t begin, std::uint32_t end);

    RunOutcome run(std::uint32_t pc, const Slice &slice = {}) override;
    void stop() override;

    void set_probe(Probe probe) override { probe_ = std::move(probe); }
    void probe_at(std::uint32_t pc) override;
    void unprobe_at(std::uint32_t pc) override;
    void probe_every(bool on) override;
    void set_watcher(Watcher) override {}
    void watch(std::span<const AddressRange> ranges) override;
    std::optional<WatchedAccess> take_watched_write() override { return std::nullopt; }

    std::uint32_t status_register() const override;

  private:
    static void on_code(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_probe_at(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_probe_every(uc_struct *uc, std::uint64_t address, std::uint32_t size,
                               void *self);
    static void on_instruction(uc_struct *uc, std::uint64_t address, std::uint32_t size,
                               void *self);
    static void on_block(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_store(uc_struct *uc, int type, std::uint64_t address, int size,
                         std::int64_t value, void *self);
    static bool on_invalid(uc_struct *uc, int type, std::uint64_t address, int size,
                           std::int64_t value, void *self);
    static void on_interrupt(uc_struct *uc, std::uint32_t number, void *self);
    static bool on_bad_instruction(uc_struct *uc, void *self);

    void write_scratch_code();
    void settle();
    // The floating-point registers through the scratch pages; with `end_link`, a load-linked of
    // the scratch page after them. k0, k1 and the pc are the scratch code's after it.
    void load_floating_point(const CpuContext &context, bool end_link);
    // Runs a few instructions of the scratch pages, uncounted and unhooked.
    void run_scratch(std::uint32_t begin, std::uint32_t words) const;
    std::uint32_t read_pc() const;
    bool in_stubs(std::uint64_t address) const;
    // Whether a likely branch about to run is taken.
    bool taken(std::uint32_t word) const;
    bool ask_probe(std::uint64_t address);

    GuestMemory &memory_;
    uc_struct *uc_ = nullptr;
    StubHandler stub_handler_;
    std::uint32_t stub_begin_ = 0, stub_end_ = 0; // physical
    Probe probe_;
    std::map<std::uint32_t, std::size_t> probes_; // address -> its hook
    std::optional<std::size_t> every_probe_;      // its hook
    std::uint64_t instructions_ = 0;
    // A run of one instruction: armed, its instruction begun (a branch: its slot to come), done.
    enum class Step { Off, Armed, Slot, Begun, Done };
    Step step_ = Step::Off;
    enum class Settle { Off, Armed, Begun };
    Settle settling_ = Settle::Off;
    std::uint32_t step_slot_ = 0;
    // The last instruction, when it was a likely branch not taken.
    std::optional<std::uint32_t> likely_not_taken_;
    std::uint64_t stores_ = 0;
    std::uint64_t stored_bytes_ = 0;
    mutable bool in_scratch_ = false;
    std::uint32_t save_words_ = 0, load_words_ = 0;
    bool stop_requested_ = false;
    bool probe_stop_ = false;
    bool preempted_ = false;
    bool thread_returned_ = false;
    Clock::time_point slice_end_ = Clock::time_point::max();
    std::uint32_t blocks_until_clock_ = 0;
    std::uint32_t block_start_ = 0;
    std::uint32_t block_size_ = 0;
    // The exception that ended the run, as Unicorn reported it.
    CpuException exception_ = CpuException::None;
    std::uint32_t fault_address_ = 0;
    std::string fault_;
};

} // namespace zelvo::test
