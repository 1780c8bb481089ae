// The handheld's CPU: Unicorn's MIPS32 little-endian core over GuestMemory.
//
// Stubs are dispatched from a code hook on the stub range (never from `syscall`, whose reported
// PC is wrong in a delay slot). A thread's return lands on an unmapped address the CPU recognises.
// A run also ends when its slice of wall-clock time is over, so that the machine around it stays
// responsive whatever the guest code does.
#pragma once

#include "handheld/cpu/guest_memory.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct uc_struct;
struct uc_context;

namespace zelvo {

// Where a thread's entry routine returns to: unmapped, so the fetch there ends the thread.
inline constexpr std::uint32_t kThreadReturnAddress = 0x08000010;

enum Reg : int {
    kZero = 0,
    kAt = 1,
    kV0 = 2,
    kV1 = 3,
    kA0 = 4,
    kA1 = 5,
    kA2 = 6,
    kA3 = 7,
    kT0 = 8,
    kT1 = 9,
    kT2 = 10,
    kT3 = 11,
    kGp = 28,
    kSp = 29,
    kFp = 30,
    kRa = 31,
};

// The registers a thread's code and a debugger see. A thread switch also keeps the rest of the
// CPU's state (floating-point registers and control) in a CpuSnapshot.
struct CpuContext {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t pc = 0;
};

struct RunOutcome {
    enum class Kind {
        Stopped,        // a stub handler asked to stop
        ThreadReturned, // the entry routine returned to kThreadReturnAddress
        Fault,          // a stray access, an invalid instruction, an exception
        Preempted,      // the slice of wall-clock time is over; pc is where to go on
        Probed,         // the probe asked to stop before the instruction at pc
    };
    Kind kind = Kind::Stopped;
    std::string fault;    // what went wrong, with address and PC
    std::uint32_t pc = 0; // after a fault, the faulting instruction's when it was found
};

// The whole state of the CPU at one moment, floating-point unit included, to be loaded again.
class CpuSnapshot {
  public:
    CpuSnapshot() = default;
    CpuSnapshot(CpuSnapshot &&) noexcept = default;
    CpuSnapshot &operator=(CpuSnapshot &&) noexcept = default;
    explicit operator bool() const { return context_ != nullptr; }

  private:
    friend class Cpu;
    struct Free {
        void operator()(uc_context *context) const;
    };
    std::unique_ptr<uc_context, Free> context_;
};

class Cpu {
  public:
    using Clock = std::chrono::steady_clock;

    // Called on every word of the stub range with its address (kernel-view bit cleared); the
    // handler acts on first words only, as the hook fires on each stub's delay slot too.
    using StubHandler = std::function<void(std::uint32_t stub)>;
    // A debugger's question before a probed instruction runs: whether to stop there.
    using Probe = std::function<bool(std::uint32_t pc)>;

    explicit Cpu(GuestMemory &memory);
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // Hooks [begin, end) in every view of it: as it is, and through the kernel's cached (kseg0)
    // and uncached (kseg1) windows.
    void set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler);
    // Instructions executed so far, counted by translated block (a block cut short by a fault or
    // a stop counts whole; one left at a slice's end, not yet begun, does not count).
    std::uint64_t instructions() const { return instructions_; }
    // A measuring aid: from now on counts the stores into [begin, end) (one view; call once per
    // view). Every store then goes through a hook, so runs that are timed leave it off.
    void count_stores(std::uint32_t begin, std::uint32_t end);
    std::uint64_t stores() const { return stores_; }
    std::uint64_t stored_bytes() const { return stored_bytes_; }

    std::uint32_t reg(int r) const;
    std::uint32_t reg_pc() const;
    void set_reg(int r, std::uint32_t value);
    CpuContext save() const;
    void restore(const CpuContext &context);
    // The whole state, and loading it back (a thread switch keeps the floating-point unit so).
    CpuSnapshot snapshot() const;
    void save(CpuSnapshot &into) const;
    void load(const CpuSnapshot &from);

    // Runs from `pc` until a handler calls stop(), the thread returns, a fault, or the slice ends
    // at `slice_end` (checked every few thousand blocks, so a run may go on a little past it).
    RunOutcome run(std::uint32_t pc, Clock::time_point slice_end = Clock::time_point::max());
    // From a stub handler: end the current run after the hook (the stub is not executed).
    void stop();

    // A debugger's stops. The probe is asked before each probed instruction (a stub's words
    // before the stub's handler); when it answers true the run ends as Probed with the
    // instruction not executed. Probing one address costs nothing elsewhere; probing every
    // instruction makes the CPU several times slower, so it is only for steps and watchpoints.
    // The probe must not stop in a delay slot: the emulator has already run the slot with its
    // branch when it asks, and going on from the slot's address would lose the branch.
    void set_probe(Probe probe) { probe_ = std::move(probe); }
    void probe_at(std::uint32_t pc);
    void unprobe_at(std::uint32_t pc);
    void probe_every(bool on);
    // Drops what the emulator translated from [begin, end), after its bytes changed behind it.
    void forget_code(std::uint32_t begin, std::uint32_t end);
    // The coprocessor 0 status register, the same for every thread.
    std::uint32_t status_register() const;

  private:
    static void on_code(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_probe_at(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_probe_every(uc_struct *uc, std::uint64_t address, std::uint32_t size,
                               void *self);
    static void on_block(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_store(uc_struct *uc, int type, std::uint64_t address, int size,
                         std::int64_t value, void *self);
    static bool on_invalid(uc_struct *uc, int type, std::uint64_t address, int size,
                           std::int64_t value, void *self);
    static void on_interrupt(uc_struct *uc, std::uint32_t number, void *self);
    static bool on_bad_instruction(uc_struct *uc, void *self);

    GuestMemory &memory_;
    uc_struct *uc_ = nullptr;
    StubHandler stub_handler_;
    std::uint32_t stub_begin_ = 0, stub_end_ = 0; // physical
    Probe probe_;
    std::map<std::uint32_t, std::size_t> probes_; // address -> its hook
    std::optional<std::size_t> every_probe_;      // its hook
    bool probe_stop_ = false;
    std::uint64_t instructions_ = 0;
    std::uint64_t stores_ = 0;
    std::uint64_t stored_bytes_ = 0;
    bool stop_requested_ = false;
    bool preempted_ = false;
    Clock::time_point slice_end_ = Clock::time_point::max();
    std::uint32_t blocks_until_clock_ = 0;
    bool thread_returned_ = false;
    std::string fault_;
    std::optional<std::uint32_t> fault_pc_;
    // The block being executed: faults inside it are located by decoding it.
    std::uint32_t block_start_ = 0;
    std::uint32_t block_size_ = 0;

    bool in_delay_slot(std::uint32_t address) const;

    enum class FaultKind { Access, Misaligned, Trap, Overflow, LastInstruction };
    // The faulting instruction's address in the current block, when decoding finds it.
    std::optional<std::uint32_t> locate(FaultKind kind, std::uint32_t address) const;
    // Where the fault lies, for its message; keeps the faulting instruction's address found.
    std::string where(FaultKind kind, std::uint32_t address = 0);
    bool in_stubs(std::uint64_t address) const;
    bool ask_probe(std::uint64_t address);
};

} // namespace zelvo
