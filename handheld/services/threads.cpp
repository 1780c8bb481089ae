#include "handheld/services/threads.h"

#include "handheld/services/errors.h"

#include <algorithm>

namespace zelvo {

ThreadManager::ThreadManager(GuestMemory &memory, PartitionAllocator &allocator, UidSource &uids,
                             std::uint32_t gp)
    : memory_(memory), allocator_(allocator), uids_(uids), gp_(gp) {}

std::int32_t ThreadManager::create(std::string name, std::uint32_t entry, std::int32_t priority,
                                   std::uint32_t stack_size, std::uint32_t attribute,
                                   std::uint32_t option) {
    if (entry == 0 || !memory_.mapped(entry, 4))
        return kernel_error::kIllegalEntry;
    if (priority < kHighestPriority || priority > kLowestPriority)
        return kernel_error::kIllegalPriority;
    if (stack_size < kMinimumStack)
        return kernel_error::kIllegalStackSize;
    const std::int32_t block =
        allocator_.allocate("stack: " + name, PartitionAllocator::Placement::High, stack_size);
    if (block < 0)
        return block;
    const MemoryBlock &stack = *allocator_.find(block);
    GuestThread thread;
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
    threads_.emplace(uid, std::move(thread));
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
    const std::uint32_t copy = (top - static_cast<std::uint32_t>(block.size())) & ~15u;
    memory_.write(copy, block);

    CpuContext &c = thread->context;
    c = CpuContext{};
    c.gpr[kA0] = static_cast<std::uint32_t>(block.size());
    c.gpr[kA1] = pass_null ? 0 : copy;
    c.gpr[kGp] = gp_;
    c.gpr[kSp] = copy - 16;
    c.gpr[kFp] = c.gpr[kSp];
    c.gpr[kRa] = kThreadReturnAddress;
    c.pc = thread->entry;
    thread->start_args = c.gpr[kA0];
    thread->start_argp = c.gpr[kA1];
    make_ready(*thread);
    return 0;
}

GuestThread *ThreadManager::find(std::int32_t uid) {
    const auto found = threads_.find(uid);
    return found == threads_.end() ? nullptr : &found->second;
}

void ThreadManager::make_ready(GuestThread &thread) {
    thread.state = ThreadState::Ready;
    thread.ready_order = order_++;
}

GuestThread *ThreadManager::schedule() {
    if (running_ != nullptr)
        return running_;
    GuestThread *best = nullptr;
    for (auto &[uid, t] : threads_)
        if (t.state == ThreadState::Ready &&
            (best == nullptr || t.priority < best->priority ||
             (t.priority == best->priority && t.ready_order < best->ready_order)))
            best = &t;
    if (best != nullptr) {
        best->state = ThreadState::Running;
        running_ = best;
    }
    return best;
}

void ThreadManager::yield_running() {
    if (running_ != nullptr && running_->state == ThreadState::Running)
        make_ready(*running_);
    running_ = nullptr;
}

void ThreadManager::block_running(std::uint64_t wake_at, std::string what,
                                  std::function<std::int32_t()> on_wake) {
    GuestThread &t = *running_;
    t.state = ThreadState::Waiting;
    t.wake_at = wake_at;
    t.waiting_for = std::move(what);
    t.on_wake = std::move(on_wake);
}

std::optional<std::uint64_t> ThreadManager::next_wake() const {
    std::optional<std::uint64_t> next;
    for (const auto &[uid, t] : threads_)
        if (t.state == ThreadState::Waiting && (!next || t.wake_at < *next))
            next = t.wake_at;
    return next;
}

void ThreadManager::wake_due(std::uint64_t now) {
    std::vector<GuestThread *> due;
    for (auto &[uid, t] : threads_)
        if (t.state == ThreadState::Waiting && t.wake_at <= now)
            due.push_back(&t);
    std::stable_sort(due.begin(), due.end(), [](const GuestThread *a, const GuestThread *b) {
        return a->wake_at < b->wake_at;
    });
    for (GuestThread *t : due) {
        auto on_wake = std::move(t->on_wake);
        t->on_wake = nullptr;
        t->waiting_for.clear();
        make_ready(*t);
        if (on_wake)
            t->context.gpr[kV0] = static_cast<std::uint32_t>(on_wake());
    }
}

void ThreadManager::end(GuestThread &thread, std::optional<std::uint32_t> status) {
    thread.state = ThreadState::Ended;
    thread.exit_status = status;
    thread.on_wake = nullptr;
    if (thread.stack_block > 0)
        allocator_.free(thread.stack_block);
    thread.stack_block = 0;
    if (running_ == &thread)
        running_ = nullptr;
}

} // namespace zelvo
