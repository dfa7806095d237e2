#include "pipeline/output.hpp"

#include "debug_format.hpp"
#include "las/header.hpp"
#include "logging.hpp"
#include "pipeline/log_target.hpp"
#include "pointcloud/reader.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::core {

namespace {

// The first tile's header, unchanged, passed once more through the assembly rules
// under its own version: the reader applied them when it opened the tile, so this
// only re-validates.
Result<las::Header> derive_header(const PointCloudReader& first) {
    las::Result<las::Header> assembled = las::assemble(first.header());
    if (!assembled) return fail(TileIndexError::point_cloud_io(std::move(assembled).error()));
    return std::move(assembled).value();
}

}  // namespace

Result<void> write_output(const TileInfo& first_tile, std::span<const las::PointRecords> batches,
                          const std::filesystem::path& output_path, bool verbose) {
    Result<PointCloudReader> first = PointCloudReader::open(first_tile.location);
    if (!first) return fail(std::move(first).error());
    Result<las::Header> header = derive_header(*first);
    if (!header) return fail(std::move(header).error());

    Result<PointCloudWriter> writer = PointCloudWriter::create(output_path, std::move(header).value());
    if (!writer) return fail(std::move(writer).error());
    Result<void> written = writer->write_points(batches);
    if (!written) return written;
    Result<void> closed = writer->close();
    if (!closed) return closed;

    if (verbose) {
        VANTREL_LOG(log::Level::Info, pipeline_log::kTarget, "Wrote output to: " + debug_quote(output_path.native()));
    }
    return {};
}

}  // namespace vantrel::core
