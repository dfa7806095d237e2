#pragma once
// Warnings for points an extraction writes other than they were: every point is stored
// with the output's scales and offsets (the first selected tile's), so a tile with a
// finer scale has its coordinates rounded, and a tile in another coordinate reference
// system lands in the output's without being transformed.
#include <string_view>

#include "las/header.hpp"
#include "pipeline/extraction_control.hpp"
#include "tile_crs.hpp"

namespace vantrel::core {

// What the output is written in: the first selected tile's scales and system.
struct OutputReference {
    explicit OutputReference(const las::Header& first_tile)
        : transforms(first_tile.transforms), crs(read_tile_crs(first_tile)) {}
    las::Transforms transforms;
    TileCrs crs;
};

// Once per tile whose points are written: a warning naming the tile when one of its
// axes has a finer scale than the output's, with both scales; another when its
// coordinate reference system is not the output's.
void warn_of_moved_points(const OutputReference& output, std::string_view location, const las::Header& tile,
                          const ExtractionControl& control);

}  // namespace vantrel::core
