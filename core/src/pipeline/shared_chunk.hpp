#pragma once
// One chunk decoded once for every job that reads its tile. Each job keeps the points
// a separate extraction of that job would keep from it, and meets the same failure:
// the layers every job tests are decoded together, the rest only when some job keeps a
// point; where any decoding step fails, each job that needed it reads the chunk again
// on its own, through the one-job step, so that failure is exactly the job's own.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "geometry/any_geometry.hpp"
#include "pipeline/chunk_blocks.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/extraction_stream.hpp"
#include "pipeline/point_filter.hpp"
#include "pipeline/tile_plan.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

// A job reading a tile: its plan of the tile, or the failure that planning met (a
// filter the tile's format cannot answer), which ends the job as it ends a separate
// extraction.
struct JobOnTile {
    std::size_t job = 0;  // place in the pass's jobs
    TilePlan plan;
    std::optional<Error> plan_failure;
    bool last_of_job = false;  // the job's last tile
};

// A tile while its chunks are in flight, shared by them and released with the last.
struct SharedTile {
    stream_detail::TileInFlight tile;  // the reader every job reads through
    std::vector<JobOnTile> jobs;       // in job order
    // Per entry of `jobs`: the lowest chunk known to fail that job.
    std::unique_ptr<std::atomic<std::size_t>[]> first_failure;
};

// One job's share of a chunk: the work a one-job extraction would carry, and the
// places of its kept records among the shared ones until they are copied out.
struct JobShare {
    stream_detail::ChunkWork work;
    std::vector<uint32_t> rows;
    bool kept_own = false;  // work.kept already holds the records (read on its own)
};

struct SharedChunk {
    std::shared_ptr<SharedTile> tile;
    std::size_t chunk = stream_detail::kNoChunk;  // kNoChunk: a tile with no chunk to read
    bool last_of_tile = false;
    std::vector<uint8_t> records;  // the decoded chunk
    std::vector<JobShare> shares;  // aligned with tile->jobs
};

namespace shared_chunk_detail {

// The rectangle test that lets a block through for `geometry`: its own footprint test
// (an exact one for cylinders and polygons), the envelope for a frustum (the same
// comparison as its footprint test, computed once).
template <ExtractGeometry G>
auto block_gate(const G& geometry) {
    if constexpr (std::is_same_v<G, Frustum>) {
        return [window = geometry.index_window()](const Rect& rect) {
            return window && rect.max_x >= window->min_x && window->max_x >= rect.min_x &&
                   rect.max_y >= window->min_y && window->max_y >= rect.min_y;
        };
    } else {
        return [&geometry](const Rect& rect) { return geometry.intersects_rect(rect); };
    }
}
template <ExtractGeometry G>
auto block_gate(const CoveredBoxOf<G>& covered) {
    return [&box = covered.box, inner = block_gate(covered.geometry)](const Rect& rect) {
        return box.intersects_rect(rect) || inner(rect);
    };
}

// Calls visit(test, filter, gate) with the chunk's test of one job: its geometry (or the
// geometry beside a cube it covers, as the one-job step uses), the filter compiled for
// the tile, and the block gate.
template <typename Visit>
decltype(auto) with_chunk_test(const AnyGeometry& geometry, const TilePlan& plan, std::size_t chunk, Visit&& visit) {
    const auto with_filter = [&](const auto& test) -> decltype(auto) {
        if (plan.filter) return visit(test, *plan.filter, block_gate(test));
        return visit(test, KeepsEveryRecord{}, block_gate(test));
    };
    return std::visit(
        [&](const auto& shape) -> decltype(auto) {
            using G = std::decay_t<decltype(shape)>;
            if (const std::optional<BoundingBox>* covered = plan.covered_box(chunk)) {
                return with_filter(CoveredBoxOf<G>{**covered, shape});
            }
            return with_filter(shape);
        },
        geometry);
}

}  // namespace shared_chunk_detail

// Fills each share of `work` that reads the chunk: its kept rows (or records) and the
// points read, or its error. `geometries` are the pass's jobs' geometries.
inline void read_shared_chunk(SharedChunk& work, std::span<const AnyGeometry* const> geometries) {
    using namespace shared_chunk_detail;
    SharedTile& shared = *work.tile;
    const PointCloudReader& reader = *shared.tile.reader;
    const std::size_t chunk = work.chunk;

    std::vector<std::size_t> readers;  // entries of shared.jobs that decode this chunk
    readers.reserve(shared.jobs.size());
    for (std::size_t entry = 0; entry < shared.jobs.size(); ++entry) {
        const JobOnTile& job = shared.jobs[entry];
        if (job.plan_failure || chunk > shared.first_failure[entry].load(std::memory_order_relaxed)) continue;
        if (job.plan.skips(chunk)) {
            work.shares[entry].work.points_read = reader.chunk_point_count(chunk);
            continue;
        }
        readers.push_back(entry);
    }
    if (readers.empty()) return;

    // The one-job step for one job: its own records, or its own failure.
    const auto read_alone = [&](std::size_t entry) {
        const JobOnTile& job = shared.jobs[entry];
        JobShare& share = work.shares[entry];
        share.rows.clear();
        share.kept_own = true;
        Result<uint64_t> read = std::visit(
            [&](const auto& shape) { return filter_chunk(reader, job.plan, chunk, shape, share.work.kept); },
            *geometries[job.job]);
        if (!read) {
            share.work.error.emplace(std::move(read).error());
            share.work.kept = {};
            stream_detail::lower_to(shared.first_failure[entry], chunk);
            return;
        }
        share.work.points_read = *read;
    };

    const las::Transforms& transforms = reader.header().transforms;
    const std::size_t record_length = reader.record_format().record_length();
    std::optional<las::ChunkDecoding> decoding;
    if (reader.reads_positions_apart()) {
        las::LayerSet layers{las::Layer::positions};
        for (std::size_t entry : readers) {
            const JobOnTile& job = shared.jobs[entry];
            layers = layers | with_chunk_test(*geometries[job.job], job.plan, chunk,
                                              [&](const auto& test, const auto&, const auto&) {
                                                  return layers_to_test(test, job.plan);
                                              });
        }
        Result<las::ChunkDecoding> decoded = reader.read_chunk_layers(chunk, work.records, layers);
        if (!decoded) {
            for (std::size_t entry : readers) read_alone(entry);
            return;
        }
        decoding.emplace(std::move(decoded).value());
    } else if (Result<void> read = reader.read_chunk(chunk, work.records); !read) {
        for (std::size_t entry : readers) {
            work.shares[entry].work.error.emplace(read.error());
            stream_detail::lower_to(shared.first_failure[entry], chunk);
        }
        return;
    }

    const std::size_t count = work.records.size() / record_length;
    assert(count <= std::numeric_limits<uint32_t>::max() && "rows are kept as 32-bit places");
    std::vector<Rect> blocks;
    if (tile_plan_detail::coordinates_finite(transforms)) {
        measure_blocks(transforms, record_length, work.records.data(), count, blocks);
    }
    std::size_t through = 0;  // one past the last record any job keeps
    for (std::size_t entry : readers) {
        const JobOnTile& job = shared.jobs[entry];
        JobShare& share = work.shares[entry];
        share.work.points_read = count;
        with_chunk_test(*geometries[job.job], job.plan, chunk, [&](const auto& test, const auto& filter, const auto& gate) {
            select_inside(test, filter, gate, transforms, record_length, work.records.data(), count, blocks, share.rows);
        });
        if (!share.rows.empty()) through = std::max<std::size_t>(through, share.rows.back() + std::size_t{1});
    }
    if (!decoding || through == 0) return;
    // The other layers, now that some job keeps a point of the chunk, up to the last
    // point kept, as far as each job's own step would go at most. Should they fail, only
    // the jobs keeping a point would have met it.
    if (Result<void> rest = reader.read_chunk_rest(*decoding, work.records, through); !rest) {
        for (std::size_t entry : readers) {
            if (!work.shares[entry].rows.empty()) read_alone(entry);
        }
    }
}

// Before the job's share goes to its output: its kept records, copied out of the
// shared ones. Rows increase, often in runs of neighbours (a scan line crossing a small
// shape), and each run is one copy; appending into reserved room leaves the bytes
// unwritten until they are copied, where sizing the buffer first cleared them all.
inline void copy_out_kept(const SharedChunk& work, JobShare& share, std::size_t record_length) {
    if (share.kept_own || share.rows.empty()) return;
    const std::vector<uint32_t>& rows = share.rows;
    std::vector<uint8_t>& kept = share.work.kept;
    kept.clear();
    kept.reserve(rows.size() * record_length);
    const uint8_t* const records = work.records.data();
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t end = first + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1) ++end;
        const uint8_t* const run = records + std::size_t{rows[first]} * record_length;
        kept.insert(kept.end(), run, run + (end - first) * record_length);
        first = end;
    }
    share.rows = {};
}

}  // namespace vantrel::core
