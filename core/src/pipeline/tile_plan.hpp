#pragma once
// What an extraction reads of a tile. A cloud-optimised tile tells which cube of space
// each chunk's points lie in: a chunk whose cube the geometry cannot reach is counted
// from the chunk table and never decoded. Every other tile is read whole.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <vector>

#include "geometry/box.hpp"
#include "geometry/traits.hpp"
#include "las/copc.hpp"
#include "las/header.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

// What one tile needs decoded for one geometry.
struct TilePlan {
    // Per chunk, true where no point of the chunk can lie inside the geometry: the
    // chunk is counted from the file's own layout and never read. Empty: read all.
    std::vector<bool> skip;

    bool skips(std::size_t chunk) const { return chunk < skip.size() && skip[chunk]; }
};

namespace tile_plan_detail {

// Every point's scaled coordinates are finite: only then does a geometry judge them
// by position alone (a frustum keeps a NaN point whatever its place).
inline bool coordinates_finite(const las::Transforms& transforms) {
    constexpr double kLargestStored = 2147483648.0;
    for (const las::Transform* axis : {&transforms.x, &transforms.y, &transforms.z}) {
        if (!std::isfinite(std::fabs(axis->scale) * kLargestStored + std::fabs(axis->offset))) return false;
    }
    return true;
}

// The cube widened on every side by a billionth of its largest coordinate (1 mm at a
// million metres): far beyond the few units in the last place by which the cube's
// bounds, a writer's own placement of a point, or a geometry's envelope may round, and
// far below a node's side.
inline las::copc::Cube widened(const las::copc::Cube& cube) {
    const double magnitude = std::max({std::fabs(cube.min.x), std::fabs(cube.max.x), std::fabs(cube.min.y),
                                       std::fabs(cube.max.y), std::fabs(cube.min.z), std::fabs(cube.max.z)});
    const double pad = magnitude * 1e-9;
    return {{cube.min.x - pad, cube.min.y - pad, cube.min.z - pad}, {cube.max.x + pad, cube.max.y + pad, cube.max.z + pad}};
}

// False only when no point inside the (widened) cube can be inside the geometry: the
// geometry's own footprint test, which every kind keeps conservative, and for a box
// bounded in z its z range, bounds included. NaN limits never exclude, as in the
// per-point test.
template <ExtractGeometry G>
bool may_hold_kept_point(const G& geometry, const las::copc::Cube& exact) {
    const las::copc::Cube cube = widened(exact);
    if (!geometry.intersects_rect(Rect{cube.min.x, cube.min.y, cube.max.x, cube.max.y})) return false;
    if constexpr (std::same_as<G, BoundingBox>) {
        if (geometry.min_z && cube.max.z < *geometry.min_z) return false;
        if (geometry.max_z && cube.min.z > *geometry.max_z) return false;
    }
    return true;
}

}  // namespace tile_plan_detail

template <ExtractGeometry G>
TilePlan plan_tile(const PointCloudReader& reader, const G& geometry) {
    const std::vector<las::copc::Cube>* cubes = reader.chunk_cubes();
    if (!cubes || !tile_plan_detail::coordinates_finite(reader.header().transforms)) return {};
    TilePlan plan;
    plan.skip.resize(cubes->size());
    for (std::size_t chunk = 0; chunk < cubes->size(); ++chunk) {
        plan.skip[chunk] = !tile_plan_detail::may_hold_kept_point(geometry, (*cubes)[chunk]);
    }
    return plan;
}

// Tells the reader which chunks the plan reads, so that a remote tile fetches them
// ahead, many at a time, and never the ones the plan skips.
inline void announce_reads(const PointCloudReader& reader, const TilePlan& plan) {
    std::vector<std::size_t> chunks;
    chunks.reserve(reader.chunk_count());
    for (std::size_t chunk = 0; chunk < reader.chunk_count(); ++chunk) {
        if (!plan.skips(chunk)) chunks.push_back(chunk);
    }
    reader.will_read_chunks(chunks);
}

}  // namespace vantrel::core
