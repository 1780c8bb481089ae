/*
 * Runs guest code for the Cpu interface. run loops over blocks taken from or decoded into the code
 * cache. It hands each block to the native backend where that has host code, and to the threaded
 * execute otherwise, then turns each exit into a RunOutcome. Accesses that leave the fast path
 * reach slow_read and slow_write, which fault unmapped addresses, stop on watched ranges, count
 * stores in counted ranges and drop the decoded code a write changes. Per-page watch, count and
 * code flags decide, through update_traps, which pages trap reads and writes.
 */
#include "handheld/cpu/interpreter.h"

#include <algorithm>
#include <cstring>

namespace zelvo {

namespace {

// Instructions between two looks at the wall clock: well under a millisecond of guest code. Code
// decoded meanwhile brings the look forward: decoding an operation takes some twenty times as long
// as running one, and code that jumps somewhere new all the time runs little else.
constexpr std::uint64_t kInstructionsPerClockCheck = 1u << 18;
// Decoding forces an early clock check: once 8192 operations are decoded, the clock is read even
// if 2^18 instructions have not run.
constexpr std::uint64_t kDecodedPerClockCheck = 1u << 13;

// User mode, interrupts on, the floating-point unit usable: what user code's status reads.
constexpr std::uint32_t kUserStatus = 0x20000011;

// A guest address that reaches the arena offset `offset` (RAM or graphics memory, plain view).
std::uint32_t canonical_address(std::uint32_t offset) {
    // Arena offsets below kArenaVram are RAM, the rest graphics memory: offset kArenaVram + 0x10
    // gives kVramBase + 0x10.
    return offset < GuestMemory::kArenaVram ? kRamBase + offset
                                            : kVramBase + (offset - GuestMemory::kArenaVram);
}

} // namespace

// code_ is given update_traps to call for a page, so whether a page holds code feeds into its
// write trap. The page flag vectors hold one byte per arena page.
Interpreter::Interpreter(GuestMemory &memory, std::size_t code_budget,
                         const BackendFactory &backend)
    : memory_(memory), code_(
                           memory, [this](std::uint32_t page) { update_traps(page); }, code_budget),
      page_watched_(GuestMemory::kArenaPages), page_counted_(GuestMemory::kArenaPages) {
    // With no block, execute only fills handlers_. rules_.handlers must be copied after this call,
    // or the code cache would decode against null handlers.
    execute(nullptr, 0);
    rules_.handlers = handlers_;
    rules_.probed = [this](std::uint32_t, std::uint32_t offset) {
        // The empty check skips hashing when no probes are set.
        return probe_every_ || (!probes_.empty() && probes_.contains(offset));
    };
    rules_.in_stubs = [this](std::uint32_t pc) { return in_stubs(pc); };
    // From here on, writes from outside the guest reach written(). The destructor removes the
    // observer so none arrives after this object is gone.
    memory_.set_observer(this);
    // Made last, once everything the backend can reach through this interpreter is set up.
    if (backend)
        native_ = backend(*this);
}

Interpreter::~Interpreter() {
    memory_.set_observer(nullptr);
}

// ---- registers

void Interpreter::set_reg(int r, std::uint32_t value) {
    // Register 0 and numbers outside 1..31 are ignored, so $zero keeps reading 0.
    if (r > 0 && r < 32)
        state_.gpr[r] = value;
}

CpuContext Interpreter::save() const {
    CpuContext c;
    std::copy_n(state_.gpr, 32, c.gpr.begin());
    c.hi = state_.hi;
    c.lo = state_.lo;
    c.pc = state_.pc;
    std::copy_n(state_.fpr, 32, c.fpr.begin());
    c.fcsr = state_.fcsr;
    return c;
}

void Interpreter::restore(const CpuContext &c) {
    std::copy(c.gpr.begin(), c.gpr.end(), state_.gpr);
    // Forces $zero back to 0 whatever the context holds.
    state_.gpr[0] = 0;
    state_.hi = c.hi;
    state_.lo = c.lo;
    state_.pc = c.pc;
    std::copy(c.fpr.begin(), c.fpr.end(), state_.fpr);
    state_.fcsr = c.fcsr;
    state_.linked = false; // another thread, or the kernel, ran meanwhile
}

std::uint32_t Interpreter::status_register() const {
    return kUserStatus;
}

std::optional<CodeCacheFigures> Interpreter::code_cache_figures() const {
    CodeCacheFigures figures;
    figures.budget = code_.budget();
    figures.peak = code_.peak();
    figures.blocks = code_.blocks();
    figures.flushes = code_.flushes();
    if (native_)
        native_->add_figures(figures);
    return figures;
}

// ---- stubs, probes, watched and counted memory

void Interpreter::set_stubs(std::uint32_t begin, std::uint32_t end, StubHandler handler) {
    stub_handler_ = std::move(handler);
    // An empty range (begin >= end) stores 0 and 0, so in_stubs is false for every pc. The end
    // bound is the last stub byte's physical address plus one.
    stub_begin_ = begin < end ? physical_address(begin) : 0;
    stub_end_ = begin < end ? physical_address(end - 1) + 1 : 0;
    code_.drop_all(); // blocks decoded before have no stub calls
}

bool Interpreter::in_stubs(std::uint32_t pc) const {
    const std::uint32_t p = physical_address(pc);
    return p >= stub_begin_ && p < stub_end_;
}

void Interpreter::probe_at(std::uint32_t pc) {
    const std::optional<std::uint32_t> offset = memory_.arena_offset(pc);
    // insert reports false for an offset already probed, so a repeated probe drops nothing.
    // Dropping the 4 bytes makes the blocks covering that instruction decode again with the probe
    // in place.
    if (offset && probes_.insert(*offset).second)
        code_.drop(*offset, 4);
}

void Interpreter::unprobe_at(std::uint32_t pc) {
    const std::optional<std::uint32_t> offset = memory_.arena_offset(pc);
    if (offset && probes_.erase(*offset) != 0)
        code_.drop(*offset, 4);
}

void Interpreter::probe_every(bool on) {
    // An unchanged setting keeps the cache. A change drops every block, since rules_.probed is
    // consulted when blocks are built.
    if (on == probe_every_)
        return;
    probe_every_ = on;
    code_.drop_all();
}

std::vector<Interpreter::ArenaRange>
Interpreter::arena_ranges(std::span<const AddressRange> ranges) const {
    std::vector<ArenaRange> result;
    for (const AddressRange &r : ranges) {
        // 64-bit so a range reaching the top of the address space doesn't wrap: begin 0xFFFFF000
        // with size 0x1000 ends at 0x100000000.
        const std::uint64_t end = std::uint64_t{r.begin} + r.size;
        for (std::uint64_t a = r.begin; a < end;) {
            // Each chunk stops at the next page boundary because every page maps into the arena on
            // its own. Unmapped chunks are skipped, and a chunk that continues the previous
            // interval in the arena extends it.
            const std::uint64_t chunk_end = std::min(end, (a | kPageMask) + 1);
            const auto size = static_cast<std::uint32_t>(chunk_end - a);
            if (const std::optional<std::uint32_t> offset =
                    memory_.arena_offset(static_cast<std::uint32_t>(a))) {
                if (!result.empty() && result.back().end == *offset)
                    result.back().end += size;
                else
                    result.push_back({*offset, *offset + size});
            }
            a = chunk_end;
        }
    }
    // Sorting, then merging intervals that overlap or touch, yields the sorted, disjoint list that
    // overlaps relies on: [0x100,0x200) and [0x200,0x280) become [0x100,0x280).
    std::sort(result.begin(), result.end(),
              [](const ArenaRange &a, const ArenaRange &b) { return a.begin < b.begin; });
    std::vector<ArenaRange> merged;
    for (const ArenaRange &r : result) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

bool Interpreter::overlaps(const std::vector<ArenaRange> &ranges, std::uint32_t offset,
                           std::uint32_t size) {
    // Sorted and apart: the first range ending after `offset` is the only one that may reach it.
    const auto first = std::partition_point(
        ranges.begin(), ranges.end(), [offset](const ArenaRange &r) { return r.end <= offset; });
    // With ranges [0x100,0x200) and [0x300,0x400), offset 0x1FE size 4 finds the first and 0x100 <
    // 0x202, so it overlaps. Offset 0x200 size 4 finds the second, and 0x300 < 0x204 fails.
    return first != ranges.end() && first->begin < offset + size;
}

void Interpreter::watch(std::span<const AddressRange> ranges) {
    watched_ = arena_ranges(ranges);
    // The old flags are kept so only pages whose watched flag changed get their traps recomputed.
    const std::vector<std::uint8_t> before = page_watched_;
    std::fill(page_watched_.begin(), page_watched_.end(), 0);
    for (const ArenaRange &r : watched_)
        for (std::uint32_t page = r.begin >> kPageBits; page <= (r.end - 1) >> kPageBits; ++page)
            page_watched_[page] = 1;
    for (std::uint32_t page = 0; page < GuestMemory::kArenaPages; ++page)
        if (before[page] != page_watched_[page])
            update_traps(page);
}

void Interpreter::count_stores(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end)
        return;
    // Ranges accumulate: each call adds one and recomputes the arena intervals of all of them.
    // Empty ranges are ignored, and page flags are only ever set here.
    counted_.push_back({begin, end - begin});
    counted_arena_ = arena_ranges(counted_);
    for (const ArenaRange &r : counted_arena_)
        for (std::uint32_t page = r.begin >> kPageBits; page <= (r.end - 1) >> kPageBits; ++page)
            page_counted_[page] = 1;
    for (std::uint32_t page = 0; page < GuestMemory::kArenaPages; ++page)
        if (page_counted_[page])
            update_traps(page);
}

void Interpreter::update_traps(std::uint32_t page) {
    const bool watched = page_watched_[page] != 0;
    // Reads trap only on watched pages. Writes trap on watched, counted or code-holding pages; a
    // page with none of these traps nothing.
    const bool writes = watched || page_counted_[page] != 0 || code_.holds_code(page);
    memory_.set_traps(page, (watched ? GuestMemory::kTrapReads : 0) |
                                (writes ? GuestMemory::kTrapWrites : 0));
}

// ---- the slow ways of memory

bool Interpreter::watch_stops(std::uint32_t address, std::uint32_t size, bool write) {
    // watch_stops_ is off for the first instruction a debugger lets go; with no watcher, nothing
    // stops.
    if (!watch_stops_ || !watcher_)
        return false;
    const std::optional<std::uint32_t> offset = memory_.arena_offset(address);
    if (!offset || !overlaps(watched_, *offset, size))
        return false;
    const WatchedAccess access{address, size, write};
    // The watcher decides whether this access stops. When it does, the access is kept for the
    // Probed outcome.
    if (!watcher_(access))
        return false;
    watched_access_ = access;
    return true;
}

void Interpreter::no_memory(std::uint32_t address, std::uint32_t size, bool write) {
    // Kernel space is no user code's: an address error there, an access to nothing below.
    const bool kernel = address >= 0x80000000u;
    fault_ = FaultReport{};
    fault_.kind = write ? (kernel ? CpuException::AddressStore : CpuException::UnmappedWrite)
                        : (kernel ? CpuException::AddressLoad : CpuException::UnmappedRead);
    fault_.address = address;
    fault_.size = size;
}

const std::uint8_t *Interpreter::slow_read(std::uint32_t address, std::uint32_t size) {
    const std::optional<std::uint32_t> offset = memory_.arena_offset(address);
    if (!offset) {
        no_memory(address, size, false);
        return nullptr;
    }
    // The overlap search runs only on watched pages, so other pages pay one flag lookup.
    if (page_watched_[*offset >> kPageBits] && watch_stops(address, size, false))
        return nullptr;
    memory_.fill(address, false);
    return memory_.arena() + *offset;
}

bool Interpreter::slow_write(std::uint32_t address, std::uint32_t value, std::uint32_t size) {
    const std::optional<std::uint32_t> offset = memory_.arena_offset(address);
    if (!offset) {
        no_memory(address, size, true);
        return false;
    }
    const std::uint32_t page = *offset >> kPageBits;
    if (page_watched_[page] && watch_stops(address, size, true))
        return false;
    std::memcpy(memory_.arena() + *offset, &value, size);
    // Stores count only where they overlap a counted range, not merely a counted page.
    if (page_counted_[page] && overlaps(counted_arena_, *offset, size)) {
        ++stores_;
        stored_bytes_ += size;
    }
    // holds_code skips the drop on pages without code. code_changed_ records that a store dropped
    // decoded code.
    if (code_.holds_code(page) && code_.drop(*offset, size))
        code_changed_ = true;
    memory_.fill(address, true);
    return true;
}

void Interpreter::written(std::uint32_t offset, std::uint32_t size) {
    // A write from outside the code: the loader, a service, the debugger.
    code_.drop(offset, size);
    bool watched = false;
    // Looks for any watched page in the span; the exact overlap test follows only if one is found.
    for (std::uint32_t page = offset >> kPageBits; page <= (offset + size - 1) >> kPageBits; ++page)
        watched = watched || page_watched_[page] != 0;
    // Only one such write is kept at a time: while one is pending, later ones are not reported.
    if (!watched || !watcher_ || !watch_stops_ || pending_watch_ ||
        !overlaps(watched_, offset, size))
        return;
    // Reported at the plain RAM or graphics address of the arena offset, since only the offset is
    // known here.
    const WatchedAccess access{canonical_address(offset), size, true, true};
    if (watcher_(access))
        pending_watch_ = access; // for the machine to report on the thread it was made for
}

// ---- running

Block *Interpreter::block_at(std::uint32_t pc, bool single, bool probed, RunOutcome &ended) {
    // A single step never reuses a cached block; it always decodes afresh.
    if (!single)
        if (Block *cached = code_.find(pc))
            return cached;
    // Reaching the thread return address ends the run as ThreadReturned before anything is decoded
    // there.
    if (physical_address(pc) == kThreadReturnAddress) {
        ended.kind = RunOutcome::Kind::ThreadReturned;
        ended.pc = pc;
        return nullptr;
    }
    rules_.single = single;
    rules_.unprobed = !probed;
    if (!code_.build(pc, rules_, draft_)) {
        ended = fault_outcome(draft_.fault);
        return nullptr;
    }
    // Feeds the early clock check in run.
    decoded_ += draft_.ops.size();
    // Single-step blocks stay out of the cache, and run tells them apart by comparing against
    // temporary_block_.
    if (single)
        return temporary_block_ = code_.temporary(draft_);
    const std::uint64_t flushes = code_.flushes();
    Block *block = code_.insert(draft_);
    // An insert that flushed the cache reused the previous block's bytes, so no link may be set
    // from it.
    if (code_.flushes() != flushes)
        link_from_ = nullptr; // its bytes are another block's now
    return block;
}

RunOutcome Interpreter::fault_outcome(const FaultReport &fault) {
    FaultReport f = fault;
    if (!f.fetch)
        f.word = memory_.peek32(f.pc).value_or(0);
    RunOutcome outcome;
    outcome.kind = RunOutcome::Kind::Fault;
    outcome.fault = describe(f);
    // A fault in a delay slot is reported at its branch, the instruction 4 bytes before.
    outcome.pc = f.in_slot ? f.pc - 4 : f.pc;
    outcome.exception = f.kind;
    outcome.bad_address = f.address;
    outcome.cause = cause_register(f);
    return outcome;
}

RunOutcome Interpreter::run(std::uint32_t pc, const Slice &slice) {
    // Per-run state is reset so nothing from an earlier run reaches this run's outcome.
    stop_requested_ = false;
    code_changed_ = false;
    watched_access_.reset();
    link_from_ = nullptr;
    state_.pc = pc;
    if (native_)
        native_->unlink();

    RunOutcome outcome;
    const std::uint64_t start = state_.instructions;
    // Saturates: a budget beyond what remains up to UINT64_MAX gives UINT64_MAX instead of
    // wrapping below start.
    const std::uint64_t budget_end =
        slice.instructions > UINT64_MAX - start ? UINT64_MAX : start + slice.instructions;
    std::uint64_t next_clock = start + kInstructionsPerClockCheck;
    // With pass_first, the first instruction is decoded alone, unprobed and with watches off, so a
    // run stopped by a probe or watch can step past it.
    bool first = slice.pass_first;
    for (;;) {
        const std::uint64_t count = state_.instructions;
        if (count >= budget_end) {
            outcome.kind = RunOutcome::Kind::Preempted;
            outcome.pc = state_.pc;
            return outcome;
        }
        if (count >= next_clock || decoded_ >= kDecodedPerClockCheck) {
            next_clock = count + kInstructionsPerClockCheck;
            decoded_ = 0;
            if (Clock::now() >= slice.end) {
                outcome.kind = RunOutcome::Kind::Preempted;
                outcome.pc = state_.pc;
                return outcome;
            }
        }
        Block *block = block_at(state_.pc, first, !first, outcome);
        if (block == nullptr)
            return outcome;
        // A block that would overrun the budget is replaced by a single step. With budget_end 100,
        // count 98 and a 5-instruction block reaching 103, one instruction runs instead.
        if (count + block->count > budget_end && !first) {
            block = block_at(state_.pc, true, true, outcome); // only what the budget has room for
            if (block == nullptr)
                return outcome;
        }
        const bool temporary = block == temporary_block_;
        if (native_ && !temporary) {
            if (const void *code = native_->code_for(*block)) {
                link_from_ = nullptr;
                // The block itself runs whatever the clock (as a threaded one does).
                const std::uint64_t limit =
                    std::max(std::min(budget_end, next_clock), count + block->count);
                if (went_on(native_->run(code, limit), outcome))
                    continue;
                return outcome;
            }
        }
        if (native_)
            native_->unlink();
        // Chains the block that last exited to this one, so its next run jumps straight here. The
        // generation records the cache state the link was made in.
        if (link_from_ != nullptr && link_from_->alive && !temporary) {
            link_from_->links[link_index_] = block;
            link_from_->link_generation[link_index_] = code_.generation();
        }
        // A temporary block runs alone: its exit never follows a link. Beside a compiler every
        // block does, so that the run loop sees what runs often.
        const std::uint64_t limit =
            temporary || native_ ? count + block->count : std::min(budget_end, next_clock);
        watch_stops_ = !first;
        const Exit exit = execute(block, limit);
        watch_stops_ = true;
        first = false;
        if (temporary)
            link_from_ = nullptr;
        if (!went_on(exit, outcome))
            return outcome;
    }
}

// Continue and Ran go on; every other exit fills in the outcome and ends the run.
bool Interpreter::went_on(Exit exit, RunOutcome &outcome) {
    switch (exit) {
    case Exit::Continue:
    case Exit::Ran:
        return true;
    case Exit::Stopped:
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.pc = state_.pc;
        return false;
    case Exit::Fault:
        outcome = fault_outcome(fault_);
        return false;
    case Exit::Probed:
        outcome.kind = RunOutcome::Kind::Probed;
        outcome.pc = state_.pc;
        outcome.watched = watched_access_;
        return false;
    }
    return false;
}

} // namespace zelvo
