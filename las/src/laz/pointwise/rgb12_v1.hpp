#pragma once
// RGB12 items, version 1 (decoding only): each changed byte against its previous value.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../correction_coder.hpp"
#include "../models.hpp"
#include "byte_io.hpp"

namespace las::laz::pointwise {

class Rgb12V1Decoder {
public:
    static constexpr uint32_t size = 6;
    explicit Rgb12V1Decoder(const uint8_t* first) {
        for (int i = 0; i < 3; ++i) last_[i] = bytes::load<uint16_t>(first + 2 * i);
    }

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        const uint32_t sym = dec.decode_symbol(changed_bytes_);
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t lo = last_[i] & 0xFFu;
            uint32_t hi = last_[i] >> 8;
            if (sym & (1u << (2 * i))) lo = static_cast<uint32_t>(bytes_.decode(dec, 2 * i, static_cast<int32_t>(lo))) & 0xFFu;
            if (sym & (2u << (2 * i))) hi = static_cast<uint32_t>(bytes_.decode(dec, 2 * i + 1, static_cast<int32_t>(hi))) & 0xFFu;
            last_[i] = static_cast<uint16_t>(lo | (hi << 8));
            bytes::store(out + 2 * i, last_[i]);
        }
    }

private:
    uint16_t last_[3];
    SymbolModel changed_bytes_{64, true};
    CorrectionDecoder bytes_{8, 6};
};

}  // namespace las::laz::pointwise
