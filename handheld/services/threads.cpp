/*
 * Keeps guest threads in a map by UID, with a ready set ordered by priority and then arrival, and
 * a waking set ordered by wake time. start moves a thread from Dormant to Ready, and schedule
 * takes the first ready one as Running. yield_running or block_running hand it back as Ready or
 * Waiting, and wake_due readies it again. running_ points into the map, so state() stores it as a
 * UID and restore looks it up again.
 */
#include "handheld/services/threads.h"

#include "handheld/services/errors.h"

namespace zelvo {

ThreadManager::ThreadManager(GuestMemory &memory, PartitionAllocator &allocator, UidSource &uids,
                             std::uint32_t gp)
    : memory_(memory), allocator_(allocator), uids_(uids), gp_(gp) {}

std::int32_t ThreadManager::create(std::string name, std::uint32_t entry, std::int32_t priority,
                                   std::uint32_t stack_size, std::uint32_t attribute,
                                   std::uint32_t option) {
    // The entry must be non-null, and one instruction word there must be mapped.
    if (entry == 0 || !memory_.mapped(entry, 4))
        return kernel_error::kIllegalEntry;
    if (priority < kHighestPriority || priority > kLowestPriority)
        return kernel_error::kIllegalPriority;
    if (stack_size < kMinimumStack)
        return kernel_error::kIllegalStackSize;
    // Reaching the thread limit is reported as kNoMemory.
    if (s_.threads.size() >= kMaxThreads)
        return kernel_error::kNoMemory;
    // Stacks come from the top of the partition. If the allocator fails, its error is returned as
    // the thread's.
    const std::int32_t block =
        allocator_.allocate("stack: " + name, PartitionAllocator::Placement::High, stack_size);
    if (block < 0)
        return block;
    const MemoryBlock &stack = *allocator_.find(block);
    GuestThread thread;
    // The thread's UID comes from the same source right after the stack block's, so the two never
    // coincide.
    thread.uid = uids_.next();
    thread.name = std::move(name);
    thread.entry = entry;
    thread.priority = priority;
    thread.stack_size = stack_size;
    thread.attribute = attribute;
    thread.option = option;
    thread.stack_block = block;
    thread.stack_base = stack.address;
    const std::int32_t uid = thread.uid;
    s_.threads.emplace(uid, std::move(thread));
    return uid;
}

std::int32_t ThreadManager::start(std::int32_t uid, std::span<const std::uint8_t> block,
                                  bool pass_null) {
    GuestThread *thread = find(uid);
    if (thread == nullptr)
        return kernel_error::kUnknownThread;
    if (thread->state != ThreadState::Dormant)
        return kernel_error::kThreadNotDormant;
    const std::uint32_t top = thread->stack_base + thread->stack_size;
    // The block must leave room for the thread's own frames.
    if (block.size() > thread->stack_size / 2)
        return kernel_error::kIllegalArgument;
    // Places the copy just under the stack top, aligned down to 16 bytes; for example, top
    // 0x09000000 with a 20-byte block gives 0x08FFFFE0.
    const std::uint32_t copy = (top - static_cast<std::uint32_t>(block.size())) & ~15u;
    memory_.write(copy, block);

    CpuContext &c = thread->context;
    // Every register not set below starts at zero.
    c = CpuContext{};
    c.gpr[kA0] = static_cast<std::uint32_t>(block.size());
    // With pass_null, a1 is 0 even though the block, which is then empty, is still written at
    // copy.
    c.gpr[kA1] = pass_null ? 0 : copy;
    c.gpr[kGp] = gp_;
    // Leaves 16 bytes below the arguments, for example 0x08FFFFD0 in the case above.
    c.gpr[kSp] = copy - 16;
    c.gpr[kFp] = c.gpr[kSp];
    // Returning from the entry function lands at kThreadReturnAddress.
    c.gpr[kRa] = kThreadReturnAddress;
    c.pc = thread->entry;
    thread->start_args = c.gpr[kA0];
    thread->start_argp = c.gpr[kA1];
    make_ready(*thread);
    return 0;
}

GuestThread *ThreadManager::find(std::int32_t uid) {
    const auto found = s_.threads.find(uid);
    return found == s_.threads.end() ? nullptr : &found->second;
}

void ThreadManager::make_ready(GuestThread &thread) {
    thread.state = ThreadState::Ready;
    // A rising counter breaks ties, so threads of equal priority run in the order they became
    // ready.
    thread.ready_order = s_.order++;
    s_.ready.emplace(thread.priority, thread.ready_order, thread.uid);
}

GuestThread *ThreadManager::schedule() {
    // While a thread runs, schedule keeps returning it. It returns nullptr when none runs and none
    // is ready.
    if (running_ != nullptr || s_.ready.empty())
        return running_;
    GuestThread &next = s_.threads.at(std::get<2>(*s_.ready.begin()));
    s_.ready.erase(s_.ready.begin());
    next.state = ThreadState::Running;
    running_ = &next;
    ++s_.switches;
    return running_;
}

void ThreadManager::yield_running() {
    // A thread that blocked is Waiting, so it is not put back as ready, but running_ is cleared
    // either way.
    if (running_ != nullptr && running_->state == ThreadState::Running)
        make_ready(*running_);
    running_ = nullptr;
}

void ThreadManager::block_running(std::uint64_t wake_at, std::string what,
                                  std::function<std::int32_t()> on_wake) {
    // Requires a running thread. It stays as running_ until yield_running clears it.
    GuestThread &t = *running_;
    t.state = ThreadState::Waiting;
    t.wake_at = wake_at;
    t.waiting_for = std::move(what);
    t.on_wake = std::move(on_wake);
    // Keyed by wake time and then UID, so threads due at the same instant stay distinct.
    s_.waking.emplace(wake_at, t.uid);
}

std::optional<std::uint64_t> ThreadManager::next_wake() const {
    if (s_.waking.empty())
        return std::nullopt;
    return s_.waking.begin()->first;
}

// Lets a caller skip waits of one kind, for example finding the next wake that is not a "delay".
std::optional<std::uint64_t> ThreadManager::next_wake_except(std::string_view what) const {
    for (const auto &[wake_at, uid] : s_.waking)
        if (s_.threads.at(uid).waiting_for != what)
            return wake_at;
    return std::nullopt;
}

void ThreadManager::wake_due(std::uint64_t now, const std::function<void(GuestThread &)> &woken) {
    // Wakes every thread due by now in wake-time order, including several due at the same instant.
    while (!s_.waking.empty() && s_.waking.begin()->first <= now) {
        GuestThread &t = s_.threads.at(s_.waking.begin()->second);
        s_.waking.erase(s_.waking.begin());
        // The callback is moved out and cleared before it runs, so the thread holds none once it
        // is ready.
        auto on_wake = std::move(t.on_wake);
        t.on_wake = nullptr;
        t.waiting_for.clear();
        make_ready(t);
        if (on_wake)
            t.context.gpr[kV0] = static_cast<std::uint32_t>(on_wake());
        if (woken)
            woken(t);
    }
}

void ThreadManager::end(GuestThread &thread) {
    switch (thread.state) {
    case ThreadState::Ready:
        // Erasing by exact key is why ready_order and wake_at are kept on the thread.
        s_.ready.erase({thread.priority, thread.ready_order, thread.uid});
        break;
    case ThreadState::Waiting:
        s_.waking.erase({thread.wake_at, thread.uid});
        break;
    case ThreadState::Dormant:
    case ThreadState::Running:
        break;
    }
    if (thread.stack_block > 0)
        allocator_.free(thread.stack_block);
    if (running_ == &thread)
        running_ = nullptr;
    // Once kEndedNamesKept names are held, instructions from threads with new names add up under
    // the empty name, so the map stops growing.
    const bool kept = s_.ended.size() < kEndedNamesKept || s_.ended.contains(thread.name);
    s_.ended[kept ? thread.name : std::string()] += thread.instructions;
    const std::int32_t uid = thread.uid; // a key not inside the node it erases
    s_.threads.erase(uid);
}

ThreadManager::State ThreadManager::state() const {
    State state = s_;
    // 0 stands for no running thread; UIDs start at 0x100, so no thread has UID 0.
    state.running = running_ != nullptr ? running_->uid : 0;
    return state;
}

void ThreadManager::restore(const State &state) {
    s_ = state;
    // The lookup runs after s_ is replaced, so the pointer refers into the restored map.
    running_ = state.running != 0 ? find(state.running) : nullptr;
}

} // namespace zelvo
