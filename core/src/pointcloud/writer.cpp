#include "pointcloud/writer.hpp"

#include "logging.hpp"

namespace vantrel::core {

namespace {
constexpr const char* kTarget = "vantrel_core::pointcloud::writer";

void log_implicit_close_failure(const las::Error& error) {
    VANTREL_LOG(log::Level::Error, kTarget, "Failed to close the output file when dropping its writer: " + error.message);
}
}  // namespace

Result<PointCloudWriter> PointCloudWriter::create(const std::filesystem::path& path, las::Header header) {
    las::Result<las::Writer> created = las::Writer::create(path, std::move(header), log_implicit_close_failure);
    if (!created) return fail(TileIndexError::output_error(std::move(created).error().message));
    return PointCloudWriter(std::move(created).value());
}

Result<PointCloudWriter> PointCloudWriter::stage(const std::filesystem::path& path, las::Header header) {
    las::Result<las::Writer> staged = las::Writer::stage(las::is_laz_path(path), std::move(header));
    if (!staged) return fail(TileIndexError::output_error(std::move(staged).error().message));
    return PointCloudWriter(std::move(staged).value());
}

Result<void> PointCloudWriter::write_points(const las::PointRecords& points) {
    las::Result<void> written = writer_.write(points);
    if (!written) return fail(TileIndexError::output_error(std::move(written).error().message));
    return {};
}

Result<void> PointCloudWriter::write_points(std::span<const las::PointRecords> batches) {
    // Handed over one by one: the LAS writer itself holds LAZ chunks back until it has
    // a batch of them to compress in parallel, so joining batches here would only copy
    // every kept record once more.
    for (const las::PointRecords& batch : batches) {
        if (Result<void> written = write_points(batch); !written) return written;
    }
    return {};
}

Result<void> PointCloudWriter::close() {
    las::Result<void> closed = writer_.close();
    if (!closed) return fail(TileIndexError::output_error(std::move(closed).error().message));
    return {};
}

Result<void> PointCloudWriter::commit(const std::filesystem::path& path) {
    las::Result<std::vector<uint8_t>> contents = writer_.finish_staged();
    if (!contents) return fail(TileIndexError::output_error(std::move(contents).error().message));
    las::Result<void> stored = las::store_file(path, *contents);
    if (!stored) return fail(TileIndexError::output_error(std::move(stored).error().message));
    return {};
}

}  // namespace vantrel::core
