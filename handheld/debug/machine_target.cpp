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

MachineTarget::MachineTarget(Machine &machine) : machine_(machine) {
    machine_.cpu().set_probe([this](std::uint32_t pc) { return probe(pc); });
}

MachineTarget::~MachineTarget() {
    clear();
    machine_.cpu().set_probe(nullptr);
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
            state = "running";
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
    case kRegCause:
        return 0; // no exception is being taken
    case kRegPc:
        return c.pc;
    default:
        return std::nullopt; // the floating-point unit: the emulator does not show it
    }
}

bool MachineTarget::write_register(std::int32_t thread, int number, std::uint32_t value) {
    GuestThread *t = live_thread(thread);
    if (t == nullptr)
        return false;
    CpuContext &c = t->context;
    if (number == 0)
        return true; // r0 stays zero
    if (number > 0 && number < 32) {
        c.gpr[static_cast<std::size_t>(number)] = value;
        return true;
    }
    switch (number) {
    case kRegLo:
        c.lo = value;
        return true;
    case kRegHi:
        c.hi = value;
        return true;
    case kRegPc:
        c.pc = value;
        t->in_call = false; // it goes on from there, not from the call's return
        return true;
    default:
        return false;
    }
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
    std::size_t n = 0;
    for (; n < size; ++n) {
        std::uint8_t *byte = memory.find(address + static_cast<std::uint32_t>(n), 1);
        if (byte == nullptr)
            break;
        *byte = bytes[n];
    }
    // Code written here must not run as it was translated before.
    machine_.cpu().forget_code(address, address + static_cast<std::uint32_t>(n));
    return n;
}

bool MachineTarget::insert_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
    if (is_watch(kind)) {
        if (length == 0 || address + length < address)
            return false;
        const Watchpoint w{kind, address, length};
        watchpoints_.push_back(w);
        update_probing();
        return true;
    }
    if (!machine_.memory().mapped(address, 4) || address % 4 != 0)
        return false;
    // The emulator runs a delay slot with its branch: a stop there is made on the branch.
    const std::optional<std::uint32_t> before = machine_.memory().peek32(address - 4);
    const std::uint32_t at = before && has_delay_slot(*before) ? address - 4 : address;
    breakpoints_[address] = {kind, at};
    machine_.cpu().probe_at(at);
    return true;
}

bool MachineTarget::remove_point(PointKind kind, std::uint32_t address, std::uint32_t length) {
    if (is_watch(kind)) {
        const auto found = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](auto &w) {
            return w.kind == kind && w.begin == address && w.length == length;
        });
        if (found == watchpoints_.end())
            return false;
        watchpoints_.erase(found);
        update_probing();
        return true;
    }
    const auto found = breakpoints_.find(address);
    if (found == breakpoints_.end())
        return false;
    const std::uint32_t at = found->second.at;
    breakpoints_.erase(found);
    if (std::none_of(breakpoints_.begin(), breakpoints_.end(),
                     [at](const auto &b) { return b.second.at == at; }))
        machine_.cpu().unprobe_at(at);
    return true;
}

void MachineTarget::resume(std::optional<std::int32_t> step, std::int32_t stopped) {
    step_.reset();
    exempt_.reset();
    slot_.reset();
    stop_.reset();
    last_stopped_ = stopped;
    if (const GuestThread *t = live_thread(stopped))
        exempt_ = Exempt{stopped, t->context.pc};
    if (step)
        if (const GuestThread *t = live_thread(*step))
            step_ = Step{*step, t->context.pc};
    update_probing();
}

void MachineTarget::clear() {
    for (const auto &[address, b] : breakpoints_)
        machine_.cpu().unprobe_at(b.at);
    breakpoints_.clear();
    watchpoints_.clear();
    step_.reset();
    exempt_.reset();
    update_probing();
}

std::optional<StopEvent> MachineTarget::take_stop() {
    std::optional<StopEvent> stop = std::move(stop_);
    stop_.reset();
    return stop;
}

void MachineTarget::update_probing() {
    machine_.cpu().probe_every(step_.has_value() || !watchpoints_.empty());
}

std::optional<StopEvent> MachineTarget::breakpoint_at(std::uint32_t pc) const {
    for (const auto &[address, b] : breakpoints_)
        if (b.at == pc) {
            StopEvent stop;
            stop.cause = b.kind == PointKind::Hardware ? StopEvent::Cause::HardwareBreakpoint
                                                       : StopEvent::Cause::SoftwareBreakpoint;
            return stop;
        }
    return std::nullopt;
}

std::optional<StopEvent>
MachineTarget::watch_hit(std::uint32_t word,
                         std::optional<std::pair<int, std::uint32_t>> link) const {
    const MemoryOp *op = memory_op(word);
    if (op == nullptr)
        return std::nullopt;
    const int base_register = static_cast<int>((word >> 21) & 31);
    const std::uint32_t base =
        link && link->first == base_register ? link->second : machine_.cpu().reg(base_register);
    const std::uint32_t address =
        base + static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF));
    const std::uint32_t begin = physical_address(op->may_be_unaligned ? address & ~3u : address);
    const bool store = is_store(*op);
    for (const Watchpoint &w : watchpoints_) {
        const bool kind_matches =
            w.kind == PointKind::Access || (w.kind == PointKind::Write) == store;
        const std::uint32_t watched = physical_address(w.begin);
        if (kind_matches && overlaps(begin, op->width, watched, w.length)) {
            StopEvent stop;
            stop.cause = StopEvent::Cause::Watchpoint;
            stop.watch = w.kind;
            stop.data_address = w.begin + (begin > watched ? begin - watched : 0);
            return stop;
        }
    }
    return std::nullopt;
}

bool MachineTarget::probe(std::uint32_t pc) {
    const GuestThread *running = machine_.system().threads.running();
    const std::int32_t thread = running != nullptr ? running->uid : 0;
    // With every instruction probed, a branch's delay slot comes right after it: the emulator
    // has run it already, so nothing stops there (a step goes on to the target, a watchpoint
    // in the slot stopped the branch).
    const bool in_slot = slot_ == pc;
    slot_.reset();
    bool first = false;
    if (exempt_ && exempt_->thread == thread) {
        first = exempt_->pc == pc;
        exempt_.reset();
    }
    const std::optional<std::uint32_t> word = machine_.memory().peek32(pc);
    std::optional<StopEvent> stop;
    if (!in_slot) {
        if (step_ && step_->thread == thread) {
            // The step's own instruction runs; anything else is where it lands (after a
            // blocking call the thread goes on elsewhere: at once a stop).
            if (!step_->began && pc == step_->pc)
                first = true;
            else
                stop = StopEvent{};
            step_->began = true;
        } else if (step_ && live_thread(step_->thread) == nullptr) {
            stop = StopEvent{}; // the stepped thread ended: the stop is in the thread that runs
        }
        if (!stop && !first)
            stop = breakpoint_at(pc);
        if (!stop && !first && !watchpoints_.empty() && word) {
            stop = watch_hit(*word, std::nullopt);
            const std::optional<std::uint32_t> slot = machine_.memory().peek32(pc + 4);
            if (!stop && has_delay_slot(*word) && slot) {
                std::optional<std::pair<int, std::uint32_t>> link;
                if (const std::optional<int> r = link_register(*word))
                    link = std::pair{*r, pc + 8};
                stop = watch_hit(*slot, link);
            }
        }
    }
    if (stop) {
        stop->signal = kSigTrap;
        stop->thread = thread;
        stop_ = stop;
        return true;
    }
    if (word && has_delay_slot(*word))
        slot_ = pc + 4;
    return false;
}

} // namespace zelvo::gdb
