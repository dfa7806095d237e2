#pragma once
// The last stage of an extraction: the output header from the first selected tile,
// then every kept point written in one pass.
#include <filesystem>
#include <span>

#include "error.hpp"
#include "index/tile.hpp"
#include "las/point_records.hpp"
#include "pipeline/staged_output.hpp"

namespace vantrel::core {

// Reopens `first_tile` for its header, re-validates a copy of it, writes `batches`
// (in order, as one sequence) to `output_path` and closes the file. The tile stays
// open until the output is closed and its message logged. A staged output that
// already holds the same file is stored instead; any other outcome of it falls back
// to writing the batches.
Result<void> write_output(const TileInfo& first_tile, std::span<const las::PointRecords> batches,
                          const std::filesystem::path& output_path, bool verbose, StagedOutput* staged = nullptr);

}  // namespace vantrel::core
