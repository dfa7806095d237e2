#pragma once
// Extra bytes, version 2: each byte as its difference to the previous point's byte,
// one model per byte position.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../arithmetic_decoder.hpp"
#include "../arithmetic_encoder.hpp"
#include "../models.hpp"

namespace las::laz::pointwise {

template <bool Decoding>
class ByteV2Context {
protected:
    ByteV2Context(const uint8_t* first, uint32_t count) : last_(first, first + count) {
        models_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) models_.emplace_back(256, Decoding);
    }

    std::vector<uint8_t> last_;
    std::vector<SymbolModel> models_;
};

class ByteV2Decoder : ByteV2Context<true> {
public:
    ByteV2Decoder(const uint8_t* first, uint32_t count) : ByteV2Context(first, count) {}
    uint32_t size() const { return static_cast<uint32_t>(last_.size()); }

    [[gnu::always_inline]] void decode(ArithmeticDecoder& dec, uint8_t* out) {
        for (size_t i = 0; i < last_.size(); ++i)
            last_[i] = static_cast<uint8_t>(last_[i] + dec.decode_symbol(models_[i]));
        std::memcpy(out, last_.data(), last_.size());
    }
};

class ByteV2Encoder : ByteV2Context<false> {
public:
    ByteV2Encoder(const uint8_t* first, uint32_t count) : ByteV2Context(first, count) {}
    uint32_t size() const { return static_cast<uint32_t>(last_.size()); }

    [[gnu::always_inline]] void encode(ArithmeticEncoder& enc, const uint8_t* in) {
        for (size_t i = 0; i < last_.size(); ++i) {
            enc.encode_symbol(models_[i], static_cast<uint8_t>(in[i] - last_[i]));
            last_[i] = in[i];
        }
    }
};

}  // namespace las::laz::pointwise
