#pragma once
// A running median over five kept values, the coordinate predictor of point10 and
// point14 items. The kept values stay sorted; each new one is merged in and the
// value at one end falls out. Which end alternates: values keep falling from the
// top until a new value lands at or above the median, then from the bottom until
// one lands at or below it. Equal values are interchangeable, so only the sorted
// multiset matters.
//
// The merge needs no search and no branch: once the falling end is dropped, the four
// values left cut the line into five gaps, and slot i of the result is the new value
// clamped into gap i. Which end falls is as unpredictable as the values, so the four
// bounds are found by an offset rather than by a branch.
#include <algorithm>
#include <cstdint>

namespace las::laz {

class MedianOfFive {
public:
    int32_t median() const noexcept { return kept_[2]; }

    [[gnu::always_inline]] void push(int32_t value) {
        const bool top = drop_top_;
        // The four kept values are the first four or the last four.
        const int32_t* bound = kept_ + (top ? 0 : 1);
        const int32_t b0 = bound[0], b1 = bound[1], b2 = bound[2], b3 = bound[3];
        const int32_t median = kept_[2];
        // The larger of value and b0 by arithmetic, not std::max: next to std::min of
        // the same pair the compiler chose a branch, mispredicted as often as not.
        const int32_t low = std::min(value, b0);
        const auto high = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(b0) -
                                               static_cast<uint32_t>(low));
        kept_[0] = low;
        kept_[1] = std::min(high, b1);
        kept_[2] = std::min(std::max(value, b1), b2);
        kept_[3] = std::min(std::max(value, b2), b3);
        kept_[4] = std::max(value, b3);
        // After a top drop the top keeps falling while values land below the median;
        // after a bottom drop the bottom keeps falling while they land at or below it.
        drop_top_ = (value < median) | ((value == median) & !top);
    }

private:
    int32_t kept_[5] = {0, 0, 0, 0, 0};
    bool drop_top_ = true;
};

}  // namespace las::laz
