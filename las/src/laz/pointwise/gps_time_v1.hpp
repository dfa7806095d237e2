#pragma once
// GPS time items, version 1 (decoding only): a single sequence of times. While the
// sequence has no step, a symbol says the time repeats, moves by a difference that
// becomes the step, or comes in full. With a step, the symbol is the multiplier of the
// step nearest to the difference (0 standing for a quarter step), or says the time
// comes in full or repeats.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../correction_coder.hpp"
#include "../gps_time_codec.hpp"
#include "../models.hpp"
#include "byte_io.hpp"

namespace las::laz::pointwise {

class GpsTimeV1Decoder {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV1Decoder(const uint8_t* first) : time_(bytes::load<uint64_t>(first)) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        if (step_ == 0) decode_without_step(dec);
        else decode_with_step(dec);
        bytes::store(out, time_);
    }

private:
    // Symbols of the model used while there is no step.
    static constexpr uint32_t first_step = 1;
    static constexpr uint32_t full_time_first = 2;  // 0 repeats
    // Symbols of the multiplier model beyond the multipliers 0..509.
    static constexpr uint32_t full_time = 510;
    static constexpr uint32_t repeat = 511;
    // The largest multiplier: four differences in a row beyond it (or far below a
    // quarter step) make the last one the new step.
    static constexpr uint32_t last_multiplier = 509;

    void decode_without_step(ArithmeticDecoder& dec) {
        const uint32_t symbol = dec.decode_symbol(after_zero_step_);
        if (symbol == first_step) {
            step_ = corrections_.decode(dec, 0, 0);
            advance(step_);
        } else if (symbol == full_time_first) {
            time_ = dec.read_u64();
        }
    }

    void decode_with_step(ArithmeticDecoder& dec) {
        const uint32_t symbol = dec.decode_symbol(multipliers_);
        if (symbol == full_time) {
            time_ = dec.read_u64();
            return;
        }
        if (symbol == repeat) return;
        const auto multiplier = static_cast<int32_t>(symbol);
        if (symbol == 0) {
            const int32_t difference = corrections_.decode(dec, 2, step_ / 4);
            count_extreme(difference);
            advance(difference);
            return;
        }
        if (symbol == 1) {
            // Exactly one step: the difference becomes the step.
            step_ = corrections_.decode(dec, 1, step_);
            extremes_in_a_row_ = 0;
            advance(step_);
            return;
        }
        const uint32_t context = symbol < 10 ? 3 : (symbol < 50 ? 4 : 5);
        const int32_t difference = corrections_.decode(dec, context, gps::wrapping_product(multiplier, step_));
        if (symbol == last_multiplier) count_extreme(difference);
        advance(difference);
    }

    void count_extreme(int32_t difference) {
        if (++extremes_in_a_row_ > 3) {
            step_ = difference;
            extremes_in_a_row_ = 0;
        }
    }

    void advance(int32_t difference) { time_ += static_cast<uint64_t>(static_cast<int64_t>(difference)); }

    uint64_t time_;
    int32_t step_ = 0;
    int32_t extremes_in_a_row_ = 0;
    SymbolModel multipliers_{512, true};
    SymbolModel after_zero_step_{3, true};
    CorrectionDecoder corrections_{32, 6};
};

}  // namespace las::laz::pointwise
