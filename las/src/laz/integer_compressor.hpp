#pragma once
// Integers coded as a correction of a prediction: first the number k of bits the
// correction needs (one symbol model per context), then the correction itself in
// k bits, the highest `bits_high` of them through a model chosen by k and the rest
// raw. k of the last call is exposed because item codecs pick contexts by it.
#include <bit>
#include <cstdint>
#include <vector>

#include "arithmetic_decoder.hpp"
#include "arithmetic_encoder.hpp"
#include "models.hpp"

namespace las::laz {

// The parameters and models shared by both directions.
class IntegerModels {
public:
    // `bits`: width of the values (wrap-around range 2^bits; 0 or 32 for full 32-bit);
    // `range`: an explicit value range instead of 2^bits.
    explicit IntegerModels(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8,
                           uint32_t range = 0, bool for_decoding = true)
        : bits_high_(bits_high) {
        if (range != 0) {
            corr_bits_ = 0;
            corr_range_ = range;
            while (range) {
                range >>= 1;
                ++corr_bits_;
            }
            if (corr_range_ == (1u << (corr_bits_ - 1))) --corr_bits_;
            corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
            corr_max_ = static_cast<int32_t>(static_cast<uint32_t>(corr_min_) + corr_range_ - 1);
        } else if (bits != 0 && bits < 32) {
            corr_bits_ = bits;
            corr_range_ = 1u << bits;
            corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
            corr_max_ = static_cast<int32_t>(static_cast<uint32_t>(corr_min_) + corr_range_ - 1);
        } else {
            corr_bits_ = 32;
            corr_range_ = 0;
            corr_min_ = INT32_MIN;
            corr_max_ = INT32_MAX;
        }
        k_models_.reserve(contexts);
        for (uint32_t i = 0; i < contexts; ++i) k_models_.emplace_back(corr_bits_ + 1, for_decoding);
        correctors_.reserve(corr_bits_ + 1);
        // Index 0 is unused: k = 0 codes its one bit through `zero_or_one_`.
        correctors_.emplace_back(2, for_decoding);
        for (uint32_t i = 1; i <= corr_bits_; ++i)
            correctors_.emplace_back(i <= bits_high_ ? (1u << i) : (1u << bits_high_), for_decoding);
    }

    uint32_t k() const noexcept { return k_; }

protected:
    uint32_t bits_high_;
    uint32_t corr_bits_ = 0;
    uint32_t corr_range_ = 0;
    int32_t corr_min_ = 0;
    int32_t corr_max_ = 0;
    uint32_t k_ = 0;
    std::vector<SymbolModel> k_models_;
    BitModel zero_or_one_;
    std::vector<SymbolModel> correctors_;
};

class IntegerDecompressor : public IntegerModels {
public:
    explicit IntegerDecompressor(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8,
                                 uint32_t range = 0)
        : IntegerModels(bits, contexts, bits_high, range, true) {}

    int32_t decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context = 0) {
        int32_t real = static_cast<int32_t>(static_cast<uint32_t>(pred) +
                                            static_cast<uint32_t>(read_corrector(dec, k_models_[context])));
        if (real < 0) real = static_cast<int32_t>(static_cast<uint32_t>(real) + corr_range_);
        else if (static_cast<uint32_t>(real) >= corr_range_) real = static_cast<int32_t>(static_cast<uint32_t>(real) - corr_range_);
        return real;
    }

private:
    int32_t read_corrector(ArithmeticDecoder& dec, SymbolModel& k_model) {
        k_ = dec.decode_symbol(k_model);
        if (k_ == 0) return static_cast<int32_t>(dec.decode_bit(zero_or_one_));
        if (k_ >= 32) return corr_min_;
        uint32_t c;
        if (k_ <= bits_high_) {
            c = dec.decode_symbol(correctors_[k_]);
        } else {
            const uint32_t k1 = k_ - bits_high_;
            c = dec.decode_symbol(correctors_[k_]);
            const uint32_t c1 = dec.read_bits(k1);
            c = (c << k1) | c1;
        }
        // Undo the encoder's mapping of [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k]
        // onto [0, 2^k).
        if (c >= (1u << (k_ - 1))) return static_cast<int32_t>(c + 1);
        return static_cast<int32_t>(c - ((1u << k_) - 1));
    }
};

class IntegerCompressor : public IntegerModels {
public:
    explicit IntegerCompressor(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8,
                               uint32_t range = 0)
        : IntegerModels(bits, contexts, bits_high, range, false) {}

    void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0) {
        int32_t corr = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
        if (corr < corr_min_) corr = static_cast<int32_t>(static_cast<uint32_t>(corr) + corr_range_);
        else if (corr > corr_max_) corr = static_cast<int32_t>(static_cast<uint32_t>(corr) - corr_range_);
        write_corrector(enc, corr, k_models_[context]);
    }

private:
    void write_corrector(ArithmeticEncoder& enc, int32_t c, SymbolModel& k_model) {
        // k: the bits needed so that 2^(k-1) < |c| <= 2^k (c in {0, 1} gives k = 0).
        // One count-leading-zeros instruction instead of a loop over the bits: this runs
        // several times per point.
        const uint32_t c1 = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
        k_ = static_cast<uint32_t>(std::bit_width(c1));
        enc.encode_symbol(k_model, k_);
        if (k_ == 0) {
            enc.encode_bit(zero_or_one_, static_cast<uint32_t>(c));
            return;
        }
        if (k_ >= 32) return;
        uint32_t u = static_cast<uint32_t>(c);
        if (c < 0) u += (1u << k_) - 1;
        else u -= 1;
        if (k_ <= bits_high_) {
            enc.encode_symbol(correctors_[k_], u);
        } else {
            const uint32_t k1 = k_ - bits_high_;
            enc.encode_symbol(correctors_[k_], u >> k1);
            enc.write_bits(k1, u & ((1u << k1) - 1));
        }
    }
};

}  // namespace las::laz
