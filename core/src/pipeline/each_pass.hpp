#pragma once
// What one pass of a many-jobs run reads and for whom, and the state of each of its
// jobs while the pass runs.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "error.hpp"
#include "geometry/any_geometry.hpp"
#include "index/tile.hpp"
#include "pipeline/extract_each.hpp"
#include "pipeline/extraction_stream.hpp"
#include "pipeline/output_stream.hpp"

namespace vantrel::core {

struct PassJob {
    const ExtractionJob* job = nullptr;
    std::size_t index = 0;           // among the caller's jobs
    std::vector<std::size_t> tiles;  // places in the pass's tiles, increasing
};

// What one pass reads, and for whom.
struct EachPass {
    std::vector<TileInfo> tiles;  // in tile-list order
    std::vector<PassJob> jobs;
    std::vector<std::vector<std::size_t>> readers;  // per tile: the jobs reading it, in order
    std::vector<const AnyGeometry*> geometries;     // per job
};

// A job of the pass while it runs: created at its first tile, released when finished.
struct JobRun {
    std::optional<OutputStream> output;
    std::optional<stream_detail::TileGathering> gathering;
    bool finished = false;
};

// Called by stage 5 when a job is done: after its last tile, or at the tile whose plan
// failed (then with that failure). Returns nothing; the run keeps the result.
using JobFinish = std::function<void(std::size_t job, JobRun& run, std::optional<Error> failure)>;

}  // namespace vantrel::core
