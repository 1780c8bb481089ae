/*
 * Stores samples as runs of equal values, each tagged with the index where it began. add extends
 * the last run or starts a new one, and at finds a run by binary search.
 */
#include "handheld/input/sample_log.h"

#include <algorithm>
#include <stdexcept>

namespace zelvo {

void SampleLog::add(const Taken &sample) {
    if (runs_.empty() || runs_.back().sample != sample)
        runs_.push_back({size_, sample});
    ++size_;
}

SampleLog::Taken SampleLog::at(std::uint64_t index) const {
    if (index < begin_ || index >= size_)
        throw std::out_of_range("no sample logged at " + std::to_string(index));
    // The last run starting at or before it.
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), index,
                         [](std::uint64_t i, const Run &run) { return i < run.first; });
    // With runs beginning at 0 and 5, index 7 stops upper_bound at the end, so prev gives the run
    // at 5. The range check keeps a run at or before every valid index.
    return std::prev(after)->sample;
}

} // namespace zelvo
