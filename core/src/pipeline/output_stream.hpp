#pragma once
// The output side of an extraction, fed while tiles are still being read. Kept records
// arrive chunk by chunk in tile-list order; the writer is made at the first of them,
// with the header of the first selected tile. A tile's records go to the writer as
// they come: a tile that fails part-way is undone (the output is a new regular file,
// which can be cut back). Where the output cannot be cut back (a pipe, a device), a
// tile's records are held until it is read to its end instead. LAZ output leaves its
// full chunks to the pipeline, which compresses them in parallel and hands them back
// in order. The first failure stops the run: it is reported once the pipeline drains.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "error.hpp"
#include "index/tile.hpp"
#include "las/one_caller.hpp"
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

// What the record side leaves for the chunk side with one piece of work: chunks to
// append in order, and then, when a tile was undone, the chunk count to cut back to.
struct OutputChunks {
    std::vector<OutputChunk> chunks;
    std::optional<std::size_t> cut_back_to;
};

class OutputStream {
public:
    OutputStream(const TileInfo& first_tile, std::filesystem::path output_path);

    // The first tile's header as the extraction opened it, before any of its records
    // arrive: the writer then takes it rather than open the tile again (another round
    // trip for a remote tile). Without it the first tile is opened again.
    void take_first_tile_header(const las::Header& header) { first_header_.emplace(header); }

    // The record side, from one thread at a time, in tile order. add() takes the kept
    // records of the current tile's next chunk, end_tile() closes a tile read to its
    // end, drop_tile() undoes a tile that failed. Full LAZ chunks that formed are left
    // in `ready`.
    void add(las::PointRecords records, OutputChunks& ready);
    void end_tile(OutputChunks& ready);
    void drop_tile(OutputChunks& ready);

    // From any thread: compresses a chunk that the record side handed out.
    void compress(OutputChunk& chunk) const;

    // The chunk side, from one thread at a time (alongside the record side), in the
    // order the record side left them: adds compressed chunks to the file, then cuts
    // back where asked.
    void append(OutputChunks& ready);

    // From any thread: a failure has been met, and nothing more will be written.
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

    // The kept points of the tiles read to their end.
    uint64_t points_kept() const noexcept { return points_kept_; }

    // After the pipeline drained: closes the file and puts it at the output path, or
    // reports the first failure and leaves the path as it was.
    Result<void> finish();

private:
    // Derives the header from the first tile (reopened unless handed over) and creates
    // the writer; false, with the failure kept, when that fails.
    bool open_writer();
    void write(const las::PointRecords& records, OutputChunks& ready);
    void fail_record_side(Error error, bool provisional);
    void fail_chunk_side(Error error);

    const TileInfo& first_tile_;
    std::optional<las::Header> first_header_;
    OutputTarget target_;
    std::optional<PointCloudWriter> writer_;
    std::optional<las::PointFormat> output_format_;  // copied, since compress() runs alongside add()
    uint64_t points_kept_ = 0;
    std::atomic<bool> failed_{false};
    las::OneCaller record_side_;
    las::OneCaller chunk_side_;

    // The record side's current tile: its kept count, whether the writer's mark stands
    // at its start, and its records while they are held.
    uint64_t tile_kept_ = 0;
    bool tile_marked_ = false;
    std::vector<las::PointRecords> held_;
    // One failure per side. A record side's failure that lies in the records (a point
    // the output format cannot hold) stays provisional while its tile is read, since
    // undoing the tile undoes it too; it is final at end_tile(). The file's own
    // failures (a full disk) are final at once.
    std::optional<Error> record_failure_;
    bool record_failure_provisional_ = false;
    std::optional<Error> chunk_failure_;
};

}  // namespace vantrel::core
