#pragma once
// A small query of a cloud-optimised tile reaches a handful of its chunks, of very
// different sizes (an octree's nodes hold from a few hundred to tens of thousands of
// points), and the pipeline hands chunks out in file order: the largest may start last
// and keep one thread decoding while the others have nothing left. Such a tile's
// chunks travel the pipeline as one group instead. Its chunks are decoded largest
// first, each thread taking the next as it finishes (the greedy longest-first rule,
// within one chunk's time of the best split), and their kept records join in file
// order, so the output is the same as chunk by chunk.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "geometry/traits.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/tile_plan.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

// Each thread's decoding buffers, kept from chunk to chunk for one extraction.
using ThreadScratch = tbb::enumerable_thread_specific<ChunkScratch>;

// The chunks of a tile to read as one group: those `plan` reads, when the plan skips
// some (a cloud-optimised tile the shape does not cover), at least two remain, and they
// hold at most `max_points` points together. None otherwise: the tile is read chunk by
// chunk.
inline std::vector<std::size_t> chunk_group(const PointCloudReader& reader, const TilePlan& plan,
                                            uint64_t max_points) {
    if (std::none_of(plan.skip.begin(), plan.skip.end(), [](bool skipped) { return skipped; })) return {};
    std::vector<std::size_t> group;
    uint64_t points = 0;
    for (std::size_t chunk = 0; chunk < reader.chunk_count(); ++chunk) {
        if (plan.skips(chunk)) continue;
        points += reader.chunk_point_count(chunk);
        if (points > max_points) return {};
        group.push_back(chunk);
    }
    if (group.size() < 2) return {};
    return group;
}

// The chunks of a tile that `plan` reads, too many points for one group, in the order
// to hand them out: consecutive runs of them (in file order) of at most `max_points`
// points together, or one chunk, each run largest first. In file order, the largest
// chunk of a small query often comes last and decodes on its own while the other
// threads wait; largest first, the run's small chunks fill in beside it instead. Kept
// records reach the output in file order all the same (the gathering holds those that
// come early), so a run bounds what is held, as a group does. Empty where the plan
// skips nothing (a tile read whole is read in file order) or fewer than two remain.
inline std::vector<std::size_t> largest_first_runs(const PointCloudReader& reader, const TilePlan& plan,
                                                   uint64_t max_points) {
    if (std::none_of(plan.skip.begin(), plan.skip.end(), [](bool skipped) { return skipped; })) return {};
    std::vector<std::size_t> order;
    const auto larger = [&](std::size_t a, std::size_t b) {
        return reader.chunk_point_count(a) > reader.chunk_point_count(b);
    };
    std::size_t run_start = 0;
    uint64_t run_points = 0;
    for (std::size_t chunk = 0; chunk < reader.chunk_count(); ++chunk) {
        if (plan.skips(chunk)) continue;
        const uint64_t points = reader.chunk_point_count(chunk);
        if (order.size() > run_start && run_points + points > max_points) {
            std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(run_start), order.end(), larger);
            run_start = order.size();
            run_points = 0;
        }
        order.push_back(chunk);
        run_points += points;
    }
    if (order.size() < 2) return {};
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(run_start), order.end(), larger);
    return order;
}

// What reading a group of chunks gave.
struct GroupRead {
    uint64_t points_read = 0;
    // The first chunk in file order that failed, and its failure: the one a chunk-by-
    // chunk read would have met first.
    std::optional<std::size_t> failed_chunk;
    std::optional<Error> failure;
};

// Reads the chunks of `group` (ascending) as filter_chunk does, largest first, on as
// many threads as the pool lends; leaves the kept records of each in `kept`, in file
// order (joining them would only copy them). Stops taking chunks once `keep_going()`
// turns false, leaving the outcome incomplete (the caller then discards it).
template <ExtractGeometry G, typename KeepGoing>
GroupRead filter_group(const PointCloudReader& reader, const TilePlan& plan, std::span<const std::size_t> group,
                       const G& geometry, ThreadScratch& scratch, std::size_t threads, KeepGoing keep_going,
                       std::vector<std::vector<uint8_t>>& kept) {
    struct Part {
        uint64_t points_read = 0;
        std::optional<Error> failure;
    };
    std::vector<Part> parts(group.size());
    kept.assign(group.size(), {});
    std::vector<std::size_t> order(group.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return reader.chunk_point_count(group[a]) > reader.chunk_point_count(group[b]);
    });

    // One drain per thread the group can use: whichever threads join take the chunks
    // in order from the shared cursor, so the order holds however many turn up.
    std::atomic<std::size_t> next{0};
    const auto drain = [&](std::size_t) {
        for (std::size_t at = next.fetch_add(1, std::memory_order_relaxed); at < order.size() && keep_going();
             at = next.fetch_add(1, std::memory_order_relaxed)) {
            Part& part = parts[order[at]];
            Result<uint64_t> read =
                filter_chunk(reader, plan, group[order[at]], geometry, scratch.local(), kept[order[at]]);
            if (read) {
                part.points_read = *read;
            } else {
                part.failure.emplace(std::move(read).error());
            }
        }
    };
    const std::size_t drains = std::max<std::size_t>(1, std::min(threads, group.size()));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, drains, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t d = range.begin(); d != range.end(); ++d) drain(d);
                      },
                      tbb::simple_partitioner());

    GroupRead outcome;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].failure) {
            outcome.failed_chunk = group[i];
            outcome.failure = std::move(parts[i].failure);
            kept.clear();
            return outcome;
        }
        outcome.points_read += parts[i].points_read;
    }
    return outcome;
}

}  // namespace vantrel::core
