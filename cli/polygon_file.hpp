#pragma once
// Polygons read from files for --polygon @FILE: a .wkt file holds one POLYGON or
// MULTIPOLYGON; any other file is read through GDAL/OGR as a vector layer (GeoJSON,
// GeoPackage, Shapefile...), every polygon feature of its first layer becoming part of
// one polygon. Coordinates are taken as they are.
#include <string>
#include <vector>

#include "geometry/polygon.hpp"
#include "las/expected.hpp"

namespace vantrel::cli {

las::Expected<std::vector<core::PolygonPart>, std::string> read_polygon_file(const std::string& path);

}  // namespace vantrel::cli
