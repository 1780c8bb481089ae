/*
 * Snapshots the machine at rest points. Each snapshot keeps the state, the moment, the input
 * position and, in PageHistory, the pages changed since the snapshot before it. Snapshots are
 * thinned to a byte budget. Pages written since base_ (the snapshot memory stands on) are tracked
 * in dirty_ from the memory's written pages, so restore rewrites only pages that may differ.
 * take_input must come before start. at_rest takes snapshots when due. restore starts a replay
 * that lasts until the present moment is reached again, and edited cuts off the snapshots beyond
 * the current moment.
 */
#include "handheld/timeline/timeline.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zelvo {

namespace {

// What a snapshot's state takes of host memory, roughly: its containers' elements and strings.
std::size_t state_bytes(const Machine::State &state) {
    // A rough estimate: it counts container nodes and string lengths, not the allocator's real
    // sizes.
    constexpr std::size_t kNode = 48; // a tree node's own bookkeeping
    const ThreadManager::State &threads = state.system.threads;
    std::size_t bytes = sizeof(Machine::State);
    for (const auto &[uid, thread] : threads.threads)
        bytes += kNode + sizeof(GuestThread) + thread.name.size() + thread.waiting_for.size();
    bytes += (threads.ready.size() + threads.waking.size()) * kNode;
    for (const auto &[name, count] : threads.ended)
        bytes += kNode + sizeof(count) + name.size();
    for (const auto &[uid, block] : state.system.allocator.blocks)
        bytes += kNode + sizeof(block) + block.name.size();
    bytes += state.system.allocator.holes.size() * kNode;
    bytes += state.calls.size() * sizeof(std::uint64_t);
    bytes += state.watched_writes.size() * kNode;
    for (const auto &[uid, names] : state.stick.open_dirs)
        for (const std::string &name : names)
            bytes += kNode + sizeof(name) + name.size();
    return bytes;
}

} // namespace

Timeline::Timeline(Machine &machine, TimelineOptions options)
    : machine_(machine), options_(options), dirty_(GuestMemory::kArenaPages),
      ever_written_(GuestMemory::kArenaPages) {}

Timeline::~Timeline() {
    // The live driver goes back only if this timeline's wrapper is still the machine's driver.
    if (input_ && machine_.driver() == input_.get())
        machine_.set_driver(live_);
}

void Timeline::take_input() {
    // Only the first call wraps the machine's current driver, so a second call does not wrap the
    // wrapper.
    if (input_)
        return;
    live_ = machine_.driver();
    input_ = std::make_unique<ReplayedInput>(live_);
    machine_.set_driver(input_.get());
}

void Timeline::start() {
    if (started_)
        return;
    if (!input_)
        throw std::logic_error("a timeline begins once the run's input goes through it");
    started_ = true;
    machine_.memory_stick().log_renames(true);
    input_->set_logging(true);
    // The first snapshot holds every page ever written: the others are zeros.
    collect_written();
    // The first snapshot is compared against zeros, so every page ever written must be marked for
    // it.
    for (std::uint32_t page = 0; page < GuestMemory::kArenaPages; ++page)
        if (ever_written_[page])
            mark_dirty(page);
    base_ = 0;
    take();
}

void Timeline::stop() {
    if (!started_)
        return;
    started_ = false;
    machine_.memory_stick().log_renames(false);
    input_->set_logging(false);
    snapshots_.clear();
    states_bytes_ = 0;
    history_.clear();
    clear_dirty();
}

void Timeline::mark_dirty(std::uint32_t page) {
    // The flags stop a page being listed twice; dirty_list_ stays unsorted until dirty_pages sorts
    // a copy.
    if (!dirty_[page]) {
        dirty_[page] = 1;
        dirty_list_.push_back(page);
    }
}

void Timeline::clear_dirty() {
    for (const std::uint32_t page : dirty_list_)
        dirty_[page] = 0;
    dirty_list_.clear();
}

void Timeline::collect_written() {
    written_.clear();
    machine_.memory().take_written_pages(written_);
    for (const std::uint32_t page : written_) {
        mark_dirty(page);
        ever_written_[page] = 1;
    }
}

// Marks the pages held by snapshots with seq in (after, upto]. With after = 3 and upto = 7, the
// pages of snapshots 4 to 7 are exactly those whose bytes may differ between 3 and 7.
void Timeline::mark_held(std::uint64_t after, std::uint64_t upto) {
    auto snapshot =
        std::upper_bound(snapshots_.begin(), snapshots_.end(), after,
                         [](std::uint64_t seq, const Snapshot &s) { return seq < s.seq; });
    for (; snapshot != snapshots_.end() && snapshot->seq <= upto; ++snapshot)
        for (const std::uint32_t page : snapshot->pages)
            mark_dirty(page);
}

std::vector<std::uint32_t> Timeline::dirty_pages() const {
    std::vector<std::uint32_t> pages = dirty_list_;
    std::sort(pages.begin(), pages.end());
    return pages;
}

bool Timeline::due() const {
    // Needs at least one snapshot, which start guarantees before at_rest can take another.
    const Snapshot &last = snapshots_.back();
    return machine_.system().now - last.state.system.now >= options_.every_us ||
           work_between(last.moment, moment_of(machine_)) >= options_.every_work;
}

void Timeline::at_rest() {
    // Reaching the present ends the replay, and snapshots may be taken again from then on.
    if (replaying_ && moment_of(machine_) >= present_)
        end_replay();
    if (started_ && !replaying_ && due())
        take();
}

void Timeline::take() {
    collect_written();
    // Against the latest snapshot: what was written since the one memory stands on, and where
    // that one and the latest differ.
    if (!snapshots_.empty())
        mark_held(base_, snapshots_.back().seq);
    // Seqs strictly increase, as PageHistory::keep requires.
    const std::uint64_t seq = next_seq_++;
    Snapshot snapshot{seq,
                      moment_of(machine_),
                      machine_.state(),
                      input_->position(),
                      history_.keep(seq, dirty_pages(), machine_.memory()),
                      0};
    // The snapshot's byte estimate includes its own page list, which merge can later enlarge.
    snapshot.state_bytes = state_bytes(snapshot.state) + sizeof(Snapshot) +
                           snapshot.pages.size() * sizeof(std::uint32_t);
    states_bytes_ += snapshot.state_bytes;
    snapshots_.push_back(std::move(snapshot));
    clear_dirty();
    // Memory now stands on this snapshot, and later writes are tracked against it.
    base_ = seq;
    ++taken_;
    thin();
    peak_bytes_ = std::max(peak_bytes_, bytes());
}

std::size_t Timeline::bytes() const {
    return states_bytes_ + history_.bytes() + (input_ ? input_->log().bytes() : 0) +
           machine_.memory_stick().rename_log_bytes();
}

void Timeline::thin() {
    // The snapshot to drop is the one whose neighbours lie closest together for how far back it
    // lies: snapshots end up spaced in proportion to their age.
    while (snapshots_.size() > 2 && bytes() > options_.budget) {
        const Moment latest = snapshots_.back().moment;
        std::size_t victim = 1;
        double best = std::numeric_limits<double>::max();
        for (std::size_t i = 1; i + 1 < snapshots_.size(); ++i) {
            const double gap = static_cast<double>(
                work_between(snapshots_[i - 1].moment, snapshots_[i + 1].moment));
            // The +1 keeps the latest's neighbours from dividing by zero. Example: neighbours 1000
            // apart with age 9999 score 1000 / 10000 = 0.1, below a recent one scoring 500 / 1000
            // = 0.5.
            const double age = static_cast<double>(work_between(snapshots_[i].moment, latest) + 1);
            // A strict comparison keeps the earliest snapshot among equal scores.
            if (gap / age < best) {
                best = gap / age;
                victim = i;
            }
        }
        thin_one(victim);
    }
}

void Timeline::thin_one(std::size_t index) {
    Snapshot &gone = snapshots_.at(index);
    Snapshot &next = snapshots_.at(index + 1);
    const std::size_t pages_before = next.pages.size();
    history_.merge(gone.seq, gone.pages, next.seq, next.pages);
    // merge appends to next.pages the pages gone's versions carried over, and their list entries
    // are charged to next.
    const std::size_t taken = (next.pages.size() - pages_before) * sizeof(std::uint32_t);
    next.state_bytes += taken;
    states_bytes_ += taken;
    states_bytes_ -= gone.state_bytes;
    // gone and next are not used after the erase, which invalidates them.
    snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(index));
    ++thinned_;
}

std::size_t Timeline::latest_at(Moment moment) const {
    const auto after =
        std::upper_bound(snapshots_.begin(), snapshots_.end(), moment,
                         [](Moment m, const Snapshot &snapshot) { return m < snapshot.moment; });
    // Snapshots at moments a < b < c: a moment between b and c gives b's index. A moment before a
    // still gives 0.
    return after == snapshots_.begin() ? 0
                                       : static_cast<std::size_t>(after - snapshots_.begin()) - 1;
}

std::vector<std::string> Timeline::restore(std::size_t index) {
    const Snapshot &snapshot = snapshots_.at(index);
    // The first restore of a replay saves the present and the pacing, so end_replay can put them
    // back.
    if (!replaying_) {
        present_ = moment_of(machine_);
        paced_ = machine_.paced();
        replaying_ = true;
        input_->set_replaying(true);
        machine_.set_paced(false); // up to the present as fast as it goes
    }
    // Memory: every page that may differ between the one memory stands on and this one.
    collect_written();
    // The pages of snapshots between base_ and the target, in either direction, are the ones whose
    // bytes may differ.
    mark_held(std::min(base_, snapshot.seq), std::max(base_, snapshot.seq));
    static const PageHistory::Bytes kZeros{};
    GuestMemory &memory = machine_.memory();
    for (const std::uint32_t page : dirty_pages()) {
        const PageHistory::Bytes *bytes = history_.at(page, snapshot.seq);
        memory.write(page_address(page), bytes != nullptr ? *bytes : kZeros);
    }
    // Takes the restore's own writes from the memory, so they do not count as dirty against the
    // new base.
    collect_written(); // those writes: memory is the snapshot's now
    clear_dirty();
    base_ = snapshot.seq;
    input_->rewind(snapshot.input);
    return machine_.restore(snapshot.state);
}

void Timeline::end_replay() {
    replaying_ = false;
    input_->set_replaying(false);
    if (paced_)
        machine_.set_paced(true);
}

void Timeline::edited() {
    if (!replaying_)
        return;
    const Moment now = moment_of(machine_);
    // Snapshots beyond the current moment are dropped, but the first one always stays.
    while (snapshots_.size() > 1 && snapshots_.back().moment > now) {
        history_.drop(snapshots_.back().seq, snapshots_.back().pages);
        states_bytes_ -= snapshots_.back().state_bytes;
        snapshots_.pop_back();
    }
    present_ = now;
    end_replay();
}

TimelineFigures Timeline::figures() const {
    return {snapshots_.size(), taken_, thinned_, bytes(), peak_bytes_};
}

} // namespace zelvo
