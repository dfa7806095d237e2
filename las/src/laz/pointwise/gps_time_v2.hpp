#pragma once
// GPS time items, version 2: the shared GPS time codec, with a symbol for a point whose
// time repeats the one before.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../gps_time_codec.hpp"
#include "byte_io.hpp"

namespace las::laz::pointwise {

class GpsTimeV2Decoder {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV2Decoder(const uint8_t* first) { times_.start_at(bytes::load<uint64_t>(first)); }

    [[gnu::always_inline]] void decode(ArithmeticDecoder& dec, uint8_t* out) {
        // A stream that keeps switching sequences is corrupt; the point keeps the time
        // reached, and the chunk's overrun check reports the damage that usually follows.
        times_.decode(dec);
        bytes::store(out, times_.current());
    }

private:
    gps::TimeCodec<true, true> times_;
};

class GpsTimeV2Encoder {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV2Encoder(const uint8_t* first) { times_.start_at(bytes::load<uint64_t>(first)); }

    [[gnu::always_inline]] void encode(ArithmeticEncoder& enc, const uint8_t* in) { times_.encode(enc, bytes::load<uint64_t>(in)); }

private:
    gps::TimeCodec<false, true> times_;
};

}  // namespace las::laz::pointwise
