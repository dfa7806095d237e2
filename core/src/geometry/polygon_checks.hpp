#pragma once
// The checks a polygon part passes before it is prepared, each failing with a
// sentence that names the ring and the check.
#include <string>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::core {

// A part's rings with repeated consecutive vertices merged, and which way each turns.
struct CheckedPart {
    std::vector<PlanePoint> exterior;
    bool exterior_counterclockwise = true;
    std::vector<std::vector<PlanePoint>> holes;
    std::vector<bool> holes_counterclockwise;
};

// Drops a closing vertex equal to the first from each ring of `part`, then checks,
// in this order: coordinates finite and within ±1e90; at least 3 distinct points per
// ring; rings not all on one line; no ring touching itself (other than at the vertex
// two neighbouring edges share) and no two rings crossing; each hole's vertices inside
// or on the exterior. `prefix` starts every message ("part 2: " in a multipolygon).
las::Expected<CheckedPart, std::string> check_part(PolygonPart& part, const std::string& prefix);

// +1 strictly inside the ring, 0 on it, -1 strictly outside (either orientation).
int locate_in_ring(const std::vector<PlanePoint>& ring, PlanePoint p);

}  // namespace vantrel::core
