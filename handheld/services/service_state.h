// What a service holds of a run, beside what System holds for every service: each service says
// so in one place, a `State` it gives and takes back (a snapshot of the machine saves every
// service's), or by being a StatelessService. The service table's Services cannot hold one that
// does neither.
#pragma once

#include <tuple>

namespace zelvo {

class StatelessService {
  public:
    struct State {
        auto fields() const { return std::tie(); }
    };
    State state() const { return {}; }
    void restore(const State &) {}
};

} // namespace zelvo
