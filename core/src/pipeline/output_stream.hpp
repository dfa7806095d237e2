#pragma once
// The output side of an extraction, fed while tiles are still being read. Kept records
// arrive tile by tile in tile-list order; the writer is made at the first of them, with
// the header of the first selected tile. LAZ output leaves its full chunks to the
// caller, who compresses them in parallel and hands them back in order. The first
// failure is kept and everything after it is only counted, so a failed run reads every
// tile, logs what a run without streaming would, and then reports that failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "index/tile.hpp"
#include "las/point_records.hpp"
#include "pipeline/output_target.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::core {

// Converted records of one full output chunk, then the same chunk compressed.
struct OutputChunk {
    std::vector<uint8_t> records;
    uint64_t point_count = 0;
    std::optional<Result<std::vector<uint8_t>>> compressed;
};

class OutputStream {
public:
    OutputStream(const TileInfo& first_tile, std::filesystem::path output_path);

    // The first tile's header as the extraction opened it, before any of its records
    // arrive: the writer then takes it rather than open the tile again (another round
    // trip for a remote tile). Without it the first tile is opened again.
    void take_first_tile_header(const las::Header& header) { first_header_.emplace(header); }

    // In tile order, from one thread at a time: the kept records of a tile that was read
    // to its end. Full LAZ chunks that are ready are appended to `ready`.
    void write(std::span<const las::PointRecords> batches, std::vector<OutputChunk>& ready);

    // From any thread: compresses a chunk that write() handed out.
    void compress(OutputChunk& chunk) const;

    // In the order write() handed them out, from one thread at a time (which may run
    // alongside write()): adds compressed chunks to the file.
    void append(std::span<OutputChunk> chunks);

    uint64_t points_kept() const noexcept { return points_kept_; }

    // After the last tile, with at least one point kept: closes the file and puts it at
    // the output path, or reports the first failure and leaves the path as it was.
    Result<void> finish();

private:
    // Derives the header from the first tile (reopened unless handed over) and creates the writer.
    Result<void> open_writer();

    const TileInfo& first_tile_;
    std::optional<las::Header> first_header_;
    OutputTarget target_;
    std::optional<PointCloudWriter> writer_;
    std::optional<las::PointFormat> output_format_;  // copied, since compress() runs alongside write()
    uint64_t points_kept_ = 0;
    // One per side, since write() and append() may run at once.
    std::optional<TileIndexError> write_failure_;
    std::optional<TileIndexError> append_failure_;
};

}  // namespace vantrel::core
