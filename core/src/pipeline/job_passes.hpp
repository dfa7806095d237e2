#pragma once
// How a many-jobs run bounds its open outputs. A job's output is open at most from its
// first tile to its last in tile-list order; jobs are split into passes over the tiles
// so that in each pass no more than a given number of those spans overlap at any tile.
// Each pass reads its tiles once for its jobs.
#include <cstddef>
#include <span>
#include <vector>

namespace vantrel::core {

struct JobSpan {
    std::size_t job = 0;    // the job's place among the caller's jobs
    std::size_t first = 0;  // its first and last tile, as places in the tile list
    std::size_t last = 0;
};

// The passes, each a list of jobs in increasing order; every job lands in exactly one.
// Jobs are placed in order of their first tile, each in the first pass that has room
// for it all along its span, so a run whose spans never overlap more than
// `max_overlap` deep is one pass.
std::vector<std::vector<std::size_t>> plan_passes(std::span<const JobSpan> spans, std::size_t max_overlap);

}  // namespace vantrel::core
