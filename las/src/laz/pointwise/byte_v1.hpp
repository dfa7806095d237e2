#pragma once
// Extra bytes, version 1 (decoding only): each byte against its previous value, the
// byte position as the context.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../arithmetic_decoder.hpp"
#include "../correction_coder.hpp"

namespace las::laz::pointwise {

class ByteV1Decoder {
public:
    ByteV1Decoder(const uint8_t* first, uint32_t count) : last_(first, first + count), bytes_(8, count) {}
    uint32_t size() const { return static_cast<uint32_t>(last_.size()); }

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        for (uint32_t i = 0; i < last_.size(); ++i)
            last_[i] = static_cast<uint8_t>(bytes_.decode(dec, i, last_[i]));
        std::memcpy(out, last_.data(), last_.size());
    }

private:
    std::vector<uint8_t> last_;
    CorrectionDecoder bytes_;
};

}  // namespace las::laz::pointwise
