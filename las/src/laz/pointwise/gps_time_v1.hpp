#pragma once
// GPS time items, version 1 (decoding only): one time sequence, with the new integer
// difference coded against a multiple of the last one.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../integer_compressor.hpp"
#include "../models.hpp"
#include "gps_time_v2.hpp"
#include "record_bytes.hpp"

namespace las::laz::pointwise {

class GpsTimeV1Decoder {
public:
    static constexpr uint32_t size = 8;
    explicit GpsTimeV1Decoder(const uint8_t* first) : last_time_(load<int64_t>(first)) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        constexpr uint32_t multi_max = 512;
        if (last_diff_ == 0) {
            const uint32_t multi = dec.decode_symbol(zero_diff_);
            if (multi == 1) {
                last_diff_ = diff_.decompress(dec, 0, 0);
                last_time_ = gps::plus(last_time_, last_diff_);
            } else if (multi == 2) {
                last_time_ = static_cast<int64_t>(dec.read_int64());
            }
        } else {
            const uint32_t multi = dec.decode_symbol(multi_);
            if (multi < multi_max - 2) {
                int32_t diff;
                if (multi == 1) {
                    diff = diff_.decompress(dec, last_diff_, 1);
                    last_diff_ = diff;
                    multi_extreme_counter_ = 0;
                } else if (multi == 0) {
                    diff = diff_.decompress(dec, last_diff_ / 4, 2);
                    note_extreme(diff);
                } else {
                    const int32_t prediction = gps::times(static_cast<int32_t>(multi), last_diff_);
                    if (multi < 10) {
                        diff = diff_.decompress(dec, prediction, 3);
                    } else if (multi < 50) {
                        diff = diff_.decompress(dec, prediction, 4);
                    } else {
                        diff = diff_.decompress(dec, prediction, 5);
                        if (multi == multi_max - 3) note_extreme(diff);
                    }
                }
                last_time_ = gps::plus(last_time_, diff);
            } else if (multi < multi_max - 1) {
                last_time_ = static_cast<int64_t>(dec.read_int64());
            }
        }
        store(out, last_time_);
    }

private:
    void note_extreme(int32_t diff) {
        if (++multi_extreme_counter_ > 3) {
            last_diff_ = diff;
            multi_extreme_counter_ = 0;
        }
    }

    int64_t last_time_;
    int32_t last_diff_ = 0;
    int32_t multi_extreme_counter_ = 0;
    SymbolModel multi_{512, true};
    SymbolModel zero_diff_{3, true};
    IntegerDecompressor diff_{32, 6};
};

}  // namespace las::laz::pointwise
