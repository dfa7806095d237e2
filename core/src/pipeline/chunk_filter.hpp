#pragma once
// One place decides what an extraction reads of a tile: which chunks may hold a kept
// point, and what the geometry's test and the attribute filter need decoded. The
// per-chunk step reads what that plan asks for and leaves the kept records, so the
// pipeline around it never depends on how a tile is stored.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "geometry/box.hpp"
#include "geometry/reads_z.hpp"
#include "geometry/traits.hpp"
#include "pipeline/point_filter.hpp"
#include "pipeline/tile_plan.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

// A geometry that holds all of `box`: a point inside the box needs no other test.
template <ExtractGeometry G>
struct CoveredBoxOf {
    const BoundingBox& box;
    const G& geometry;
    bool contains_xyz(double x, double y, double z) const noexcept {
        return box.contains_xyz(x, y, z) || geometry.contains_xyz(x, y, z);
    }
    // Conservative for both: a point kept through the (widened) box may lie a hair
    // outside the geometry.
    bool intersects_rect(const Rect& rect) const noexcept {
        return box.intersects_rect(rect) || geometry.intersects_rect(rect);
    }
    IndexWindow index_window() const noexcept { return geometry.index_window(); }
};

template <ExtractGeometry G>
bool reads_z(const CoveredBoxOf<G>& covered) noexcept {
    return reads_z(covered.box) || reads_z(covered.geometry);
}

// The chunk decoded and filtered by `geometry` and `filter`, whatever the plan says of
// it. Layered chunks decode the layers layers_to_test names first, and the others only
// when a point is kept, and only as far as the last point kept.
template <ExtractGeometry G, typename Filter>
Result<uint64_t> filter_read_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                                   const G& geometry, const Filter& filter, std::vector<uint8_t>& kept) {
    const std::size_t record_length = reader.record_format().record_length();
    const las::Transforms& transforms = reader.header().transforms;
    std::size_t tested = 0;  // the records the test goes over: no later one is kept
    if (reader.reads_positions_apart()) {
        Result<las::ChunkDecoding> decoding = reader.read_chunk_layers(chunk, kept, layers_to_test(geometry, plan));
        if (!decoding) return fail(std::move(decoding).error());
        const std::size_t count = kept.size() / record_length;
        tested = end_of_inside(geometry, transforms, record_length, kept.data(), count, filter);
        if (tested == 0) {
            kept.clear();
            return static_cast<uint64_t>(count);
        }
        if (Result<void> rest = reader.read_chunk_rest(*decoding, kept, tested); !rest) {
            return fail(std::move(rest).error());
        }
    } else if (Result<void> read = reader.read_chunk(chunk, kept); !read) {
        return fail(std::move(read).error());
    } else {
        tested = kept.size() / record_length;
    }
    const std::size_t count = kept.size() / record_length;
    const std::size_t inside = compact_inside(geometry, transforms, record_length, kept.data(), tested, filter);
    kept.resize(inside * record_length);
    return static_cast<uint64_t>(count);
}

template <ExtractGeometry G, typename Filter>
Result<uint64_t> filter_planned_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                                      const G& geometry, const Filter& filter, std::vector<uint8_t>& kept) {
    if (const std::optional<BoundingBox>* covered = plan.covered_box(chunk)) {
        return filter_read_chunk(reader, plan, chunk, CoveredBoxOf<G>{**covered, geometry}, filter, kept);
    }
    return filter_read_chunk(reader, plan, chunk, geometry, filter, kept);
}

// Leaves in `kept` the raw records of chunk `chunk` that lie inside `geometry` and
// pass the plan's attribute filter, in file order, and returns how many records the
// chunk holds. `kept` is scratch the caller may reuse; its old contents are discarded.
//
// Layered chunks are decoded in two steps: first the positions (with z only for a
// geometry that reads it) and the layers the filter reads, and the other attributes
// only when a point is kept, up to the last point kept. A chunk with no point kept
// never decodes them, and so never notices that they are corrupt; nor does a chunk
// notice corruption past its last point kept.
template <ExtractGeometry G>
Result<uint64_t> filter_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                              const G& geometry, std::vector<uint8_t>& kept) {
    if (plan.skips(chunk)) {
        kept.clear();
        return reader.chunk_point_count(chunk);
    }
    if (plan.filter) return filter_planned_chunk(reader, plan, chunk, geometry, *plan.filter, kept);
    return filter_planned_chunk(reader, plan, chunk, geometry, KeepsEveryRecord{}, kept);
}

}  // namespace vantrel::core
