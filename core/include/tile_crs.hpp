#pragma once
// The coordinate reference system a LAS/LAZ header declares: an OGC WKT record, a
// GeoTIFF key directory naming a projected EPSG code (or a geographic one under the
// geographic model), or nothing.
#include <optional>
#include <string>

#include "las/header.hpp"

namespace vantrel::core {

struct TileCrs {
    std::optional<int> epsg;  // from the GeoTIFF keys, or the WKT's own top-level EPSG authority
    std::string wkt;          // empty when the tile has no WKT record

    bool known() const noexcept { return epsg.has_value() || !wkt.empty(); }
    // Two tiles agree when they name the same EPSG code, or, lacking codes, carry the
    // same WKT text.
    bool same_as(const TileCrs& other) const;
    // "EPSG:32615", "WKT PROJCS[\"NAD83 / ...\"...", or "none".
    std::string describe() const;
};

TileCrs read_tile_crs(const las::Header& header);

}  // namespace vantrel::core
