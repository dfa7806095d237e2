#pragma once
// Polygons as text and bytes: WKT and WKB, each a Polygon or a MultiPolygon, read
// into the parts Polygon::create takes. Z and M ordinates are accepted and dropped.
// Rings must be closed (the last point equal to the first).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::core {

// Fails with e.g. "invalid WKT at character 12: expected '('", "unknown geometry type
// 'LINESTRING' (expected POLYGON or MULTIPOLYGON)" or "ring 1 of polygon 1 is not
// closed: it starts at (0 0) and ends at (1 1)".
las::Expected<std::vector<PolygonPart>, std::string> parse_polygon_wkt(std::string_view text);

// ISO WKB and extended WKB (Z/M flags, an SRID), either byte order.
las::Expected<std::vector<PolygonPart>, std::string> parse_polygon_wkb(std::span<const std::uint8_t> bytes);

// Little-endian 2D WKB: a Polygon for one part, else a MultiPolygon; rings closed.
std::vector<std::uint8_t> polygon_wkb(const std::vector<PolygonPart>& parts);

// Shared by the readers: "ring R of polygon P is not closed: ..." when `ring` (as
// read, with its closing point) does not end where it starts.
las::Expected<void, std::string> check_ring_closed(const std::vector<PlanePoint>& ring, std::size_t polygon,
                                                   std::size_t ring_number);

}  // namespace vantrel::core
