#pragma once
// The 20 bytes of a Point10 item as fields.
#include <cstdint>

#include "record_bytes.hpp"

namespace las::laz::pointwise {

struct Point10Fields {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint16_t intensity = 0;
    uint8_t bits = 0;  // return number (3), number of returns (3), scan direction, edge of flight line
    uint8_t classification = 0;
    uint8_t scan_angle_rank = 0;
    uint8_t user_data = 0;
    uint16_t point_source_id = 0;

    uint32_t return_number() const { return bits & 7u; }
    uint32_t number_of_returns() const { return (bits >> 3) & 7u; }
    uint32_t scan_direction() const { return (bits >> 6) & 1u; }

    static Point10Fields load(const uint8_t* p) {
        Point10Fields f;
        f.x = pointwise::load<int32_t>(p);
        f.y = pointwise::load<int32_t>(p + 4);
        f.z = pointwise::load<int32_t>(p + 8);
        f.intensity = pointwise::load<uint16_t>(p + 12);
        f.bits = p[14];
        f.classification = p[15];
        f.scan_angle_rank = p[16];
        f.user_data = p[17];
        f.point_source_id = pointwise::load<uint16_t>(p + 18);
        return f;
    }

    void store(uint8_t* p) const {
        pointwise::store(p, x);
        pointwise::store(p + 4, y);
        pointwise::store(p + 8, z);
        pointwise::store(p + 12, intensity);
        p[14] = bits;
        p[15] = classification;
        p[16] = scan_angle_rank;
        p[17] = user_data;
        pointwise::store(p + 18, point_source_id);
    }
};

}  // namespace las::laz::pointwise
