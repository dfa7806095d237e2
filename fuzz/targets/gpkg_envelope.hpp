#pragma once
// The GeoPackage geometry header: envelope indicator and the four xy bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "index/reader.hpp"
#include "check.hpp"

namespace vantrel::fuzz {

inline int gpkg_envelope_one_input(const uint8_t* data, size_t size) {
    auto bounds = core::TileIndexReader::extract_bounds_from_blob(std::span<const uint8_t>(data, size));
    if (!bounds) {
        VANTREL_FUZZ_CHECK(bounds.error().kind() == core::Error::Kind::InvalidGeometry);
        return 0;
    }
    VANTREL_FUZZ_CHECK(size >= 40);
    const core::Rect& r = *bounds;
    // Ordered on each axis whenever both values are numbers.
    if (!std::isnan(r.min_x) && !std::isnan(r.max_x)) VANTREL_FUZZ_CHECK(r.min_x <= r.max_x);
    if (!std::isnan(r.min_y) && !std::isnan(r.max_y)) VANTREL_FUZZ_CHECK(r.min_y <= r.max_y);
    return 0;
}

}  // namespace vantrel::fuzz
