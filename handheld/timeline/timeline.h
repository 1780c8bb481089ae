// The timeline of a run: snapshots of the machine's whole state taken as it runs, so that it can
// be put back as it was at any of them and run on from there, exactly as it ran the first time.
//
// A snapshot holds every part's state (Machine::State), where the input log stood, and guest
// memory in pages: those written since the snapshot before and changed (PageHistory). One is
// taken at the start, then at rest (Debugger::at_rest) once the machine has done `every_work`
// instructions' worth of work since the last (work_between), or `every_us` of virtual time has
// passed: what running on from the last one costs stays small, and an idle module's few
// snapshots are still no further apart than that. Their host memory has a budget: past it,
// snapshots are thinned, the older ones first, so that they lie ever further apart the further
// back they are; the first and the latest stay.
//
// Put back (restore()), the machine runs on from the snapshot before the present, the furthest
// point it had reached: the module takes the samples it took then (ReplayedInput), makes the same
// renames again on the host folder (the Memory Stick undid those since the snapshot), and its
// clock runs unpaced. From the present on, the run is live again: the driver's input, pacing and
// snapshots as before.
#pragma once

#include "handheld/machine.h"
#include "handheld/timeline/moment.h"
#include "handheld/timeline/page_history.h"
#include "handheld/timeline/replayed_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {

struct TimelineOptions {
    std::uint64_t every_us = 10'000'000;
    std::uint64_t every_work = 4'000'000;
    std::size_t budget = std::size_t{48} << 20; // bytes
};

struct TimelineFigures {
    std::size_t snapshots = 0; // kept now
    std::uint64_t taken = 0;   // since the start
    std::uint64_t thinned = 0;
    std::size_t bytes = 0;      // host memory now: snapshots, pages, the input and rename logs
    std::size_t peak_bytes = 0; // at most, since the start
};

class Timeline {
  public:
    explicit Timeline(Machine &machine, TimelineOptions options = {});
    ~Timeline();
    Timeline(const Timeline &) = delete;
    Timeline &operator=(const Timeline &) = delete;

    // The run's input goes through the timeline from now on: once, after the run has started
    // (Machine::start gave it its driver).
    void take_input();
    // Begins at the machine's current point, which must be at rest: the first snapshot.
    void start();
    // Ends: every snapshot and log dropped. A run taken back still replays up to the present.
    void stop();
    bool started() const { return started_; }

    // At rest: ends the replay at the present; takes a snapshot when one is due.
    void at_rest();

    std::size_t size() const { return snapshots_.size(); }
    Moment moment(std::size_t index) const { return snapshots_.at(index).moment; }
    // The latest snapshot at or before `moment`; the first when there is none.
    std::size_t latest_at(Moment moment) const;
    // Puts the machine back as it was at snapshot `index`: memory (through its writes: decoded
    // code there is dropped), every part's state, the host folder, the input. What could not be
    // put back on the host, a line each.
    std::vector<std::string> restore(std::size_t index);

    // Whether the run is before the present, and the present.
    bool replaying() const { return replaying_; }
    Moment present() const { return present_; }
    // The debugger changed the module's registers or memory: from a point before the present, a
    // new history begins there (the snapshots after it are dropped, and it is the present).
    void edited();

    TimelineFigures figures() const;

  private:
    struct Snapshot {
        std::uint64_t seq; // never reused: what its pages are kept under
        Moment moment;
        Machine::State state;
        std::uint64_t input;              // the next sample's index
        std::vector<std::uint32_t> pages; // whose versions it holds, in order
        std::size_t state_bytes;          // all it takes but its pages' bytes
    };

    void take();
    bool due() const;
    void end_replay();
    // Drops snapshot `index` (not the last): its pages go to the next one where it needs them.
    void thin_one(std::size_t index);
    void thin();
    // Takes the memory's marks of pages written into dirty_.
    void collect_written();
    void mark_dirty(std::uint32_t page);
    void clear_dirty();
    // Marks the pages that snapshots with seq in (after, upto] hold.
    void mark_held(std::uint64_t after, std::uint64_t upto);
    std::vector<std::uint32_t> dirty_pages() const;
    std::size_t bytes() const;

    Machine &machine_;
    TimelineOptions options_;
    std::unique_ptr<ReplayedInput> input_;
    Driver *live_ = nullptr; // the driver the run began with
    PageHistory history_;
    std::vector<Snapshot> snapshots_;
    std::uint64_t next_seq_ = 1;
    // Pages that may differ from the snapshot `base_` (by seq): what memory restored to another
    // one, or a snapshot taken now, looks at.
    std::vector<std::uint8_t> dirty_;
    std::vector<std::uint32_t> dirty_list_;  // the pages dirty_ marks
    std::vector<std::uint32_t> written_;     // scratch
    std::vector<std::uint8_t> ever_written_; // since the machine was made: the others are zeros
    std::uint64_t base_ = 0;
    bool started_ = false;
    bool replaying_ = false;
    bool paced_ = false; // before the replay began
    Moment present_;
    std::size_t states_bytes_ = 0; // the snapshots' state_bytes
    std::uint64_t taken_ = 0;
    std::uint64_t thinned_ = 0;
    std::size_t peak_bytes_ = 0;
};

} // namespace zelvo
