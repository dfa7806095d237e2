#pragma once
// GeoPackage geometry blobs, both ways: the header ("GP", version, flags, srs_id, an
// envelope) and, for the blobs this house writes, a WKB polygon of the footprint.
// Reading looks at the header alone: its envelope is all tile selection needs.
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"
#include "geometry/traits.hpp"

namespace vantrel::core::geometry_blob {

// The 2D envelope in the header, each axis ordered. Looks at the first 40 bytes only.
// Fails with InvalidGeometry.
Result<Rect> decode_envelope(std::span<const uint8_t> blob);

// Whether the header's flags mark the geometry empty; false for what is not a header.
bool is_empty(std::span<const uint8_t> blob);

// A little-endian blob with an xy envelope and the rectangle as a polygon of one
// closed ring, in `srs_id`.
std::vector<uint8_t> encode_footprint(const Rect& footprint, int srs_id);

}  // namespace vantrel::core::geometry_blob
