#pragma once
// The end of a layered item's encoding: one layer per stream, in stream order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "laz/arithmetic_encoder.hpp"

namespace las::laz {

// Appends each encoder's closed stream to `layers`, or an empty layer for a stream
// whose values never changed within the chunk: a reader meets its size 0 and repeats
// the first point's values instead of decoding.
template <typename ChangedFlags>
void append_layers(std::span<ArithmeticEncoder> encoders, const ChangedFlags& changed,
                   std::vector<std::vector<uint8_t>>& layers) {
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        if (changed[i]) {
            encoders[i].done();
            layers.push_back(encoders[i].take());
        } else {
            layers.emplace_back();
        }
    }
}

}  // namespace las::laz
