#pragma once
// PointCloudWriter: the one output file of an extraction, LAS or LAZ by the file
// name. Every failure of the LAS library becomes TileIndexError::OutputError with
// the library's text.
#include <filesystem>
#include <span>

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

    // The writer create() would make for `path`, with its file held in memory until
    // commit(): LAZ or LAS by the name, the same bytes. Dropping it uncommitted logs
    // nothing and touches no file.
    static Result<PointCloudWriter> stage(const std::filesystem::path& path, las::Header header);

    // Converts each record from its own format and transforms into the output's
    // (a raw copy where they are equal). Stops at the first failing point; the
    // points before it stay written.
    Result<void> write_points(const las::PointRecords& points);
    // The batches in order, as if they were one sequence.
    Result<void> write_points(std::span<const las::PointRecords> batches);

    // Finishes the file and rewrites the header block with the final statistics.
    Result<void> close();

    // Staged writers: whether create() with `header` would write the same file for the
    // same points.
    bool writes_as(const las::Header& header) const { return writer_.writes_as(header); }

    // Staged writers: closes, then creates or truncates `path` as create() does and
    // writes the file there. A failure may leave `path` created and partly written.
    Result<void> commit(const std::filesystem::path& path);

private:
    explicit PointCloudWriter(las::Writer writer) : writer_(std::move(writer)) {}
    las::Writer writer_;
};

}  // namespace vantrel::core
