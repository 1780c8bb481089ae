// Going backwards, for gdb's reverse-stepi and reverse-continue (bs, bc): the timeline's nearest
// snapshot before the point wanted put back, and the machine run forward from there to exactly
// that point. The machine asks before each thread runs how far it may go (allowance()); a thread
// told 0 stops there (stopped()).
//
// - A step back: from the snapshot before, the thread runs at full speed to two instructions
//   before where it stands, then one instruction at a time, each point noted, up to where it
//   stands; the last point noted is where the step back lands (a branch with its delay slot, or a
//   system call, is one step, as forward). The snapshot is put back again and the machine run to
//   that point. A thread with nothing before it in the timeline stays where it is: "no more
//   reverse-execution history".
// - A continue back: from the snapshot before the present, the machine runs to the present, the
//   breakpoints and watchpoints it meets on the way noted and passed; then from the snapshot
//   before that one to it, and so on back to the timeline's start. The latest one met is where it
//   lands; with none, the timeline's start. A watchpoint met by the code lands after the access
//   (gdb steps back over it and compares the values, as a watchpoint is taken going backwards).
//
// Points are moments (moment.h): the same in every run from the same snapshot.
#pragma once

#include "handheld/debug/machine_target.h"
#include "handheld/machine.h"
#include "handheld/timeline/moment.h"
#include "handheld/timeline/timeline.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo::gdb {

class ReverseExecution {
  public:
    ReverseExecution(Machine &machine, Timeline &timeline, MachineTarget &target)
        : machine_(machine), timeline_(timeline), target_(target) {}

    // Start going back, from where the module stands now: nullopt once the machine runs to the
    // point, the stop at once when there is none to go to.
    std::optional<StopEvent> step_back(std::int32_t thread);
    std::optional<StopEvent> continue_back();
    bool active() const { return phase_ != Phase::Idle; }
    // Going back ends where the machine stands (an interrupt, a client gone).
    void cancel() { phase_ = Phase::Idle; }

    std::uint64_t allowance(const GuestThread &thread);
    // At rest (Debugger::at_rest): a point reached between two threads' runs; as stopped().
    std::optional<StopEvent> at_rest();
    // The machine stopped `thread` for the debugger while going back: `hit` is the breakpoint or
    // watchpoint that did it, if any. The stop to report, or none: the machine runs on (`thread`
    // may be gone then: the machine was put back).
    std::optional<StopEvent> stopped(const GuestThread &thread, const RunOutcome &outcome,
                                     std::optional<StopEvent> hit);

  private:
    enum class Phase {
        Idle,
        Find, // a step back: noting the thread's points up to where it stands
        Scan, // a continue back: noting the points met, up to end_
        GoTo, // to target_, then the stop (after one step more, for an access)
        Step, // one step of thread_, then the stop
    };
    struct Point {
        Moment moment;
        std::uint32_t pc = 0;
    };
    struct Hit {
        Moment moment;
        StopEvent stop;
        bool after = false; // the stop belongs after the instruction (the code's access)
    };

    // How far the thread running may go toward `target`: 0 once there.
    std::uint64_t toward(Moment target) const;
    void restore(std::size_t snapshot);
    void find_from(std::size_t snapshot);
    void scan_from(std::size_t snapshot, Moment end);
    void go_to(std::size_t snapshot, Moment target, StopEvent stop, bool step_after);
    // Where a find ended: on to the point found, or further back.
    std::optional<StopEvent> found();
    std::optional<StopEvent> scanned();
    // At the point gone to: the stop, or one step of `thread` first (null: none is running).
    std::optional<StopEvent> arrived(const GuestThread *thread);
    // The stop at the machine's current point: the timeline's start.
    StopEvent history_begins();
    std::optional<StopEvent> finish(StopEvent stop);

    Machine &machine_;
    Timeline &timeline_;
    MachineTarget &target_;
    Phase phase_ = Phase::Idle;
    std::size_t snapshot_ = 0; // where this pass began
    Moment present_;           // where the module stood when going back began
    // A step back's thread, its instructions and pc where it stands, and its points noted.
    std::int32_t thread_ = 0;
    std::uint64_t count_ = 0;
    std::uint32_t stand_ = 0;
    std::vector<Point> points_;
    // A continue back's end of this pass, and the latest point met in it.
    Moment end_;
    std::optional<Hit> hit_;
    // Where to go, and what to say there.
    Moment target_moment_;
    StopEvent stop_;
    bool step_after_ = false;
    bool stepped_ = false;
};

} // namespace zelvo::gdb
