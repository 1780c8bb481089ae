// The thread manager's threads: saved CPU contexts, priorities and waits on one virtual clock.
//
// Threads switch only at blocking calls: the running thread keeps the CPU until it waits, ends or
// the run stops. The ready thread with the best (lowest) priority runs next, the longest-waiting
// first among equals. Ready and waiting threads are kept in queues by that order and by wake-up
// time, so that a switch costs the logarithm of the number of threads, not a look at each. A
// thread that ends is dropped at once (nothing can wait for it or ask its status): its identifier
// then answers as one that never was. At most kMaxThreads exist at a time.
#pragma once

#include "handheld/cpu/cpu.h"
#include "handheld/services/sysmem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zelvo {

enum class ThreadState { Dormant, Ready, Running, Waiting };

struct GuestThread {
    std::int32_t uid = 0;
    std::string name;
    std::uint32_t entry = 0;
    std::int32_t priority = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t attribute = 0;
    std::uint32_t option = 0;
    std::int32_t stack_block = 0;
    std::uint32_t stack_base = 0;

    ThreadState state = ThreadState::Dormant;
    // Its registers; while it waits in a blocking call, its pc is the stub's and `in_call` says
    // that it goes on at ra, the call done.
    CpuContext context;
    bool in_call = false;
    std::uint64_t ready_order = 0; // when it became ready, for round order among equals
    std::uint64_t wake_at = 0;
    std::string waiting_for;
    // Gives the blocking call's result (v0) when the wait ends.
    std::function<std::int32_t()> on_wake;

    // As the thread was started: the argument block's size and the address of its copy.
    std::uint32_t start_args = 0, start_argp = 0;
    std::uint64_t instructions = 0;

    auto fields() const {
        return std::tie(uid, name, entry, priority, stack_size, attribute, option, stack_block,
                        stack_base, state, context, in_call, ready_order, wake_at, waiting_for,
                        on_wake, start_args, start_argp, instructions);
    }
};

class ThreadManager {
  public:
    static constexpr std::int32_t kLowestPriority = 126;
    static constexpr std::int32_t kHighestPriority = 1;
    static constexpr std::uint32_t kMinimumStack = 0x200;
    // Threads that may exist at once, started or not: far more than a module needs, few enough
    // that a module creating threads without end is refused before it fills the host's memory.
    // Beyond it, creation fails as when the kernel has no memory left for another thread.
    static constexpr std::size_t kMaxThreads = 4096;
    static constexpr std::size_t kEndedNamesKept = 64;

    // Everything the manager holds: what a snapshot of the machine saves and puts back.
    struct State {
        std::map<std::int32_t, GuestThread> threads;
        std::int32_t running = 0; // its identifier; 0: none
        std::uint64_t order = 0;
        std::uint64_t switches = 0;
        // (priority, when it became ready, uid) and (wake-up time, uid): the next is the first.
        std::set<std::tuple<std::int32_t, std::uint64_t, std::int32_t>> ready;
        std::set<std::pair<std::uint64_t, std::int32_t>> waking;
        std::map<std::string, std::uint64_t> ended; // instructions by name
        std::uint64_t instructions = 0;             // every thread's, the ended ones' too

        auto fields() const {
            return std::tie(threads, running, order, switches, ready, waking, ended, instructions);
        }
    };

    ThreadManager(GuestMemory &memory, PartitionAllocator &allocator, UidSource &uids,
                  std::uint32_t gp);

    std::int32_t create(std::string name, std::uint32_t entry, std::int32_t priority,
                        std::uint32_t stack_size, std::uint32_t attribute, std::uint32_t option);
    // Copies `block` onto the thread's stack and makes it ready with a0 = its size, a1 = the copy
    // (or 0 when `pass_null`).
    std::int32_t start(std::int32_t uid, std::span<const std::uint8_t> block, bool pass_null);

    GuestThread *find(std::int32_t uid);
    GuestThread *running() { return running_; }
    const GuestThread *running() const { return running_; }
    // The next thread to run, marked Running; nullptr when none is ready. Each thread it picks
    // anew (none was running) is a switch.
    GuestThread *schedule();
    // Threads picked anew so far: with instructions(), where in a run the machine stands, the same
    // in every run of the same input.
    std::uint64_t switches() const { return s_.switches; }
    // `thread` ran `count` instructions more.
    void ran(GuestThread &thread, std::uint64_t count) {
        thread.instructions += count;
        s_.instructions += count;
    }
    // The running thread gives up the CPU (its context already saved).
    void yield_running();

    // Makes the running thread wait until `wake_at`; `on_wake` gives the call's result then.
    void block_running(std::uint64_t wake_at, std::string what,
                       std::function<std::int32_t()> on_wake);
    std::optional<std::uint64_t> next_wake() const;
    // The next wake-up of a thread whose wait is not `what` (as block_running was told it).
    std::optional<std::uint64_t> next_wake_except(std::string_view what) const;
    // Ends the waits due at `now`, in wake-up order (by identifier among equals), writing each
    // result into v0; `woken` is told of each thread once its call is done.
    void wake_due(std::uint64_t now, const std::function<void(GuestThread &)> &woken = {});
    // The thread ends: its stack is freed and the thread dropped (`thread` is gone afterwards).
    void end(GuestThread &thread);

    // The threads there are (none ended), by identifier.
    const std::map<std::int32_t, GuestThread> &threads() const { return s_.threads; }
    // Instructions run by ended threads, by name, for the statistics: the first kEndedNamesKept
    // names, the rest (a module ending threads of ever new names) under "".
    const std::map<std::string, std::uint64_t> &ended_instructions() const { return s_.ended; }
    // Instructions run by every thread so far, the ended ones included.
    std::uint64_t instructions() const { return s_.instructions; }

    State state() const;
    // Every thread as it was: pointers to threads taken before are no longer valid.
    void restore(const State &state);

  private:
    void make_ready(GuestThread &thread);

    GuestMemory &memory_;
    PartitionAllocator &allocator_;
    UidSource &uids_;
    std::uint32_t gp_;
    State s_; // `running` aside: kept as running_
    GuestThread *running_ = nullptr;
};

} // namespace zelvo
