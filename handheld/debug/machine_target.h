// The machine as the protocol's DebugTarget: its threads' saved registers, its memory, and the
// CPU's probes and watched memory as breakpoints, watchpoints and single steps.
//
// A step runs one instruction of its thread; a branch runs with its delay slot, so a step lands
// on the branch's target or after the slot, never in a slot. A step onto a stub stops before the
// system call; the next runs the call and stops where it returns to, once the thread goes on (a
// blocking call may let other threads run meanwhile). A watchpoint stops before the instruction
// that would touch the watched bytes, or before the branch whose delay slot would; a service's
// write into them stops the thread whose call made it, where that call returns (once the thread
// goes on, when the call made it wait). The debugger's own writes stop nothing. A breakpoint
// stays where gdb puts it (gdb itself moves one out of a delay slot onto its branch, where it
// may); should its word run as a branch's delay slot after all, the branch stops, as the
// device's break instruction in a slot reports the branch. Breakpoints and watchpoints hold in
// every view of the same memory (the kernel's cached and uncached windows, graphics memory's
// uncached alias).
#pragma once

#include "handheld/debug/debug_target.h"
#include "handheld/machine.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace zelvo::gdb {

class MachineTarget : public DebugTarget {
  public:
    // What gdb may set at most (more is refused with an error): far beyond any debugging, and
    // each kept in a tree, so that setting one takes logarithmic time.
    static constexpr std::size_t kMaxBreakpoints = 100'000;
    static constexpr std::size_t kMaxWatchpoints = 100'000;

    explicit MachineTarget(Machine &machine);
    ~MachineTarget() override;
    MachineTarget(const MachineTarget &) = delete;
    MachineTarget &operator=(const MachineTarget &) = delete;

    std::vector<DebugThread> threads() override;
    std::optional<std::uint32_t> read_register(std::int32_t thread, int number) override;
    bool write_register(std::int32_t thread, int number, std::uint32_t value) override;
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> into) override;
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    bool insert_point(PointKind kind, std::uint32_t address, std::uint32_t length) override;
    bool remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) override;

    // The thread a stop names when none was running: the last one stopped while it lives, else
    // the first there is; 0 when there is none.
    std::int32_t current_thread();
    // The module goes on after a stop of `stopped` (which does not stop again where it stands);
    // `step` steps one instruction of that thread.
    void resume(std::optional<std::int32_t> step, std::int32_t stopped);
    // Whether `thread` goes on from where it stood at the stop: that instruction runs unprobed.
    bool lets_go(const GuestThread &thread);
    // A fault stopped `thread`: its bad address and cause, as the registers show them.
    void faulted(const GuestThread &thread, const RunOutcome &outcome);
    // Every point and step removed: the module runs as if no debugger had come.
    void clear();
    // Why the probe stopped the CPU, once.
    std::optional<StopEvent> take_stop();
    // The stop a watched access makes (its thread left to the caller), or none when no
    // watchpoint takes it (any more).
    std::optional<StopEvent> watch_stop(const WatchedAccess &access) const;

    // Going back (reverse_execution.h): `thread`, stopped by a point on the way, goes on from
    // there unprobed, as after a resume.
    void pass(const GuestThread &thread);
    // The machine's state was put back: no stop, pass, step or fault from before holds.
    void forget_stops();
    // Runs `write` as the debugger's own writes, which no watchpoint sees (memory put back).
    template <class Write> void own_writes(Write write) {
        writing_ = true;
        struct Written {
            bool &writing;
            ~Written() { writing = false; }
        } written{writing_};
        write();
    }
    // Called whenever the client changes a register or memory.
    void on_edit(std::function<void()> edited) { edited_ = std::move(edited); }

  private:
    struct Breakpoint {
        PointKind kind;
    };
    struct Watchpoint {
        std::uint32_t begin;
        std::uint32_t length;
        PointKind kind;
        friend auto operator<=>(const Watchpoint &, const Watchpoint &) = default;
    };
    struct Step {
        std::int32_t thread;
    };
    struct Fault {
        std::int32_t thread;
        std::uint32_t bad_address;
        std::uint32_t cause;
    };

    GuestThread *live_thread(std::int32_t id);
    // The thread the CPU runs, or the one a stop names when none does.
    std::int32_t running_thread();
    bool probe(std::uint32_t pc);
    bool watched(const WatchedAccess &access);
    std::optional<StopEvent> breakpoint_at(std::uint32_t pc) const;
    // The same memory, whatever view an address is in: its arena offset (nullopt if unmapped).
    std::optional<std::uint32_t> location(std::uint32_t address) const;
    // Tells the CPU what to probe and, when they changed, which ranges to watch: once as the
    // module goes on, however many points gdb set meanwhile.
    void update_probing();
    // Lifts the probe at `pc` when no breakpoint needs it (one there, or in its delay slot).
    void unprobe_unless_needed(std::uint32_t pc);

    Machine &machine_;
    std::map<std::uint32_t, Breakpoint> breakpoints_; // by the address asked for
    std::multiset<Watchpoint> watchpoints_;           // gdb may set one twice, and remove one
    bool watches_changed_ = false;                    // since the CPU was last told
    std::optional<Step> step_;
    std::map<std::int32_t, std::uint32_t> passes_; // thread -> the pc it goes on from unprobed
    std::optional<StopEvent> stop_;
    std::optional<Fault> fault_;
    std::int32_t last_stopped_ = 0;
    bool writing_ = false; // within write_memory
    std::function<void()> edited_;
};

} // namespace zelvo::gdb
