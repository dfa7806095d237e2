#pragma once
// The first step of a many-jobs extraction: each job's tiles, selected as a separate
// extraction of the job would select them, merged into one list in tile-list order;
// and the checks on the jobs' outputs that must pass before any tile is read.
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "error.hpp"
#include "index/reader.hpp"
#include "index/tile.hpp"
#include "pipeline/extract_each.hpp"

namespace vantrel::core {

struct JobSelection {
    // Every tile some job selected, once per row of the index, in tile-list order.
    std::vector<TileInfo> tiles;
    // Per job: its tiles as places in `tiles`, increasing; or the failure of its
    // selection (no tiles found, a malformed row in its window).
    std::vector<Result<std::vector<std::size_t>>> job_tiles;
};

JobSelection select_job_tiles(const TileIndexReader& index, std::span<const ExtractionJob> jobs);

// Fails with OutputError when two jobs name the same output (the same path once made
// absolute and its links resolved, or the same existing file), or when an output is
// the index or one of `tiles`.
Result<void> check_job_outputs(std::span<const ExtractionJob> jobs, const std::filesystem::path& index_path,
                               const std::vector<TileInfo>& tiles);

}  // namespace vantrel::core
