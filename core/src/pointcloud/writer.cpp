#include "pointcloud/writer.hpp"

#include "las/laz/chunks.hpp"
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
    if (!created) return fail(Error::output_error(std::move(created).error().message));
    return PointCloudWriter(std::move(created).value());
}

Result<PointCloudWriter> PointCloudWriter::create_new(const std::filesystem::path& path,
                                                      const std::filesystem::path& named_as, las::Header header) {
    las::Result<las::Writer> created =
        las::Writer::create_new(path, las::is_laz_path(named_as), std::move(header), log_implicit_close_failure);
    if (!created) return fail(Error::output_error(std::move(created).error().message));
    return PointCloudWriter(std::move(created).value());
}

Result<void> PointCloudWriter::write_points(const las::PointRecords& points) {
    las::Result<void> written = writer_.write(points);
    if (!written) {
        const las::ErrorKind kind = written.error().kind;
        file_failed_ = kind == las::ErrorKind::Io || kind == las::ErrorKind::WriteZero;
    }
    if (!written) return fail(Error::output_error(std::move(written).error().message));
    return {};
}

Result<void> PointCloudWriter::write_points(std::span<const las::PointRecords> batches) {
    // Handed over one by one: joining batches would only copy every record once more.
    for (const las::PointRecords& batch : batches) {
        if (Result<void> written = write_points(batch); !written) return written;
    }
    return {};
}

Result<void> PointCloudWriter::close() {
    las::Result<void> closed = writer_.close();
    if (!closed) return fail(Error::output_error(std::move(closed).error().message));
    return {};
}

Result<std::vector<uint8_t>> PointCloudWriter::compress_chunk(const las::PointFormat& format,
                                                              std::span<const uint8_t> records) {
    las::Result<std::vector<uint8_t>> compressed = las::laz::encode_chunk(format, records);
    if (!compressed) return fail(Error::output_error(std::move(compressed).error().message));
    return std::move(compressed).value();
}

Result<void> PointCloudWriter::append_compressed_chunk(std::span<const uint8_t> compressed, uint64_t point_count) {
    las::Result<void> appended = writer_.append_compressed_chunk(compressed, point_count);
    if (!appended) return fail(Error::output_error(std::move(appended).error().message));
    return {};
}

Result<std::size_t> PointCloudWriter::undo_to_mark() {
    las::Result<std::size_t> undone = writer_.undo_to_mark();
    if (!undone) return fail(Error::output_error(std::move(undone).error().message));
    return *undone;
}

Result<void> PointCloudWriter::cut_chunks(std::size_t chunk_count) {
    las::Result<void> cut = writer_.cut_chunks(chunk_count);
    if (!cut) return fail(Error::output_error(std::move(cut).error().message));
    return {};
}

}  // namespace vantrel::core
