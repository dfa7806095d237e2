#pragma once
// The polygon of --polygon @FILE: a .wkt file holding one POLYGON or MULTIPOLYGON, or
// any vector file GDAL/OGR reads, whose polygon features (first layer) join into one
// polygon with their coordinates as they are.
#include <string>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path);

}  // namespace vantrel::cli
