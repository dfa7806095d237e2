#pragma once
// RGB12 items (red, green, blue as 16-bit values), version 2: the shared colour codec,
// each colour against the one before it.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../colour_codec.hpp"
#include "byte_io.hpp"

namespace las::laz::pointwise {

inline colour::Rgb load_rgb(const uint8_t* raw) {
    return {bytes::load<uint16_t>(raw), bytes::load<uint16_t>(raw + 2), bytes::load<uint16_t>(raw + 4)};
}

inline void store_rgb(uint8_t* raw, const colour::Rgb& rgb) {
    for (size_t i = 0; i < 3; ++i) bytes::store(raw + 2 * i, rgb[i]);
}

class Rgb12V2Decoder {
public:
    static constexpr uint32_t size = 6;
    explicit Rgb12V2Decoder(const uint8_t* first) : last_(load_rgb(first)) {}

    [[gnu::always_inline]] void decode(ArithmeticDecoder& dec, uint8_t* out) {
        colour::Reader reader(dec);
        last_ = colour::code_rgb(reader, models_, last_, last_);
        store_rgb(out, last_);
    }

private:
    colour::Rgb last_;
    colour::RgbModels<true> models_;
};

class Rgb12V2Encoder {
public:
    static constexpr uint32_t size = 6;
    explicit Rgb12V2Encoder(const uint8_t* first) : last_(load_rgb(first)) {}

    [[gnu::always_inline]] void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        colour::Writer writer(enc);
        last_ = colour::code_rgb(writer, models_, last_, load_rgb(in));
    }

private:
    colour::Rgb last_;
    colour::RgbModels<false> models_;
};

}  // namespace las::laz::pointwise
