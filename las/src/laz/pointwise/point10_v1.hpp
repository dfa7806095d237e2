#pragma once
// Point10 items, version 1 (files of the earliest LASzip releases; decoding only).
// x and y are coded against the median of the last three differences, z against the
// last z; the small fields follow, flagged by one symbol.
#include <algorithm>
#include <cstdint>

#include "../arithmetic_decoder.hpp"
#include "../correction_coder.hpp"
#include "../models.hpp"
#include "lazy_models.hpp"
#include "point10_fields.hpp"

namespace las::laz::pointwise {

class Point10V1Decoder {
public:
    static constexpr uint32_t size = 20;
    explicit Point10V1Decoder(const uint8_t* first) : point_(Point10Fields::load(first)) {}

    void decode(ArithmeticDecoder& dec, uint8_t* out) {
        Point10Fields& p = point_;
        const int32_t dx = dx_.decode(dec, 0, recent_dx_.median());
        p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(dx));
        const uint32_t k_x = dx_.last_class();
        const int32_t dy = dy_.decode(dec, std::min(k_x, context_cap), recent_dy_.median());
        p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(dy));
        const uint32_t k_xy = (k_x + dy_.last_class()) / 2;
        p.z = z_.decode(dec, std::min(k_xy, context_cap), p.z);

        const uint32_t changed = dec.decode_symbol(changed_fields_);
        if (changed != 0) {
            if (changed & 32) p.intensity = static_cast<uint16_t>(intensity_.decode(dec, 0, p.intensity));
            if (changed & 16) p.bits = static_cast<uint8_t>(dec.decode_symbol(flags_after_[p.bits]));
            if (changed & 8)
                p.classification = static_cast<uint8_t>(dec.decode_symbol(classification_after_[p.classification]));
            if (changed & 4)
                p.scan_angle_rank = static_cast<uint8_t>(
                    scan_angle_rank_.decode(dec, k_xy < 3, static_cast<int8_t>(p.scan_angle_rank)));
            if (changed & 2) p.user_data = static_cast<uint8_t>(dec.decode_symbol(user_data_after_[p.user_data]));
            if (changed & 1)
                p.point_source_id = static_cast<uint16_t>(point_source_id_.decode(dec, 0, p.point_source_id));
        }
        recent_dx_.push(dx);
        recent_dy_.push(dy);
        p.store(out);
    }

private:
    // y and z pick their model by the bits x (and y) needed, up to this many.
    static constexpr uint32_t context_cap = 19;

    // The last three differences of a coordinate. Their median does not depend on
    // their order, so a new one simply replaces the oldest.
    class LastThree {
    public:
        void push(int32_t d) {
            oldest_ = middle_;
            middle_ = newest_;
            newest_ = d;
        }
        int32_t median() const {
            return std::max(std::min(oldest_, middle_), std::min(std::max(oldest_, middle_), newest_));
        }

    private:
        int32_t oldest_ = 0;
        int32_t middle_ = 0;
        int32_t newest_ = 0;
    };

    Point10Fields point_;
    LastThree recent_dx_;
    LastThree recent_dy_;

    CorrectionDecoder dx_{32, 1};
    CorrectionDecoder dy_{32, 20};
    CorrectionDecoder z_{32, 20};
    SymbolModel changed_fields_{64, true};
    CorrectionDecoder intensity_{16, 1};
    CorrectionDecoder scan_angle_rank_{8, 2};
    CorrectionDecoder point_source_id_{16, 1};
    LazyModels256 flags_after_{true};
    LazyModels256 classification_after_{true};
    LazyModels256 user_data_after_{true};
};

}  // namespace las::laz::pointwise
