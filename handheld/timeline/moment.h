// Where a run stands: the threads switched to and the instructions run so far. Both only grow, and
// within one switch (one thread running until it waits) the instructions tell every point of it
// apart, so a moment is one point of the run, the same in every run of the same input: what a
// snapshot is taken at, and what going back or forward runs to.
#pragma once

#include "handheld/machine.h"

#include <compare>
#include <cstdint>

namespace zelvo {

struct Moment {
    std::uint64_t switches = 0;
    std::uint64_t instructions = 0;

    friend auto operator<=>(const Moment &, const Moment &) = default;
};

// What running from one moment to a later one costs, in instructions' worth: a switch (a wake-up,
// a controller sample) counts as a thousand.
inline std::uint64_t work_between(Moment from, Moment to) {
    return (to.instructions - from.instructions) + 1000 * (to.switches - from.switches);
}

inline Moment moment_of(const System &system) {
    return {system.threads.switches(), system.threads.instructions()};
}

inline Moment moment_of(const Machine &machine) {
    return moment_of(machine.system());
}

} // namespace zelvo
