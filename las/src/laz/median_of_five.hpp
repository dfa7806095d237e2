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
#include <cstring>

namespace las::laz {

class MedianOfFive {
public:
    int32_t median() const noexcept { return slots_[3]; }

    [[gnu::always_inline]] void push(int32_t value) {
        const bool top = drop_top_;
        const int32_t median = slots_[3];
        // The four kept values are the first four or the last four; `below` is each
        // one's lower neighbour among them (none for the first), read one slot earlier.
        const int32_t* four_at = slots_ + (top ? 1 : 2);
        Lanes four, below;
        std::memcpy(&four, four_at, sizeof four);
        std::memcpy(&below, four_at - 1, sizeof below);
        below = (below & Lanes{0, -1, -1, -1}) | Lanes{INT32_MIN, 0, 0, 0};
        // Slots 0-3 at once: the value raised to its gap's lower bound, then lowered to
        // its upper bound. Written with compare masks, which the compiler keeps in
        // vector registers: as scalar min/max it took about twice the instructions.
        const Lanes v = Lanes{} + value;
        const Lanes above_below = v > below;
        const Lanes raised = (v & above_below) | (below & ~above_below);
        const Lanes past_top = raised > four;
        const Lanes placed = (four & past_top) | (raised & ~past_top);
        const int32_t last = std::max(value, four_at[3]);
        std::memcpy(slots_ + 1, &placed, sizeof placed);
        slots_[5] = last;
        // After a top drop the top keeps falling while values land below the median;
        // after a bottom drop the bottom keeps falling while they land at or below it.
        drop_top_ = (value < median) | ((value == median) & !top);
    }

private:
    using Lanes = int32_t __attribute__((vector_size(16)));

    // The five sorted values in slots 1-5; slot 0 only pads the read of the lower
    // neighbours, whose first lane is masked off.
    int32_t slots_[6] = {0, 0, 0, 0, 0, 0};
    bool drop_top_ = true;
};

}  // namespace las::laz
