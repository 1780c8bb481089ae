// What the services share: guest memory, the virtual clock, the partition, the threads, the input
// and how the run ends.
#pragma once

#include "handheld/cpu/guest_memory.h"
#include "handheld/input/controller.h"
#include "handheld/services/sysmem.h"
#include "handheld/services/threads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zelvo {

// The `handheld` command's exit statuses.
enum ExitStatus : int {
    kExitOk = 0,          // the module ended itself (or the script stopped the run)
    kExitBadInput = 1,    // bad command line or module file
    kExitFault = 2,       // a CPU fault
    kExitUnbound = 3,     // a called import is not bound
    kExitExpectation = 4, // a script expectation failed
    kExitStuck = 5,       // the run can never go on
    kExitTimeLimit = 6,   // the run's virtual time reached its limit
    // Left by the person (Ctrl-C, Ctrl-Q, the window closed) or the terminal gone: 128 + SIGINT,
    // as shells report an interrupted command.
    kExitInterrupted = 130,
};

// What ended a run, so that a recording can end as the run did: the module itself (its exit, a
// fault), its input running out (a script's end), or something outside it (a person leaving, a
// script's stop or expectation, the time limit, a debugger).
enum class EndCause { Module, InputRanOut, Outside };

struct RunEnd {
    int status = kExitOk;
    std::string message;
    EndCause cause = EndCause::Module;
};

// The controller's input, asked at each sample.
class InputSource {
  public:
    virtual ~InputSource() = default;
    // The controller's state at the sample taken at `now`; nullopt when no input is left.
    virtual std::optional<ControllerSample> sample(std::uint64_t now) = 0;
    // How the run ends when sample() gave none.
    virtual RunEnd no_input() const {
        return {kExitStuck,
                "no input left: the module waits for the controller and the script has ended",
                EndCause::InputRanOut};
    }
};

// The display shows a frame every kFrameUs; the controller samples at the same rate.
inline constexpr std::uint64_t kFrameUs = 16667;

class System {
  public:
    // What the services share of a run, guest memory aside: what a snapshot of the machine saves
    // and puts back. (The input is wiring, and a run that ended is not taken back.)
    struct State {
        std::uint64_t now = 0;
        UidSource::State uids;
        PartitionAllocator::State allocator;
        ThreadManager::State threads;
        auto fields() const { return std::tie(now, uids, allocator, threads); }
    };

    System(GuestMemory &memory, std::uint32_t gp)
        : memory(memory), allocator(uids, kRamBase, kRamSize),
          threads(memory, allocator, uids, gp) {}

    State state() const { return {now, uids.state(), allocator.state(), threads.state()}; }
    void restore(const State &state) {
        now = state.now;
        uids.restore(state.uids);
        allocator.restore(state.allocator);
        threads.restore(state.threads);
    }

    // The first end reported wins: later ones are consequences.
    void finish(int status, std::string message, EndCause cause = EndCause::Module) {
        if (!end)
            end = RunEnd{status, std::move(message), cause};
    }
    std::uint64_t next_frame() const { return (now / kFrameUs + 1) * kFrameUs; }

    GuestMemory &memory;
    std::uint64_t now = 0; // virtual microseconds since power-on
    UidSource uids;
    PartitionAllocator allocator;
    ThreadManager threads;
    InputSource *input = nullptr;
    std::optional<RunEnd> end;
};

} // namespace zelvo
