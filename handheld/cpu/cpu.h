// The handheld's CPU as the machine, the services and the debugger use it: registers, a run of
// guest code until something stops it, system-call stubs, a debugger's probes and watched memory.
//
// Stubs are dispatched when the code reaches a stub's word (in any view of it), never from the
// `syscall` instruction. A thread's return lands on an unmapped address the CPU recognises. A run
// also ends after a number of instructions or when its slice of wall-clock time is over (looked
// at between blocks of code), so that the machine around it stays responsive whatever the guest
// code does.
#pragma once

#include "handheld/cpu/guest_memory.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

// Everything of the CPU a thread owns: what a thread switch saves and a debugger shows.
struct CpuContext {
    std::array<std::uint32_t, 32> gpr{};
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    std::uint32_t pc = 0;
    std::array<std::uint32_t, 32> fpr{}; // the floating-point registers' bits
    std::uint32_t fcsr = 0;              // the floating-point control and status register

    bool operator==(const CpuContext &) const = default;
};

// The exceptions user code can raise.
enum class CpuException {
    None,
    UnmappedRead,  // a load from no memory
    UnmappedWrite, // a store to no memory
    UnmappedFetch, // a jump to no memory
    AddressLoad,   // unaligned, or outside user space: a load or an instruction fetch
    AddressStore,  // unaligned, or outside user space: a store
    Syscall,
    Break,
    CoprocessorUnusable, // the kernel's coprocessor 0
    ReservedInstruction, // the vector unit's instructions included
    Overflow,
    Trap,
    FloatingPoint, // an enabled floating-point exception
};

// A load or store of watched memory (or a service's write into it).
struct WatchedAccess {
    std::uint32_t address = 0; // as the code used it
    std::uint32_t size = 0;
    bool write = false;
    bool outside = false; // made from outside the code: a service's write, done before the stop
};

struct RunOutcome {
    enum class Kind {
        Stopped,        // a stub handler asked to stop
        ThreadReturned, // the entry routine returned to kThreadReturnAddress
        Fault,          // a stray access, an invalid instruction, an exception
        Preempted,      // the slice is over; pc is where to go on
        Probed,         // the debugger asked to stop before the instruction at pc
    };
    Kind kind = Kind::Stopped;
    std::string fault;    // what went wrong, with address and PC
    std::uint32_t pc = 0; // where the thread goes on; after a fault, the faulting instruction's
                          // (the branch's when it lies in a delay slot), as the device's EPC
    CpuException exception = CpuException::None;
    std::uint32_t bad_address = 0;        // the address a fault was about
    std::uint32_t cause = 0;              // the cause register as the device would set it
    std::optional<WatchedAccess> watched; // a Probed stop made by watched memory
};

// How long a run may go on.
struct Slice {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::time_point::max(); // looked at between blocks of code
    std::uint64_t instructions = std::numeric_limits<std::uint64_t>::max(); // at most (a branch
                                                                            // with its slot)
    // The first instruction (with its delay slot) runs unprobed and unwatched: the one a
    // debugger stopped before and now lets go.
    bool pass_first = false;
};

// What a core's decoded code has taken of its budget of host memory.
struct CodeCacheFigures {
    std::size_t budget = 0;    // bytes
    std::size_t peak = 0;      // bytes taken at most
    std::uint64_t blocks = 0;  // decoded and cached, since the start
    std::uint64_t flushes = 0; // times the budget was full and the cache began afresh
    // The host code compiled from it, by a core that compiles (the JIT).
    bool compiles = false;
    std::uint64_t compiled_blocks = 0;
    std::uint64_t compiled_bytes = 0;
    std::uint64_t compile_nanoseconds = 0;
    std::uint64_t compiled_flushes = 0;
};

// A range of guest addresses.
struct AddressRange {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
};

class Cpu {
  public:
    using Clock = Slice::Clock;
    // Called when the code reaches a word of the stub range (kernel-view bit cleared), before
    // it runs; never for a delay slot.
    using StubHandler = std::function<void(std::uint32_t stub)>;
    // A debugger's question before a probed instruction runs: whether to stop there.
    using Probe = std::function<bool(std::uint32_t pc)>;
    // A debugger's question at an access to watched memory: whether to stop before it.
    using Watcher = std::function<bool(const WatchedAccess &access)>;

    virtual ~Cpu() = default;

    // The stubs: [begin, end) in every view of it.
    virtual void set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) = 0;
    // Instructions executed so far.
    virtual std::uint64_t instructions() const = 0;
    // A measuring aid: from now on counts the guest's stores into [begin, end) (one view; call
    // once per view).
    virtual void count_stores(std::uint32_t begin, std::uint32_t end) = 0;
    virtual std::uint64_t stores() const = 0;
    virtual std::uint64_t stored_bytes() const = 0;

    virtual std::uint32_t reg(int r) const = 0;
    virtual void set_reg(int r, std::uint32_t value) = 0;
    virtual CpuContext save() const = 0;
    virtual void restore(const CpuContext &context) = 0;

    // Runs from `pc` until a handler calls stop(), the thread returns, a fault, a probe or the
    // end of the slice.
    virtual RunOutcome run(std::uint32_t pc, const Slice &slice = {}) = 0;
    // From a stub handler: end the current run after the handler (the call counts as made).
    virtual void stop() = 0;

    // A debugger's stops. The probe is asked before each probed instruction (at a stub, before
    // the handler); when it answers true the run ends as Probed with the instruction not
    // executed. Probing one address (in any view of it) costs nothing elsewhere; probing every
    // instruction is for single steps. The probe is never asked in a delay slot.
    virtual void set_probe(Probe probe) = 0;
    virtual void probe_at(std::uint32_t pc) = 0;
    virtual void unprobe_at(std::uint32_t pc) = 0;
    virtual void probe_every(bool on) = 0;
    // Watched memory: the watcher is asked at every access to the pages of these ranges (every
    // view of them), by the code and by writes through GuestMemory; when it answers true the run
    // ends as Probed before the accessing instruction (after a service's call that returns at
    // once, at its return). A write from outside a run, or by a call that made its thread wait,
    // is kept for the machine to take (take_watched_write) and report on the thread it was made
    // for.
    virtual void set_watcher(Watcher watcher) = 0;
    virtual void watch(std::span<const AddressRange> ranges) = 0;
    // The first watched write kept since the last call, once.
    virtual std::optional<WatchedAccess> take_watched_write() = 0;

    // The coprocessor 0 status register, the same for every thread.
    virtual std::uint32_t status_register() const = 0;

    // Its decoded code's figures; none for a core that keeps none of its own.
    virtual std::optional<CodeCacheFigures> code_cache_figures() const { return std::nullopt; }
};

// The handheld's own CPU cores: the interpreter, which every host has, and beside it the JIT, which
// compiles guest code to host code on x86-64 hosts (not in the page's WebAssembly).
enum class CpuKind { Interpreter, Jit };
// Whether this build has the JIT.
bool jit_available();
// The JIT where the build has it, else the interpreter.
CpuKind default_cpu_kind();
// The handheld's own CPU core of the default kind over `memory`.
std::unique_ptr<Cpu> make_cpu(GuestMemory &memory);
// A core of `kind`; the JIT falls back to the interpreter where the build has none.
std::unique_ptr<Cpu> make_cpu_of(CpuKind kind, GuestMemory &memory);

} // namespace zelvo
