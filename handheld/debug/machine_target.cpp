#include "handheld/debug/machine_target.h"

#include "handheld/cpu/instruction.h"
#include "handheld/debug/target_description.h"

#include <algorithm>
#include <cstring>

namespace zelvo::gdb {

namespace {

bool is_watch(PointKind kind) {
    return kind == PointKind::Write || kind == PointKind::Read || kind == PointKind::Access;
}

bool overlaps(std::uint32_t a, std::uint32_t a_size, std::uint32_t b, std::uint32_t b_size) {
    return a < b + b_size && b < a + a_size;
}

} // namespace

// What the floating-point implementation register reads: single precision implemented.
constexpr std::uint32_t kFir = 0x00010000;

MachineTarget::MachineTarget(Machine &machine) : machine_(machine) {
    machine_.cpu().set_probe([this](std::uint32_t pc) { return probe(pc); });
    machine_.cpu().set_watcher([this](const WatchedAccess &access) { return watched(access); });
}

MachineTarget::~MachineTarget() {
    clear();
    machine_.cpu().set_probe(nullptr);
    machine_.cpu().set_watcher(nullptr);
}

std::optional<std::uint32_t> MachineTarget::location(std::uint32_t address) const {
    return machine_.memory().arena_offset(address);
}

GuestThread *MachineTarget::live_thread(std::int32_t id) {
    GuestThread *t = machine_.system().threads.find(id);
    if (t == nullptr || t->state == ThreadState::Dormant)
        return nullptr;
    return t;
}

std::vector<DebugThread> MachineTarget::threads() {
    std::vector<DebugThread> list;
    for (const auto &[uid, t] : machine_.system().threads.threads()) {
        std::string state;
        switch (t.state) {
        case ThreadState::Dormant:
            continue; // no registers to show
        case ThreadState::Running:
            // The thread the module stopped in: gdb shows "(running)" for a thread it cannot
            // look into, which this one is not.
            state = "stopped";
            break;
        case ThreadState::Ready:
            state = "ready";
            break;
        case ThreadState::Waiting: {
            const auto stub = machine_.stubs().find(physical_address(t.context.pc));
            state = "waiting";
            if (t.in_call && stub != machine_.stubs().end() && !stub->second.function.empty())
                state += " in " + stub->second.function;
            if (!t.waiting_for.empty())
                state += " (" + t.waiting_for + ")";
            break;
        }
        }
        list.push_back({uid, t.name, state});
    }
    return list;
}

std::int32_t MachineTarget::current_thread() {
    if (const GuestThread *running = machine_.system().threads.running())
        return running->uid;
    if (live_thread(last_stopped_) != nullptr)
        return last_stopped_;
    const std::vector<DebugThread> all = threads();
    return all.empty() ? 0 : all.front().id;
}

std::optional<std::uint32_t> MachineTarget::read_register(std::int32_t thread, int number) {
    const GuestThread *t = live_thread(thread);
    if (t == nullptr)
        return std::nullopt;
    const CpuContext &c = t->context;
    if (number >= 0 && number < 32)
        return c.gpr[static_cast<std::size_t>(number)];
    switch (number) {
    case kRegSr:
        return machine_.cpu().status_register();
    case kRegLo:
        return c.lo;
    case kRegHi:
        return c.hi;
    case kRegBad:
        return fault_ && fault_->thread == thread ? fault_->bad_address : 0;
    case kRegCause:
        return fault_ && fault_->thread == thread ? fault_->cause : 0;
    case kRegPc:
        return c.pc;
    case kRegFcsr:
        return c.fcsr;
    case kRegFir:
        return kFir;
    default:
        if (number >= kRegF0 && number < kRegF0 + 32)
            return c.fpr[static_cast<std::size_t>(number - kRegF0)];
        return std::nullopt;
    }
}

namespace {

// Where a register gdb may write is kept in a thread's context; nullptr for one it may not.
std::uint32_t *writable_field(CpuContext &c, int number) {
    if (number > 0 && number < 32)
        return &c.gpr[static_cast<std::size_t>(number)];
    if (number >= kRegF0 && number < kRegF0 + 32)
        return &c.fpr[static_cast<std::size_t>(number - kRegF0)];
    switch (number) {
    case kRegLo:
        return &c.lo;
    case kRegHi:
        return &c.hi;
    case kRegPc:
        return &c.pc;
    case kRegFcsr:
        return &c.fcsr;
    default:
        return nullptr;
    }
}

} // namespace

bool MachineTarget::write_register(std::int32_t thread, int number, std::uint32_t value) {
    GuestThread *t = live_thread(thread);
    if (t == nullptr)
        return false;
    CpuContext &c = t->context;
    if (number == 0)
        return true; // r0 stays zero
    std::uint32_t *const field = writable_field(c, number);
    if (field == nullptr)
        return false;
    if (*field != value && edited_)
        edited_();
    *field = value;
    if (number == kRegPc)
        t->in_call = false; // it goes on from there, not from the call's return
    return true;
}

std::size_t MachineTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> into) {
    GuestMemory &memory = machine_.memory();
    const std::size_t size = std::min<std::size_t>(into.size(), 0x100000000ull - address);
    if (const std::uint8_t *all = memory.find(address, static_cast<std::uint32_t>(size))) {
        std::memcpy(into.data(), all, size);
        return size;
    }
    std::size_t n = 0; // up to the first byte that is not mapped
    for (; n < size; ++n) {
        const std::uint8_t *byte = memory.find(address + static_cast<std::uint32_t>(n), 1);
        if (byte == nullptr)
            break;
        into[n] = *byte;
    }
    return n;
}

std::size_t MachineTarget::write_memory(std::uint32_t address,
                                        std::span<const std::uint8_t> bytes) {
    GuestMemory &memory = machine_.memory();
    const std::size_t size = std::min<std::size_t>(bytes.size(), 0x100000000ull - address);
    std::size_t n = 0; // up to the first byte that is not mapped
    while (n < size && memory.mapped(address + static_cast<std::uint32_t>(n), 1))
        ++n;
    if (const std::uint8_t *now = memory.find(address, static_cast<std::uint32_t>(n));
        edited_ && n > 0 && (now == nullptr || std::memcmp(now, bytes.data(), n) != 0))
        edited_();
    // Through the memory's own write: decoded code there is dropped, and code written here
    // runs as written.
    own_writes([&] { memory.write(address, bytes.first(n)); });
    return n;
}

bool MachineTarget::insert_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
    if (is_watch(kind)) {
        if (length == 0 || std::uint64_t{address} + length > 0x100000000ull ||
            watchpoints_.size() >= kMaxWatchpoints)
            return false;
        watchpoints_.insert({address, length, kind});
        watches_changed_ = true; // the CPU is told as the module goes on
        return true;
    }
    if (!machine_.memory().mapped(address, 4) || address % 4 != 0 ||
        (breakpoints_.size() >= kMaxBreakpoints && !breakpoints_.contains(address)))
        return false;
    // Where gdb puts it, and no more: gdb moves a breakpoint out of a delay slot onto its branch
    // itself, where it may (never at a function's start, where the word before may be data that
    // decodes as a jump). The emulator runs a delay slot with its branch: should the word be one
    // after all, the branch stops too, as the device's break instruction there reports the
    // branch.
    breakpoints_[address] = {kind};
    machine_.cpu().probe_at(address);
    if (const std::optional<std::uint32_t> before = machine_.memory().peek32(address - 4);
        before && has_delay_slot(*before))
        machine_.cpu().probe_at(address - 4);
    return true;
}

bool MachineTarget::remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
    if (is_watch(kind)) {
        const auto found = watchpoints_.find({address, length, kind});
        if (found == watchpoints_.end())
            return false;
        watchpoints_.erase(found);
        watches_changed_ = true;
        return true;
    }
    const auto found = breakpoints_.find(address);
    if (found == breakpoints_.end())
        return false;
    breakpoints_.erase(found);
    unprobe_unless_needed(address);
    unprobe_unless_needed(address - 4);
    return true;
}

void MachineTarget::unprobe_unless_needed(std::uint32_t pc) {
    // Probed for a breakpoint there, or for one in the delay slot after it.
    if (!breakpoints_.contains(pc) && !breakpoints_.contains(pc + 4))
        machine_.cpu().unprobe_at(pc);
}

void MachineTarget::resume(std::optional<std::int32_t> step, std::int32_t stopped) {
    step_.reset();
    stop_.reset();
    passes_.clear();
    last_stopped_ = stopped;
    if (const GuestThread *t = live_thread(stopped))
        passes_[stopped] = t->context.pc;
    if (step)
        if (const GuestThread *t = live_thread(*step)) {
            step_ = Step{*step};
            passes_[*step] = t->context.pc;
        }
    update_probing();
}

bool MachineTarget::lets_go(const GuestThread &thread) {
    const auto found = passes_.find(thread.uid);
    if (found == passes_.end())
        return false;
    const bool same_place = found->second == thread.context.pc;
    passes_.erase(found);
    return same_place;
}

void MachineTarget::pass(const GuestThread &thread) {
    passes_[thread.uid] = thread.context.pc;
}

void MachineTarget::forget_stops() {
    step_.reset();
    stop_.reset();
    fault_.reset();
    passes_.clear();
    update_probing();
}

void MachineTarget::faulted(const GuestThread &thread, const RunOutcome &outcome) {
    fault_ = Fault{thread.uid, outcome.bad_address, outcome.cause};
}

void MachineTarget::clear() {
    for (const auto &[address, b] : breakpoints_) {
        machine_.cpu().unprobe_at(address);
        machine_.cpu().unprobe_at(address - 4); // probed for a breakpoint in its delay slot
    }
    breakpoints_.clear();
    watchpoints_.clear();
    watches_changed_ = true;
    step_.reset();
    passes_.clear();
    update_probing();
}

std::optional<StopEvent> MachineTarget::take_stop() {
    std::optional<StopEvent> stop = std::move(stop_);
    stop_.reset();
    return stop;
}

void MachineTarget::update_probing() {
    machine_.cpu().probe_every(step_.has_value());
    if (!watches_changed_)
        return;
    std::vector<AddressRange> ranges;
    ranges.reserve(watchpoints_.size());
    for (const Watchpoint &w : watchpoints_)
        ranges.push_back({w.begin, w.length});
    machine_.cpu().watch(ranges);
    watches_changed_ = false;
}

std::optional<StopEvent> MachineTarget::breakpoint_at(std::uint32_t pc) const {
    const std::optional<std::uint32_t> here = location(pc);
    // A branch stops for a breakpoint in its delay slot: the slot runs with it.
    const std::optional<std::uint32_t> word = machine_.memory().peek32(pc);
    const bool branch = word && has_delay_slot(*word);
    const auto at = [&](std::uint32_t address) {
        return address == pc || (here && location(address) == here);
    };
    for (const auto &[address, b] : breakpoints_)
        if (at(address) || (branch && at(address - 4))) {
            StopEvent stop;
            stop.cause = b.kind == PointKind::Hardware ? StopEvent::Cause::HardwareBreakpoint
                                                       : StopEvent::Cause::SoftwareBreakpoint;
            return stop;
        }
    return std::nullopt;
}

std::int32_t MachineTarget::running_thread() {
    const GuestThread *running = machine_.system().threads.running();
    return running != nullptr ? running->uid : current_thread();
}

bool MachineTarget::watched(const WatchedAccess &access) {
    // The debugger's own writes are not the module's.
    return !writing_ && watch_stop(access).has_value();
}

std::optional<StopEvent> MachineTarget::watch_stop(const WatchedAccess &access) const {
    const std::optional<std::uint32_t> at = location(access.address);
    if (!at)
        return std::nullopt;
    for (const Watchpoint &w : watchpoints_) {
        const bool kind_matches =
            w.kind == PointKind::Access || (w.kind == PointKind::Write) == access.write;
        const std::optional<std::uint32_t> watched_at = location(w.begin);
        if (!kind_matches || !watched_at || !overlaps(*at, access.size, *watched_at, w.length))
            continue;
        StopEvent stop;
        stop.cause = StopEvent::Cause::Watchpoint;
        stop.watch = w.kind;
        stop.data_address = w.begin + (*at > *watched_at ? *at - *watched_at : 0);
        stop.signal = kSigTrap;
        return stop;
    }
    return std::nullopt;
}

bool MachineTarget::probe(std::uint32_t pc) {
    const std::int32_t thread = running_thread();
    std::optional<StopEvent> stop;
    if (step_ && (step_->thread == thread || live_thread(step_->thread) == nullptr))
        stop = StopEvent{}; // where the step lands (or, its thread gone, where the module is)
    if (!stop)
        stop = breakpoint_at(pc);
    if (!stop)
        return false;
    stop->signal = kSigTrap;
    stop->thread = thread;
    stop_ = stop;
    return true;
}

} // namespace zelvo::gdb
