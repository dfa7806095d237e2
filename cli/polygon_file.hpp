#pragma once
// Polygons read from files: for --polygon @FILE, a .wkt file holding one POLYGON or
// MULTIPOLYGON, or any vector file GDAL/OGR reads, whose polygon features (first
// layer) join into one polygon with their coordinates as they are; for --shapes FILE,
// the polygon features of one layer, reprojected into the index layer's CRS.
#include <optional>
#include <string>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path);

// The polygon features of `layer` (by name; the first layer when none) of the vector
// file at `path`. When both the layer and the tile index's feature layer have a CRS,
// coordinates are reprojected from the one into the other (traditional x = easting or
// longitude order on both sides); when only one has a CRS the read fails naming it;
// when neither has, coordinates are taken as they are. A feature that is not a
// polygon or multipolygon fails the read.
las::Expected<std::vector<core::PolygonPart>, std::string> read_shapes(const std::string& path,
                                                                       const std::optional<std::string>& layer,
                                                                       const std::string& index_path);

}  // namespace vantrel::cli
