#pragma once
// Decoder of the layered Point14 item (versions 3 and 4): the first 30 bytes of every
// record of formats 6-10.
#include <array>
#include <cstdint>
#include <span>

#include "arithmetic_decoder.hpp"
#include "laz/point14_context.hpp"

namespace las::laz {

class Point14Decoder {
public:
    static constexpr size_t layer_count = point14::layer_count;

    // `first` is the chunk's first record, stored raw; `layers` its nine layers.
    void init(const uint8_t* first, std::span<const std::span<const uint8_t>> layers);

    // Decodes the next record into out[0..30).
    void decode(uint8_t* out);

    // The context number for the other items of the last point: its scanner channel if
    // the channel changed at this point (or it is the chunk's first point), else 0.
    uint32_t item_context() const noexcept { return item_context_; }

    // True when a layer wanted more bytes than it holds, or a GPS time switched sequences
    // more often than a valid stream can.
    bool corrupt() const noexcept;

private:
    void decode_gps_time(point14::Context<true>& c);
    void decode_gps_difference(point14::Context<true>& c, uint32_t multi);

    point14::Contexts<true> contexts_;
    uint32_t current_ = 0;
    uint32_t item_context_ = 0;
    std::array<ArithmeticDecoder, layer_count> dec_;
    std::array<bool, layer_count> present_{};
    bool bad_gps_ = false;
};

}  // namespace las::laz
