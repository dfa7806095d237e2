#pragma once
// Per-channel state of the layered RGB14 and RGBNIR14 items: the last colour and the
// models of the shared colour codec.
#include <cstdint>
#include <cstring>

#include "laz/colour_codec.hpp"

namespace las::laz::rgb14 {

// The item's values: red, green, blue, then near infrared when the item has it.
struct Colour {
    colour::Rgb rgb{};
    uint16_t nir = 0;

    static Colour unpack(const uint8_t* raw, bool has_nir) {
        Colour out;
        std::memcpy(out.rgb.data(), raw, 6);
        if (has_nir) std::memcpy(&out.nir, raw + 6, 2);
        return out;
    }
    void pack(uint8_t* raw, bool has_nir) const {
        std::memcpy(raw, rgb.data(), 6);
        if (has_nir) std::memcpy(raw + 6, &nir, 2);
    }
};

template <bool Decoding>
struct Context {
    Context() = default;

    Colour last;
    colour::RgbModels<Decoding> rgb;
    colour::NirModels<Decoding> nir;
};

}  // namespace las::laz::rgb14
