#pragma once
// Point10 items, version 1 (files of the earliest LASzip releases; decoding only).
// x and y are coded against the median of the last three differences, z against the
// last z; the small fields follow, flagged by one symbol.
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../integer_compressor.hpp"
#include "../models.hpp"
#include "lazy_models.hpp"
#include "point10_fields.hpp"

namespace las::laz::pointwise {

class Point10V1Decoder {
public:
    static constexpr uint32_t size = 20;
    explicit Point10V1Decoder(const uint8_t* first) : last_(Point10Fields::load(first)) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        Point10Fields& p = last_;
        const int32_t median_x = median3(last_x_diff_);
        const int32_t median_y = median3(last_y_diff_);

        const int32_t x_diff = dx_.decompress(dec, median_x);
        p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(x_diff));
        uint32_t k_bits = dx_.k();
        const int32_t y_diff = dy_.decompress(dec, median_y, k_bits < 19 ? k_bits : 19);
        p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(y_diff));
        k_bits = (k_bits + dy_.k()) / 2;
        p.z = z_.decompress(dec, p.z, k_bits < 19 ? k_bits : 19);

        const uint32_t changed = dec.decode_symbol(changed_values_);
        if (changed != 0) {
            if (changed & 32) p.intensity = static_cast<uint16_t>(intensity_.decompress(dec, p.intensity));
            if (changed & 16) p.bits = static_cast<uint8_t>(dec.decode_symbol(bit_byte_[p.bits]));
            if (changed & 8) p.classification = static_cast<uint8_t>(dec.decode_symbol(classification_[p.classification]));
            if (changed & 4)
                p.scan_angle_rank = static_cast<uint8_t>(
                    scan_angle_rank_.decompress(dec, static_cast<int8_t>(p.scan_angle_rank), k_bits < 3));
            if (changed & 2) p.user_data = static_cast<uint8_t>(dec.decode_symbol(user_data_[p.user_data]));
            if (changed & 1)
                p.point_source_id = static_cast<uint16_t>(point_source_id_.decompress(dec, p.point_source_id));
        }
        last_x_diff_[last_incr_] = x_diff;
        last_y_diff_[last_incr_] = y_diff;
        if (++last_incr_ > 2) last_incr_ = 0;
        p.store(out);
    }

private:
    static int32_t median3(const int32_t (&d)[3]) {
        if (d[0] < d[1]) {
            if (d[1] < d[2]) return d[1];
            if (d[0] < d[2]) return d[2];
            return d[0];
        }
        if (d[0] < d[2]) return d[0];
        if (d[1] < d[2]) return d[2];
        return d[1];
    }

    Point10Fields last_;
    int32_t last_x_diff_[3] = {};
    int32_t last_y_diff_[3] = {};
    uint32_t last_incr_ = 0;

    IntegerDecompressor dx_{32};
    IntegerDecompressor dy_{32, 20};
    IntegerDecompressor z_{32, 20};
    SymbolModel changed_values_{64, true};
    IntegerDecompressor intensity_{16};
    IntegerDecompressor scan_angle_rank_{8, 2};
    IntegerDecompressor point_source_id_{16};
    LazyModels256 bit_byte_{true};
    LazyModels256 classification_{true};
    LazyModels256 user_data_{true};
};

}  // namespace las::laz::pointwise
