// The input timeline: every controller sample the module took, in order, kept so that a run
// taken back to an earlier point takes the same samples again when it goes on. A sample is kept
// once for a run of equal ones (a button held for a minute is one entry), so the log grows with
// what a person does, not with time.
#pragma once

#include "handheld/input/controller.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

class SampleLog {
  public:
    // What a sample gave: nullopt when there was none (the input had run out).
    using Taken = std::optional<ControllerSample>;

    // A log whose first sample will be the `first`th the module takes.
    explicit SampleLog(std::uint64_t first = 0) : size_(first), begin_(first) {}

    void add(const Taken &sample);
    // Samples taken so far: the next one's index.
    std::uint64_t size() const { return size_; }
    // The first one logged.
    std::uint64_t begin() const { return begin_; }
    // The sample at `index`, in [begin(), size()).
    Taken at(std::uint64_t index) const;
    // Host memory it takes.
    std::size_t bytes() const { return runs_.size() * sizeof(Run); }

  private:
    struct Run {
        std::uint64_t first; // the index of its first sample
        Taken sample;
    };
    std::vector<Run> runs_;
    std::uint64_t size_ = 0;
    std::uint64_t begin_ = 0;
};

} // namespace zelvo
