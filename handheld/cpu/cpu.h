// The handheld's CPU: Unicorn's MIPS32 little-endian core over GuestMemory.
//
// Stubs are dispatched from a code hook on the stub range (never from `syscall`, whose reported
// PC is wrong in a delay slot). A thread's return lands on an unmapped address the CPU recognises.
#pragma once

#include "handheld/cpu/guest_memory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct uc_struct;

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

// Everything a thread switch saves.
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
        Fault,          // a stray access, an invalid instruction, an exception, a runaway
    };
    Kind kind = Kind::Stopped;
    std::string fault; // what went wrong, with address and PC
    std::uint32_t pc = 0;
};

class Cpu {
  public:
    // Called on every word of the stub range with its address (kernel-view bit cleared); the
    // handler acts on first words only, as the hook fires on each stub's delay slot too.
    using StubHandler = std::function<void(std::uint32_t stub)>;

    explicit Cpu(GuestMemory &memory);
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // Hooks [begin, end) and its kernel view.
    void set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler);
    // Instructions executed so far, counted by translated block (a block cut short by a fault or
    // a stop counts whole).
    std::uint64_t instructions() const { return instructions_; }
    // A run that goes this long in wall-clock time without stopping is a runaway.
    void set_runaway_limit_us(std::uint64_t limit) { runaway_limit_us_ = limit; }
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

    // Runs from `pc` until a handler calls stop(), the thread returns, or a fault.
    RunOutcome run(std::uint32_t pc);
    // From a stub handler: end the current run after the hook (the stub is not executed).
    void stop();

  private:
    static void on_code(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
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
    std::uint64_t instructions_ = 0;
    std::uint64_t stores_ = 0;
    std::uint64_t stored_bytes_ = 0;
    std::uint64_t runaway_limit_us_ = 10'000'000;
    bool stop_requested_ = false;
    bool thread_returned_ = false;
    std::string fault_;
    // The block being executed: faults inside it are located by decoding it.
    std::uint32_t block_start_ = 0;
    std::uint32_t block_size_ = 0;

    enum class FaultKind { Access, Misaligned, Trap, Overflow, LastInstruction };
    // The faulting instruction's address in the current block, when decoding finds it.
    std::optional<std::uint32_t> locate(FaultKind kind, std::uint32_t address) const;
    std::string where(FaultKind kind, std::uint32_t address = 0) const;
};

} // namespace zelvo
