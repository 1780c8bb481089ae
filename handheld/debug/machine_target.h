// The machine as the protocol's DebugTarget: its threads' saved registers, its memory, and the
// CPU's probes as breakpoints, watchpoints and single steps.
//
// A step runs one instruction of its thread; a branch runs with its delay slot, so a step lands
// on the branch's target or after the slot, never in a slot. A step onto a stub stops before the
// system call; the next runs the call and stops where it returns to, once the thread goes on (a
// blocking call may let other threads run meanwhile). A watchpoint stops before the instruction
// that would touch the watched bytes (found by decoding every instruction while one is set), or
// before the branch whose delay slot would. Breakpoints in a delay slot are set on its branch.
#pragma once

#include "handheld/debug/debug_target.h"
#include "handheld/machine.h"

#include <map>
#include <optional>
#include <vector>

namespace zelvo::gdb {

class MachineTarget : public DebugTarget {
  public:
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
    // Every point and step removed: the module runs as if no debugger had come.
    void clear();
    // Why the probe stopped the CPU, once.
    std::optional<StopEvent> take_stop();

  private:
    struct Breakpoint {
        PointKind kind;
        std::uint32_t at; // the probed address: the branch's for a delay slot
    };
    struct Watchpoint {
        PointKind kind;
        std::uint32_t begin;
        std::uint32_t length;
    };
    struct Step {
        std::int32_t thread;
        std::uint32_t pc;
        bool began = false;
    };
    struct Exempt { // a thread's first instruction after a stop is no stop
        std::int32_t thread;
        std::uint32_t pc;
    };

    GuestThread *live_thread(std::int32_t id);
    bool probe(std::uint32_t pc);
    std::optional<StopEvent> breakpoint_at(std::uint32_t pc) const;
    // The watchpoint the instruction `word` at `pc` would trigger; `link` is the value a
    // linking branch before it gave its link register.
    std::optional<StopEvent> watch_hit(std::uint32_t word,
                                       std::optional<std::pair<int, std::uint32_t>> link) const;
    void update_probing();

    Machine &machine_;
    std::map<std::uint32_t, Breakpoint> breakpoints_; // by the address asked for
    std::vector<Watchpoint> watchpoints_;
    std::optional<Step> step_;
    std::optional<Exempt> exempt_;
    std::optional<std::uint32_t> slot_; // the delay slot the instruction probed last leads to
    std::optional<StopEvent> stop_;
    std::int32_t last_stopped_ = 0;
};

} // namespace zelvo::gdb
