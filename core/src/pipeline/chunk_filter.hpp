#pragma once
// One place decides what an extraction reads of a tile: which chunks may hold a kept
// point, and what the geometry's test and the attribute filter need decoded. The
// per-chunk step reads what that plan asks for and leaves the kept records, so the
// pipeline around it never depends on how a tile is stored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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

// What one thread reuses from one chunk to the next: the layered decoding with its
// buffers and decoder, and the records of chunks read whole. A small query of a
// cloud-optimised tile reads many small chunks, where fresh buffers (allocated, zeroed,
// faulted in) and decoders cost about a tenth of the decoding itself.
struct ChunkScratch {
    las::ChunkDecoding decoding;
    std::vector<uint8_t> records;
};

namespace chunk_filter_detail {

// `kept` set to the first `bytes` of `records`, the buffer `owner` holds: taken whole
// when the chunk keeps every record, copied otherwise, so that the scratch keeps its
// buffer whenever the kept records are fewer.
template <typename TakeAll>
void keep_front(std::span<const uint8_t> records, std::size_t bytes, TakeAll take_all, std::vector<uint8_t>& kept) {
    if (bytes == records.size() && bytes != 0) {
        kept = take_all();
        return;
    }
    kept.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(bytes));
}

}  // namespace chunk_filter_detail

// The chunk decoded through `scratch` and filtered by `geometry` and `filter`, whatever
// the plan says of it; the kept records left in `kept`. Layered chunks decode the
// layers layers_to_test names first, and the others only when a point is kept, and
// only as far as the last point kept.
template <ExtractGeometry G, typename Filter>
Result<uint64_t> filter_read_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                                   const G& geometry, const Filter& filter, ChunkScratch& scratch,
                                   std::vector<uint8_t>& kept) {
    using chunk_filter_detail::keep_front;
    const std::size_t record_length = reader.record_format().record_length();
    const las::Transforms& transforms = reader.header().transforms;
    if (reader.reads_positions_apart()) {
        if (Result<void> read = reader.read_chunk_layers(chunk, scratch.decoding, layers_to_test(geometry, plan)); !read) {
            return fail(std::move(read).error());
        }
        std::span<uint8_t> records = scratch.decoding.records();
        const std::size_t count = records.size() / record_length;
        // The records the test goes over: no later one is kept.
        const std::size_t tested = end_of_inside(geometry, transforms, record_length, records.data(), count, filter);
        kept.clear();
        if (tested == 0) return static_cast<uint64_t>(count);
        if (Result<void> rest = reader.read_chunk_rest(scratch.decoding, tested); !rest) {
            return fail(std::move(rest).error());
        }
        const std::size_t inside = compact_inside(geometry, transforms, record_length, records.data(), tested, filter);
        keep_front(records, inside * record_length, [&] { return scratch.decoding.take_records(); }, kept);
        return static_cast<uint64_t>(count);
    }
    if (Result<void> read = reader.read_chunk(chunk, scratch.records); !read) return fail(std::move(read).error());
    std::vector<uint8_t>& records = scratch.records;
    const std::size_t count = records.size() / record_length;
    const std::size_t inside = compact_inside(geometry, transforms, record_length, records.data(), count, filter);
    keep_front(records, inside * record_length, [&] { return std::exchange(records, {}); }, kept);
    return static_cast<uint64_t>(count);
}

template <ExtractGeometry G, typename Filter>
Result<uint64_t> filter_planned_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                                      const G& geometry, const Filter& filter, ChunkScratch& scratch,
                                      std::vector<uint8_t>& kept) {
    if (const std::optional<BoundingBox>* covered = plan.covered_box(chunk)) {
        return filter_read_chunk(reader, plan, chunk, CoveredBoxOf<G>{**covered, geometry}, filter, scratch, kept);
    }
    return filter_read_chunk(reader, plan, chunk, geometry, filter, scratch, kept);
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
//
// `scratch` holds the decoding between calls: a thread that reads many chunks passes
// the same one each time.
template <ExtractGeometry G>
Result<uint64_t> filter_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                              const G& geometry, ChunkScratch& scratch, std::vector<uint8_t>& kept) {
    if (plan.skips(chunk)) {
        kept.clear();
        return reader.chunk_point_count(chunk);
    }
    if (plan.filter) return filter_planned_chunk(reader, plan, chunk, geometry, *plan.filter, scratch, kept);
    return filter_planned_chunk(reader, plan, chunk, geometry, KeepsEveryRecord{}, scratch, kept);
}

// The same for a caller that reads one chunk now and then.
template <ExtractGeometry G>
Result<uint64_t> filter_chunk(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk,
                              const G& geometry, std::vector<uint8_t>& kept) {
    ChunkScratch scratch;
    return filter_chunk(reader, plan, chunk, geometry, scratch, kept);
}

}  // namespace vantrel::core
