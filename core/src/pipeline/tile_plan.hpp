#pragma once
// What an extraction reads of a tile. A cloud-optimised tile tells which cube of space
// each chunk's points lie in: a chunk whose cube the geometry cannot reach is counted
// from the chunk table and never decoded, and a chunk whose cube a polygon covers
// keeps its points without the polygon's test. Every other tile is read whole. Of a
// layered chunk (formats 6-10), the layers the geometry and the attribute filter test
// are decoded first, and the rest only where a point is kept.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "filter/record_filter.hpp"
#include "geometry/box.hpp"
#include "geometry/reads_z.hpp"
#include "geometry/polygon.hpp"
#include "geometry/traits.hpp"
#include "las/copc.hpp"
#include "las/header.hpp"
#include "las/record_layers.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

// What one tile needs decoded for one geometry.
struct TilePlan {
    // Per chunk, true where no point of the chunk can lie inside the geometry: the
    // chunk is counted from the file's own layout and never read. Empty: read all.
    std::vector<bool> skip;
    // Per chunk, the chunk's (widened) cube where the geometry holds all of it: a point
    // inside that box is kept without the geometry's own test. Empty: none.
    std::vector<std::optional<BoundingBox>> covered;
    // The attribute filter compiled for the tile's format; none: keep by position only.
    std::optional<RecordFilter> filter;

    bool skips(std::size_t chunk) const { return chunk < skip.size() && skip[chunk]; }
    const std::optional<BoundingBox>* covered_box(std::size_t chunk) const {
        return chunk < covered.size() && covered[chunk] ? &covered[chunk] : nullptr;
    }
};

// The layers of a layered chunk to decode before any point is judged: the positions,
// z when the geometry's test reads it, and the layers the tile's filter reads. The
// others follow only for chunks that keep a point.
template <ExtractGeometry G>
las::LayerSet layers_to_test(const G& geometry, const TilePlan& plan) {
    las::LayerSet layers{las::Layer::positions};
    if (reads_z(geometry)) layers = layers.with(las::Layer::z);
    if (plan.filter) layers = layers | plan.filter->layers_read();
    return layers;
}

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

struct ZLimits {
    std::optional<double> min;
    std::optional<double> max;
};
template <ExtractGeometry G>
ZLimits z_limits(const G&) {
    return {};
}
inline ZLimits z_limits(const BoundingBox& box) { return {box.min_z, box.max_z}; }
inline ZLimits z_limits(const Polygon& polygon) { return {polygon.min_z(), polygon.max_z()}; }

// False only when no point inside the (widened) cube can be inside the geometry: the
// geometry's own footprint test, which every kind keeps conservative, and for a box or
// polygon bounded in z its z range, bounds included. NaN limits never exclude, as in
// the per-point test.
template <ExtractGeometry G>
bool may_hold_kept_point(const G& geometry, const las::copc::Cube& cube) {
    if (!geometry.intersects_rect(Rect{cube.min.x, cube.min.y, cube.max.x, cube.max.y})) return false;
    const ZLimits z = z_limits(geometry);
    if (z.min && cube.max.z < *z.min) return false;
    if (z.max && cube.min.z > *z.max) return false;
    return true;
}

// True only when every point of the (widened) cube is inside the polygon, z limits
// included. NaN limits bound nothing.
inline bool covers_cube(const Polygon& polygon, const las::copc::Cube& cube) {
    if (polygon.min_z() && !(cube.min.z >= *polygon.min_z())) return false;
    if (polygon.max_z() && !(cube.max.z <= *polygon.max_z())) return false;
    return polygon.covers_rect(Rect{cube.min.x, cube.min.y, cube.max.x, cube.max.y});
}

}  // namespace tile_plan_detail

// Per chunk, the cube of its octree node where the geometry may reach it (see
// las::Reader::chunk_cubes): the hierarchy pages the geometry cannot reach are never
// read. None for a tile read whole. `reader` is a las::Reader or a PointCloudReader.
using ChunkCubes = std::optional<std::vector<std::optional<las::copc::Cube>>>;

template <typename Reader, ExtractGeometry G>
ChunkCubes reached_cubes(const Reader& reader, const G& geometry) {
    if (!tile_plan_detail::coordinates_finite(reader.header().transforms)) return std::nullopt;
    // Widening keeps the test monotone: a cube inside another widens to a cube inside
    // the other's widening, so a hierarchy page the test refuses holds no chunk it accepts.
    return reader.chunk_cubes([&geometry](const las::copc::Cube& cube) {
        return tile_plan_detail::may_hold_kept_point(geometry, tile_plan_detail::widened(cube));
    });
}

// The plan of a tile whose reached_cubes are `cubes`.
template <ExtractGeometry G>
TilePlan plan_from_cubes(const ChunkCubes& cubes, const G& geometry) {
    if (!cubes) return {};
    TilePlan plan;
    plan.skip.assign(cubes->size(), true);
    if constexpr (std::same_as<G, Polygon>) plan.covered.resize(cubes->size());
    for (std::size_t chunk = 0; chunk < cubes->size(); ++chunk) {
        if (!(*cubes)[chunk]) continue;  // in a part of the octree the geometry cannot reach
        const las::copc::Cube cube = tile_plan_detail::widened(*(*cubes)[chunk]);
        plan.skip[chunk] = !tile_plan_detail::may_hold_kept_point(geometry, cube);
        if constexpr (std::same_as<G, Polygon>) {
            // A point outside its chunk's cube (a writer's mistake) is still judged by
            // the polygon itself: the cube only spares the test for points within it.
            if (!plan.skip[chunk] && tile_plan_detail::covers_cube(geometry, cube)) {
                // Without z limits the polygon holds every z above its footprint.
                const bool limited = geometry.min_z() || geometry.max_z();
                plan.covered[chunk] = BoundingBox{cube.min.x, cube.max.x, cube.min.y, cube.max.y,
                                                  limited ? std::optional(cube.min.z) : std::nullopt,
                                                  limited ? std::optional(cube.max.z) : std::nullopt};
            }
        }
    }
    return plan;
}

template <ExtractGeometry G>
TilePlan plan_tile(const PointCloudReader& reader, const G& geometry) {
    return plan_from_cubes(reached_cubes(reader, geometry), geometry);
}

// The same, with `filter` (one that passed AttributeFilter::refusal, or none when empty)
// compiled for the tile's format. Fails when the tile's format cannot answer it, with a
// message naming `tile` where given.
// `cubes`, when given, are the tile's reached_cubes, found before it was handed over.
template <ExtractGeometry G>
Result<TilePlan> plan_tile(const PointCloudReader& reader, const G& geometry, const AttributeFilter& filter,
                           const std::string& tile = {}, const std::optional<ChunkCubes>& cubes = std::nullopt) {
    TilePlan plan = cubes ? plan_from_cubes(*cubes, geometry) : plan_tile(reader, geometry);
    if (filter.empty()) return plan;
    Result<RecordFilter> compiled = RecordFilter::compile(filter, reader.record_format(), tile);
    if (!compiled) return fail(std::move(compiled).error());
    plan.filter.emplace(std::move(compiled).value());
    return plan;
}

// Tells the reader (a las::Reader or a PointCloudReader) which chunks the plan reads,
// so that a remote tile fetches them ahead, many at a time, and never the ones the plan
// skips. Announcing the same chunks again fetches nothing again.
template <typename Reader>
void announce_reads(const Reader& reader, const TilePlan& plan) {
    std::vector<std::size_t> chunks;
    chunks.reserve(reader.chunk_count());
    for (std::size_t chunk = 0; chunk < reader.chunk_count(); ++chunk) {
        if (!plan.skips(chunk)) chunks.push_back(chunk);
    }
    reader.will_read_chunks(chunks);
}

}  // namespace vantrel::core
