/*
 * Streams kept records into the output writer while tiles are still being read. Two sides are
 * guarded by separate OneCallers: the record side (add, end_tile, drop_tile) writes or holds each
 * tile's records and hands full chunks out in OutputChunks, and the chunk side (append) adds their
 * compressed forms in order and cuts back after an undone tile. Each side keeps one failure and
 * raises failed_. finish, called after both sides drained, closes the writer and commits or
 * discards the target.
 */
#include "pipeline/output_stream.hpp"

#include <cassert>
#include <utility>

#include "pointcloud/output_header.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::core {

OutputStream::OutputStream(const TileInfo& first_tile, std::filesystem::path output_path)
    : first_tile_(first_tile), target_(std::move(output_path)) {}

bool OutputStream::open_writer() {
    // The header comes from the tile even when its own read was skipped, and a tile
    // that could not be opened fails here. That failure is provisional: should this
    // tile be dropped, the next one tries again.
    if (!first_header_) {
        Result<PointCloudReader> first = PointCloudReader::open(first_tile_.location);
        // Records the failure, then returns false. It is provisional, since dropping this tile
        // lets the next one try again.
        if (!first) return fail_record_side(std::move(first).error(), true), false;
        first_header_.emplace(first->header());
    }
    Result<las::Header> header = derive_output_header(*first_header_);
    if (!header) return fail_record_side(std::move(header).error(), true), false;
    Result<PointCloudWriter> writer = target_.create_writer(std::move(header).value());
    // Creating the writer is a failure of the file itself, so it is final at once.
    if (!writer) return fail_record_side(std::move(writer).error(), false), false;
    // Copied so that compress can read the format without touching the writer.
    output_format_ = writer->output_format();
    writer_.emplace(std::move(writer).value());
    return true;
}

void OutputStream::fail_record_side(Error error, bool provisional) {
    if (record_failure_) return;
    record_failure_.emplace(std::move(error));
    record_failure_provisional_ = provisional;
    if (!provisional) failed_.store(true, std::memory_order_relaxed);
}

void OutputStream::fail_chunk_side(Error error) {
    if (!chunk_failure_) chunk_failure_.emplace(std::move(error));
    failed_.store(true, std::memory_order_relaxed);
}

void OutputStream::add(las::PointRecords records, OutputChunks& ready) {
    const auto inside = record_side_.enter();
    // An empty chunk counts nothing and never opens the writer.
    if (records.empty()) return;
    tile_kept_ += records.size();
    if (record_failure_) return;
    if (!writer_ && !open_writer()) return;
    // A writer that cannot undo gets the tile's records only at end_tile, so a dropped tile leaves
    // nothing in the output.
    if (!writer_->can_undo()) {
        held_.push_back(std::move(records));
        return;
    }
    if (!tile_marked_) {
        // The mark is set at the tile's first written records, so drop_tile undoes back to exactly
        // the tile's start.
        writer_->mark();
        tile_marked_ = true;
    }
    write(records, ready);
}

void OutputStream::write(const las::PointRecords& records, OutputChunks& ready) {
    if (Result<void> written = writer_->write_points(records); !written) {
        // Provisional unless the file itself failed: a record the format cannot hold is undone
        // along with its tile.
        return fail_record_side(std::move(written).error(), !writer_->file_failed());
    }
    while (std::optional<std::vector<uint8_t>> taken = writer_->take_full_chunk()) {
        OutputChunk chunk;
        // e.g. 700000 bytes at a record length of 35 gives 20000 points.
        chunk.point_count = taken->size() / output_format_->record_length();
        chunk.records = std::move(*taken);
        ready.chunks.push_back(std::move(chunk));
    }
}

void OutputStream::end_tile(OutputChunks& ready) {
    const auto inside = record_side_.enter();
    // Only tiles read to their end add to points_kept_.
    points_kept_ += tile_kept_;
    tile_kept_ = 0;
    tile_marked_ = false;
    for (const las::PointRecords& records : held_) {
        if (record_failure_) break;
        write(records, ready);
    }
    held_.clear();
    // A failure that outlived its tile can no longer be undone, so it becomes final.
    record_failure_provisional_ = false;
    if (record_failure_) failed_.store(true, std::memory_order_relaxed);
}

void OutputStream::drop_tile(OutputChunks& ready) {
    const auto inside = record_side_.enter();
    tile_kept_ = 0;
    held_.clear();
    // A failure in this tile's records goes with them.
    if (record_failure_provisional_) record_failure_.reset();
    record_failure_provisional_ = false;
    // An unmarked tile wrote nothing, so there is nothing to undo.
    if (!tile_marked_) return;
    tile_marked_ = false;
    Result<std::size_t> undone = writer_->undo_to_mark();
    if (!undone) return fail_record_side(std::move(undone).error(), false);
    // The chunk side appends the chunks already in `ready`, then cuts back to this count.
    ready.cut_back_to = *undone;
}

void OutputStream::compress(OutputChunk& chunk) const {
    assert(output_format_ && "chunks are handed out only by an open writer");
    chunk.compressed.emplace(PointCloudWriter::compress_chunk(*output_format_, chunk.records));
    chunk.records = {};
}

void OutputStream::append(OutputChunks& ready) {
    const auto inside = chunk_side_.enter();
    for (OutputChunk& chunk : ready.chunks) {
        // Once the chunk side has failed, the remaining chunks are skipped.
        if (chunk_failure_) return;
        // Every chunk must have gone through compress before append.
        Result<std::vector<uint8_t>>& compressed = *chunk.compressed;
        if (!compressed) return fail_chunk_side(std::move(compressed).error());
        if (Result<void> appended = writer_->append_compressed_chunk(*compressed, chunk.point_count); !appended) {
            return fail_chunk_side(std::move(appended).error());
        }
    }
    // The cut comes after the chunks handed out before the drop have been appended.
    if (ready.cut_back_to && !chunk_failure_) {
        if (Result<void> cut = writer_->cut_chunks(*ready.cut_back_to); !cut) fail_chunk_side(std::move(cut).error());
    }
}

Result<void> OutputStream::finish() {
    const auto records = record_side_.enter();
    const auto chunks = chunk_side_.enter();
    // A record-side failure is reported ahead of a chunk-side one.
    std::optional<Error> failure = std::move(record_failure_);
    if (!failure) failure = std::move(chunk_failure_);
    if (!failure && writer_) {
        if (Result<void> closed = writer_->close(); !closed) failure.emplace(std::move(closed).error());
    }
    // A writer that failed is dropped before its file goes, as it always was.
    writer_.reset();
    if (failure) {
        // Removes the new file, so the output path stays as it was.
        target_.discard();
        return fail(std::move(*failure));
    }
    return target_.commit();
}

}  // namespace vantrel::core
