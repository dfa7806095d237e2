#pragma once
// Integers coded as a correction of a prediction. A correction c is coded as its
// magnitude class k (one symbol model per caller context), where 2^(k-1) < |c| <= 2^k
// and k = 0 stands for c in {0, 1}; then the position of c inside its class in k bits:
// up to 8 of them through a model of class k, the remaining low bits raw. k of the
// last call is exposed because item codecs pick contexts by it.
//
// Values live in a `width`-bit ring (8..32 bits): predictions and results are
// reduced modulo 2^width, corrections sign-extended from width bits.
#include <bit>
#include <cstdint>
#include <vector>

#include "arithmetic_decoder.hpp"
#include "arithmetic_encoder.hpp"
#include "models.hpp"

namespace las::laz {

// The models shared by both directions.
class IntegerModels {
public:
    // `width`: bits of the values (0 means 32); `contexts`: class models to pick from.
    explicit IntegerModels(uint32_t width, uint32_t contexts, bool for_decoding)
        : width_(width == 0 || width > 32 ? 32 : width),
          value_mask_(width_ == 32 ? UINT32_MAX : (1u << width_) - 1) {
        class_models_.reserve(contexts);
        for (uint32_t i = 0; i < contexts; ++i) class_models_.emplace_back(width_ + 1, for_decoding);
        position_models_.reserve(width_);
        for (uint32_t k = 1; k <= width_; ++k)
            position_models_.emplace_back(1u << (k < modelled_bits ? k : modelled_bits), for_decoding);
    }

    uint32_t k() const noexcept { return k_; }

protected:
    // The high bits of a position within a class go through a model, the rest raw.
    static constexpr uint32_t modelled_bits = 8;

    // Positions of class k >= 1 run from 0 to 2^k - 1: first the negative corrections
    // -(2^k - 1)..-2^(k-1), then the positive ones 2^(k-1) + 1..2^k. The sign is as
    // likely one way as the other, so it is applied without a branch.
    static int32_t correction_at(uint32_t k, uint32_t position) {
        const uint32_t negative = 0u - static_cast<uint32_t>(position < (1u << (k - 1)));
        return static_cast<int32_t>(position + 1 - ((1u << k) & negative));
    }

    uint32_t width_;
    uint32_t value_mask_;
    uint32_t k_ = 0;
    std::vector<SymbolModel> class_models_;
    BitModel zero_or_one_;
    std::vector<SymbolModel> position_models_;  // index k - 1
};

class IntegerDecompressor : public IntegerModels {
public:
    explicit IntegerDecompressor(uint32_t width = 16, uint32_t contexts = 1)
        : IntegerModels(width, contexts, true) {}

    int32_t decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context = 0) {
        const uint32_t sum = static_cast<uint32_t>(pred) + static_cast<uint32_t>(read_correction(dec, context));
        return static_cast<int32_t>(sum & value_mask_);
    }

private:
    int32_t read_correction(ArithmeticDecoder& dec, uint32_t context) {
        k_ = dec.decode_symbol(class_models_[context]);
        if (k_ == 0) return static_cast<int32_t>(dec.decode_bit(zero_or_one_));
        if (k_ == 32) return INT32_MIN;  // the one correction class 32 holds
        SymbolModel& high = position_models_[k_ - 1];
        if (k_ <= modelled_bits) return correction_at(k_, dec.decode_symbol(high));
        const uint32_t raw = k_ - modelled_bits;
        const uint32_t top = dec.decode_symbol(high);
        return correction_at(k_, (top << raw) | dec.read_bits(raw));
    }
};

class IntegerCompressor : public IntegerModels {
public:
    explicit IntegerCompressor(uint32_t width = 16, uint32_t contexts = 1)
        : IntegerModels(width, contexts, false) {}

    void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0) {
        // The difference in the ring, sign-extended from its top bit.
        const uint32_t unused = 32 - width_;
        const uint32_t diff = static_cast<uint32_t>(real) - static_cast<uint32_t>(pred);
        const int32_t c = static_cast<int32_t>(diff << unused) >> unused;
        write_correction(enc, c, context);
    }

private:
    void write_correction(ArithmeticEncoder& enc, int32_t c, uint32_t context) {
        // One count-leading-zeros instead of a loop over the bits: this runs several
        // times per point.
        const uint32_t magnitude_less_one = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
        k_ = static_cast<uint32_t>(std::bit_width(magnitude_less_one));
        enc.encode_symbol(class_models_[context], k_);
        if (k_ == 0) {
            enc.encode_bit(zero_or_one_, static_cast<uint32_t>(c));
            return;
        }
        if (k_ == 32) return;
        // Negative corrections move up by 2^k, without a branch: the sign is as
        // likely one way as the other.
        const uint32_t negative = static_cast<uint32_t>(c >> 31);
        const uint32_t position = static_cast<uint32_t>(c) - 1 + ((1u << k_) & negative);
        SymbolModel& high = position_models_[k_ - 1];
        if (k_ <= modelled_bits) {
            enc.encode_symbol(high, position);
            return;
        }
        const uint32_t raw = k_ - modelled_bits;
        enc.encode_symbol(high, position >> raw);
        enc.write_bits(raw, position & ((1u << raw) - 1));
    }
};

}  // namespace las::laz
