#pragma once
// Integers coded as the correction of a prediction. A correction c falls in a
// magnitude class: class 0 holds c in {0, 1}, class k >= 1 holds 2^(k-1) < |c| <= 2^k.
// The class goes through one symbol model per caller context; inside class k, the
// correction's position takes k bits, the top 8 of them through a model of that class
// and the rest raw. Item codecs choose contexts by the class of an earlier correction,
// so the last one is kept.
//
// Values live in a `bits`-wide ring (8..32 bits): predictions and results are taken
// modulo 2^bits, corrections sign-extended from that width.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "arithmetic_decoder.hpp"
#include "arithmetic_encoder.hpp"
#include "models.hpp"

namespace las::laz {

// What the two directions share: the models and the class of the last correction.
class CorrectionModels {
public:
    // The class of the last correction coded.
    uint32_t last_class() const noexcept { return last_class_; }

protected:
    // `bits`: width of the values (0 means 32); `contexts`: how many class models.
    CorrectionModels(uint32_t bits, uint32_t contexts, bool for_decoding)
        : bits_(bits == 0 || bits > 32 ? 32 : bits),
          ring_mask_(bits_ == 32 ? UINT32_MAX : (1u << bits_) - 1),
          for_decoding_(for_decoding) {
        class_by_context_.reserve(contexts);
        for (uint32_t i = 0; i < contexts; ++i) class_by_context_.emplace_back(bits_ + 1, for_decoding);
    }

    // The high bits of a position within a class go through a model, the rest raw.
    static constexpr uint32_t modelled_position_bits = 8;

    // Positions in class k >= 1 run from 0 to 2^k - 1: first the negative corrections
    // -(2^k - 1)..-2^(k-1), then the positive ones 2^(k-1) + 1..2^k. Signs are as
    // likely one way as the other, so both directions map without a branch.
    static int32_t correction_at(uint32_t k, uint32_t position) {
        const uint32_t negative = 0u - static_cast<uint32_t>(position < (1u << (k - 1)));
        return static_cast<int32_t>(position + 1 - ((1u << k) & negative));
    }
    static uint32_t position_of(uint32_t k, int32_t correction) {
        const uint32_t negative = static_cast<uint32_t>(correction >> 31);
        return static_cast<uint32_t>(correction) - 1 + ((1u << k) & negative);
    }

    // The position model of class k >= 1, built the first time the class occurs: a
    // chunk meets only some of the classes, and the many small chunks of a
    // cloud-optimised file would otherwise pay for all of them (up to 32 models of 256
    // symbols per coder) each time.
    // Always inlined: as a call, it cost the encoder about as much as coding a bit.
    [[gnu::always_inline]] SymbolModel& position_model(uint32_t k) {
        std::optional<SymbolModel>& model = position_by_class_[k - 1];
        if (!model) [[unlikely]]
            build_position_model(k);
        return *model;
    }
    [[gnu::noinline]] void build_position_model(uint32_t k) {
        position_by_class_[k - 1].emplace(1u << (k < modelled_position_bits ? k : modelled_position_bits),
                                          for_decoding_);
    }

    uint32_t bits_;
    uint32_t ring_mask_;
    bool for_decoding_;
    uint32_t last_class_ = 0;
    std::vector<SymbolModel> class_by_context_;
    BitModel zero_or_one_;
    std::array<std::optional<SymbolModel>, 32> position_by_class_;  // index k - 1
};

class CorrectionDecoder : public CorrectionModels {
public:
    CorrectionDecoder(uint32_t bits, uint32_t contexts) : CorrectionModels(bits, contexts, true) {}

    // The value whose correction of `predicted` comes next in `in`.
    [[gnu::always_inline]] int32_t decode(ArithmeticDecoder& in, uint32_t context, int32_t predicted) {
        const uint32_t sum = static_cast<uint32_t>(predicted) + static_cast<uint32_t>(next_correction(in, context));
        return static_cast<int32_t>(sum & ring_mask_);
    }

private:
    [[gnu::always_inline]] int32_t next_correction(ArithmeticDecoder& in, uint32_t context) {
        const uint32_t k = in.decode_symbol(class_by_context_[context]);
        last_class_ = k;
        if (k == 0) return static_cast<int32_t>(in.decode_bit(zero_or_one_));
        if (k == 32) return INT32_MIN;  // the one correction class 32 holds
        SymbolModel& top_bits = position_model(k);
        if (k <= modelled_position_bits) return correction_at(k, in.decode_symbol(top_bits));
        const uint32_t raw_bits = k - modelled_position_bits;
        const uint32_t top = in.decode_symbol(top_bits);
        return correction_at(k, (top << raw_bits) | in.read_bits(raw_bits));
    }
};

class CorrectionEncoder : public CorrectionModels {
public:
    CorrectionEncoder(uint32_t bits, uint32_t contexts) : CorrectionModels(bits, contexts, false) {}

    // Writes `actual` to `out` as a correction of `predicted`. Inlined into the item
    // codecs, as the decoding side is: as a call, saving and restoring registers and
    // reloading the coder's state cost about a tenth of a correction's instructions.
    [[gnu::always_inline]] void encode(ArithmeticEncoder& out, uint32_t context, int32_t predicted, int32_t actual) {
        // The difference in the ring, sign-extended from its top bit.
        const uint32_t spare_bits = 32 - bits_;
        const uint32_t ring_difference = static_cast<uint32_t>(actual) - static_cast<uint32_t>(predicted);
        put_correction(out, context, static_cast<int32_t>(ring_difference << spare_bits) >> spare_bits);
    }

private:
    [[gnu::always_inline]] void put_correction(ArithmeticEncoder& out, uint32_t context, int32_t correction) {
        // The class is the bit width of |c| - 1 for c > 0 and of |c| for c <= 0: one
        // count of leading zeros rather than a loop, since this runs several times per point.
        const uint32_t magnitude = correction <= 0 ? 0u - static_cast<uint32_t>(correction)
                                                   : static_cast<uint32_t>(correction) - 1;
        const auto k = static_cast<uint32_t>(std::bit_width(magnitude));
        last_class_ = k;
        out.encode_symbol(class_by_context_[context], k);
        if (k == 0) {
            out.encode_bit(zero_or_one_, static_cast<uint32_t>(correction));
            return;
        }
        if (k == 32) return;
        const uint32_t position = position_of(k, correction);
        SymbolModel& top_bits = position_model(k);
        if (k <= modelled_position_bits) {
            out.encode_symbol(top_bits, position);
            return;
        }
        const uint32_t raw_bits = k - modelled_position_bits;
        out.encode_symbol(top_bits, position >> raw_bits);
        out.write_bits(raw_bits, position & ((1u << raw_bits) - 1));
    }
};

}  // namespace las::laz
