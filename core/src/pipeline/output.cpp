/*
 * Writes a finished extraction's output. The header is derived from the first tile's header; a
 * staged output then commits it, or else a plain writer creates the file, writes every batch and
 * closes it.
 */
#include "pipeline/output.hpp"

#include "debug_format.hpp"
#include "las/header.hpp"
#include "logging.hpp"
#include "pipeline/log_target.hpp"
#include "pipeline/output_header.hpp"
#include "pointcloud/reader.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::core {

namespace {

// A failed write returns before close is called.
Result<void> write_plain(const std::filesystem::path& output_path, las::Header header,
                         std::span<const las::PointRecords> batches) {
    Result<PointCloudWriter> writer = PointCloudWriter::create(output_path, std::move(header));
    if (!writer) return fail(std::move(writer).error());
    Result<void> written = writer->write_points(batches);
    if (!written) return written;
    return writer->close();
}

}  // namespace

Result<void> write_output(const TileInfo& first_tile, std::span<const las::PointRecords> batches,
                          const std::filesystem::path& output_path, bool verbose, StagedOutput* staged) {
    Result<PointCloudReader> first = PointCloudReader::open(first_tile.location);
    if (!first) return fail(std::move(first).error());
    Result<las::Header> header = derive_output_header(first->header());
    if (!header) return fail(std::move(header).error());

    // The plain writer reproduces from scratch whatever the staged route could not
    // settle, a store that failed part way included: it truncates the file again.
    if (staged == nullptr || !staged->commit(*header)) {
        Result<void> written = write_plain(output_path, std::move(header).value(), batches);
        if (!written) return written;
    }

    // Logged only after the file is written, so a failed write logs nothing.
    if (verbose) {
        VANTREL_LOG(log::Level::Info, pipeline_log::kTarget, "Wrote output to: " + debug_quote(output_path.native()));
    }
    return {};
}

}  // namespace vantrel::core
