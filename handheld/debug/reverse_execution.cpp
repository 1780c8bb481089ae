/*
 * Goes back in time by restoring an earlier snapshot from the timeline and re-running forward
 * under instruction allowances, one phase at a time. step_back enters Find, which notes each
 * moment of the stepping thread just before where it stood. continue_back enters Scan, which
 * replays up to an end moment and keeps the last point hit. Both then use GoTo to restore the same
 * snapshot and run to the chosen moment, optionally followed by one Step. allowance, at_rest and
 * stopped drive the phases, and they return the stop event when a phase finishes. A phase that
 * finds nothing moves to the snapshot before it, until history begins.
 */
#include "handheld/debug/reverse_execution.h"

#include <iostream>
#include <limits>

namespace zelvo::gdb {

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

} // namespace

// If the running thread is still in an earlier switch than the target, it may run without limit;
// otherwise it may run the difference in instructions. For example, now {3 switches, 100
// instructions} and target {3, 140} give 40.
std::uint64_t ReverseExecution::toward(Moment target) const {
    const Moment now = moment_of(machine_);
    if (now >= target)
        return 0;
    if (now.switches < target.switches)
        return kNoLimit; // this thread runs until it waits, before the target's switch
    return target.instructions - now.instructions;
}

void ReverseExecution::restore(std::size_t snapshot) {
    snapshot_ = snapshot;
    std::vector<std::string> failures;
    // Restoring goes through own_writes so that memory put back trips no watchpoint. Failures are
    // reported but do not stop the restore.
    target_.own_writes([&] { failures = timeline_.restore(snapshot); });
    for (const std::string &line : failures)
        std::cerr << "handheld: going back, " << line << std::endl;
    // Drops any stop, pass, step or fault from the abandoned future.
    target_.forget_stops();
}

StopEvent ReverseExecution::history_begins() {
    StopEvent stop;
    stop.thread = target_.current_thread();
    stop.history_begins = true;
    return stop;
}

std::optional<StopEvent> ReverseExecution::finish(StopEvent stop) {
    phase_ = Phase::Idle;
    return stop;
}

std::optional<StopEvent> ReverseExecution::step_back(std::int32_t thread) {
    const GuestThread *t = machine_.system().threads.find(thread);
    // With no such thread or no snapshot, it reports that history begins without moving.
    if (t == nullptr || timeline_.size() == 0) {
        StopEvent stop;
        stop.thread = thread;
        stop.history_begins = true;
        return stop;
    }
    present_ = moment_of(machine_);
    thread_ = thread;
    // The thread's instruction count and pc at the present let Find recognise the spot it started
    // from.
    count_ = t->instructions;
    stand_ = t->context.pc;
    find_from(timeline_.latest_at(present_));
    return std::nullopt;
}

std::optional<StopEvent> ReverseExecution::continue_back() {
    if (timeline_.size() == 0)
        return history_begins();
    present_ = moment_of(machine_);
    // Scan the newest snapshot up to the present; a hit found there is the nearest going back.
    scan_from(timeline_.latest_at(present_), present_);
    return std::nullopt;
}

void ReverseExecution::find_from(std::size_t snapshot) {
    restore(snapshot);
    points_.clear();
    phase_ = Phase::Find;
}

void ReverseExecution::scan_from(std::size_t snapshot, Moment end) {
    restore(snapshot);
    end_ = end;
    hit_.reset();
    phase_ = Phase::Scan;
}

void ReverseExecution::go_to(std::size_t snapshot, Moment target, StopEvent stop, bool step_after) {
    restore(snapshot);
    target_moment_ = target;
    stop_ = stop;
    step_after_ = step_after;
    phase_ = Phase::GoTo;
}

std::uint64_t ReverseExecution::allowance(const GuestThread &thread) {
    switch (phase_) {
    case Phase::Idle:
        return kNoLimit;
    case Phase::Find: {
        const std::uint64_t left = toward(present_);
        // Other threads run freely up to the present, and a result of 0 means the present is
        // reached.
        if (left == 0 || thread.uid != thread_)
            return left;
        if (thread.instructions == count_ && thread.context.pc == stand_)
            return 0; // where it stood: the last point noted is the one before
        // Far from where it stood, the thread runs in one go to two instructions short. With
        // count_ at 1000 and the thread at 500, it may run 498 and reach 998, and is then stepped
        // one at a time.
        if (thread.instructions + 2 < count_)
            return std::min(left, count_ - 2 - thread.instructions);
        const Moment now = moment_of(machine_);
        // Avoids noting the same moment twice when allowance is asked again without progress.
        if (points_.empty() || points_.back().moment != now)
            points_.push_back({now, thread.context.pc});
        return 1;
    }
    case Phase::Scan:
        return toward(end_);
    case Phase::GoTo:
        return toward(target_moment_);
    case Phase::Step:
        if (thread.uid != thread_)
            return kNoLimit;
        // Step runs exactly one instruction of thread_, then holds it.
        if (stepped_)
            return 0;
        stepped_ = true;
        return 1;
    }
    return kNoLimit;
}

std::optional<StopEvent> ReverseExecution::at_rest() {
    switch (phase_) {
    case Phase::Find:
        if (moment_of(machine_) >= present_)
            return found(); // where it stood, without having stood there again: as far as it goes
        break;
    case Phase::Scan:
        if (moment_of(machine_) >= end_)
            return scanned();
        break;
    case Phase::GoTo:
        if (moment_of(machine_) >= target_moment_)
            return arrived(machine_.system().threads.running());
        break;
    case Phase::Step:
        if (machine_.system().threads.find(thread_) == nullptr)
            return finish(stop_); // its step ended it: the stop is where the machine stands
        break;
    case Phase::Idle:
        break;
    }
    return std::nullopt;
}

std::optional<StopEvent> ReverseExecution::stopped(const GuestThread &thread,
                                                   const RunOutcome &outcome,
                                                   std::optional<StopEvent> hit) {
    if (hit) { // a point on the way
        const Moment now = moment_of(machine_);
        // Later hits overwrite earlier ones, so hit_ ends up as the last one before end_, the
        // first one met going back. The after flag asks for one step past a watched access made by
        // the code.
        if (phase_ == Phase::Scan && now < end_) {
            hit->thread = thread.uid;
            hit_ = Hit{now, *hit, outcome.watched && !outcome.watched->outside};
        }
        // The thread goes on past the point unprobed, so the replay continues.
        target_.pass(thread);
        return std::nullopt;
    }
    switch (phase_) {
    case Phase::Find:
        return found();
    case Phase::Scan:
        return scanned();
    case Phase::GoTo:
        return arrived(&thread);
    case Phase::Step:
        return finish(stop_);
    case Phase::Idle:
        break;
    }
    return std::nullopt;
}

std::optional<StopEvent> ReverseExecution::arrived(const GuestThread *thread) {
    // The extra step applies only to the thread the stop names; otherwise it stops at the moment
    // itself.
    if (!step_after_ || thread == nullptr || thread->uid != stop_.thread)
        return finish(stop_);
    // The code's access: the stop comes after it, one step on.
    target_.pass(*thread);
    thread_ = thread->uid;
    stepped_ = false;
    phase_ = Phase::Step;
    return std::nullopt;
}

std::optional<StopEvent> ReverseExecution::found() {
    StopEvent stop;
    stop.thread = thread_;
    if (!points_.empty()) {
        // Restores the same snapshot and runs to the last instruction noted before where it stood.
        go_to(snapshot_, points_.back().moment, stop, false);
        return std::nullopt;
    }
    if (snapshot_ > 0) { // it ran no instruction since that snapshot: further back
        find_from(snapshot_ - 1);
        return std::nullopt;
    }
    // Nothing before where it stands: it stays there, the machine as it was.
    stop.history_begins = true;
    // Already at the present, it stops here; otherwise it first runs back to the present.
    if (moment_of(machine_) >= present_)
        return finish(stop);
    target_moment_ = present_;
    stop_ = stop;
    step_after_ = false;
    phase_ = Phase::GoTo;
    return std::nullopt;
}

std::optional<StopEvent> ReverseExecution::scanned() {
    if (hit_) {
        const Hit hit = *hit_;
        go_to(snapshot_, hit.moment, hit.stop, hit.after);
        return std::nullopt;
    }
    // No hit anywhere back to the first snapshot: the machine is left there and history begins.
    if (snapshot_ == 0) {
        restore(0);
        return finish(history_begins());
    }
    const Moment end = timeline_.moment(snapshot_);
    // Scans the previous snapshot only up to where this one starts, so each stretch is replayed
    // once.
    scan_from(snapshot_ - 1, end);
    return std::nullopt;
}

} // namespace zelvo::gdb
