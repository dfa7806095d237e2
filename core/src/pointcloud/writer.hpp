#pragma once
// PointCloudWriter: the one output file of an extraction, LAS or LAZ by the file
// name. Every failure of the LAS library becomes Error::OutputError with
// the library's text.
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "las/header.hpp"
#include "las/point_records.hpp"
#include "las/writer.hpp"

namespace vantrel::core {

class PointCloudWriter {
public:
    // Creates or truncates `path` and writes the header block and VLRs of `header`.
    // A writer dropped without close() closes itself; a failure of that implicit
    // close is logged at error level, since no caller is left to receive it.
    static Result<PointCloudWriter> create(const std::filesystem::path& path, las::Header header);

    // As create(), but `path` must not exist yet; it is created, never truncated. LAZ or
    // LAS follows `named_as`, the path the file will finally have.
    static Result<PointCloudWriter> create_new(const std::filesystem::path& path,
                                               const std::filesystem::path& named_as, las::Header header);

    // Converts each record from its own format and transforms into the output's
    // (a raw copy where they are equal). Stops at the first failing point; the
    // points before it stay written.
    Result<void> write_points(const las::PointRecords& points);
    // The batches in order, as if they were one sequence.
    Result<void> write_points(std::span<const las::PointRecords> batches);
    // Whether a write_points() failure was the file's (the system refused a write)
    // rather than the records' (a point the output format cannot hold).
    bool file_failed() const noexcept { return file_failed_; }

    // Finishes the file and rewrites the header block with the final statistics.
    Result<void> close();

    // LAZ output is compressed by whoever writes, one chunk at a time (see las::Writer):
    // write_points() leaves full chunks to take_full_chunk(); compress_chunk() compresses
    // one in output_format() on any thread; append_compressed_chunk() adds it. A LAS
    // writer never hands out a chunk.
    std::optional<std::vector<uint8_t>> take_full_chunk() { return writer_.take_full_chunk(); }
    static Result<std::vector<uint8_t>> compress_chunk(const las::PointFormat& format,
                                                       std::span<const uint8_t> records);
    Result<void> append_compressed_chunk(std::span<const uint8_t> compressed, uint64_t point_count);
    // The format records are written in, and compress_chunk() wants.
    const las::PointFormat& output_format() const { return writer_.header().point_format; }

    // Undoing the records written since mark(), on a regular file (see las::Writer).
    bool can_undo() const { return writer_.can_undo(); }
    void mark() { writer_.mark(); }
    Result<std::size_t> undo_to_mark();
    Result<void> cut_chunks(std::size_t chunk_count);

private:
    explicit PointCloudWriter(las::Writer writer) : writer_(std::move(writer)) {}
    las::Writer writer_;
    bool file_failed_ = false;
};

}  // namespace vantrel::core
