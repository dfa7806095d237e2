#pragma once
// Encoder of the layered Point14 item (version 3): the first 30 bytes of every record
// of formats 6-10. It takes the steps of the decoder in the same order (channel,
// returns and x/y; z; the other attributes), each writing what the decoder reads.
#include <array>
#include <cstdint>
#include <vector>

#include "laz/arithmetic_encoder.hpp"
#include "laz/point14_context.hpp"

namespace las::laz {

class Point14Encoder {
public:
    static constexpr size_t layer_count = point14::layer_count;

    // `first` is the chunk's first record, which the chunk stores raw.
    void init(const uint8_t* first);

    // Encodes the next record's first 30 bytes.
    void encode(const uint8_t* record);

    // The context number for the other items of the last point: its scanner channel if
    // the channel changed at this point (or it is the chunk's first point), else 0.
    uint32_t item_context() const noexcept { return item_context_; }

    // Ends every layer and appends the nine layers to `layers`; a layer whose
    // attribute never changed within the chunk is left empty.
    void finish(std::vector<std::vector<uint8_t>>& layers);

private:
    // What the first layer told of the point, as the decoder's step has it.
    struct Coded {
        uint32_t changed;
        uint32_t n;
        uint32_t r;
        uint32_t z_k;
    };
    // Steps of encode(), each run once per point: inlined into it.
    [[gnu::always_inline]] Coded encode_channel_returns_xy(const Point14& point);
    [[gnu::always_inline]] void encode_z(point14::Context<false>& c, const Point14& point, const Coded& coded);
    [[gnu::always_inline]] void encode_attributes(point14::Context<false>& c, const Point14& point,
                                                  const Coded& coded);

    point14::Contexts<false> contexts_;
    uint32_t current_ = 0;
    uint32_t item_context_ = 0;
    std::array<ArithmeticEncoder, layer_count> enc_;
    // Whether a layer's attribute changed within the chunk; an unchanged one is left empty.
    std::array<bool, layer_count> changed_{};
};

}  // namespace las::laz
