#pragma once
// Many extractions over one tile index in one pass: each job is an output path, a
// geometry and an attribute filter. Each selected tile is opened once and each chunk
// some job needs is decoded once for all of them; every job's output holds exactly the
// bytes a separate extraction of that job writes.
#include <filesystem>
#include <span>
#include <vector>

#include "error.hpp"
#include "filter/attribute_filter.hpp"
#include "geometry/any_geometry.hpp"
#include "pipeline/extraction_control.hpp"

namespace vantrel::core {

struct ExtractionJob {
    std::filesystem::path output_path;
    AnyGeometry geometry;
    // Must have passed AttributeFilter::refusal; the default keeps every point the
    // geometry keeps.
    AttributeFilter filter;
};

// Runs every job of `jobs`. The outer error is a failure of the run as a whole, found
// before any tile is read (the index cannot be opened, two jobs name the same output
// however spelled, an output is the index or a selected tile), or a cancellation
// through `control`. Otherwise one result per job, aligned with `jobs`: the job's
// statistics, or the error a separate extraction of that job would have returned (no
// tiles found, a filter a tile cannot answer, its output failing); a failing job never
// stops the others.
//
// Outputs are written as a separate extraction writes them (a hidden file renamed into
// place when the job is done) and each is finished as soon as its last tile is done, so
// a cancelled run leaves the outputs of the jobs already finished and nothing of the
// others. Progress counts the tiles read (each once per pass, whatever the number of
// jobs reading it) and the points kept for all jobs.
//
// What bounds memory and open files, whatever the number of jobs: a job's output opens
// at its first kept point and closes right after its last tile, so it is open at most
// over its span of the tile list; jobs are split into passes over the tiles such that
// no more than kMaxOpenOutputs spans of one pass overlap anywhere (each pass reads its
// tiles once). A pass holds at most that many outputs (one file and one output chunk
// of records each), and at most that many jobs read any one tile. The pipeline carries
// 4 chunks per thread; each holds its decoded records and, per job reading its tile,
// the 32-bit places of the points the job keeps, copied out in order. Beyond that a job
// costs only its statistics.
Result<std::vector<Result<ExtractionStats>>> extract_each(const std::filesystem::path& index_path,
                                                          std::span<const ExtractionJob> jobs, bool verbose,
                                                          const ExtractionControl& control = {});

// The number of job outputs one pass holds open at once.
inline constexpr std::size_t kMaxOpenOutputs = 64;

}  // namespace vantrel::core
