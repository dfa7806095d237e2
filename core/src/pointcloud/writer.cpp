#include "pointcloud/writer.hpp"

#include <tbb/info.h>

#include <algorithm>
#include <cstddef>

#include "logging.hpp"

namespace vantrel::core {

namespace {
constexpr const char* kTarget = "vantrel_core::pointcloud::writer";

// Records per hand-over to a LAZ writer: two chunks of 50 000 points per worker,
// enough for the writer to compress a batch of chunks in parallel while the staging
// copy stays a few megabytes.
std::size_t staging_bytes(const las::PointRecords& batch) {
    const auto workers = static_cast<std::size_t>(std::max(2, tbb::info::default_concurrency()));
    return workers * 2 * 50000 * batch.record_length();
}

bool same_layout(const las::PointRecords& a, const las::PointRecords& b) {
    return a.format.same_layout(b.format) && a.transforms == b.transforms;
}

void log_implicit_close_failure(const las::Error& error) {
    VANTREL_LOG(log::Level::Error, kTarget, "Failed to close the output file when dropping its writer: " + error.message);
}
}  // namespace

Result<PointCloudWriter> PointCloudWriter::create(const std::filesystem::path& path, las::Header header) {
    las::Result<las::Writer> created = las::Writer::create(path, std::move(header), log_implicit_close_failure);
    if (!created) return fail(TileIndexError::output_error(std::move(created).error().message));
    const bool laz = las::is_laz_path(path);
    return PointCloudWriter(std::move(created).value(), laz);
}

Result<void> PointCloudWriter::write_points(const las::PointRecords& points) {
    las::Result<void> written = writer_.write(points);
    if (!written) return fail(TileIndexError::output_error(std::move(written).error().message));
    return {};
}

Result<void> PointCloudWriter::write_points(std::span<const las::PointRecords> batches) {
    if (!laz_) {
        for (const las::PointRecords& batch : batches) {
            if (Result<void> written = write_points(batch); !written) return written;
        }
        return {};
    }
    // Points pass in the same order and with the same format and transforms as when
    // written batch by batch; only the number of write calls changes.
    las::PointRecords staged;
    for (const las::PointRecords& batch : batches) {
        if (!staged.empty() && (!same_layout(staged, batch) || staged.bytes.size() >= staging_bytes(staged))) {
            if (Result<void> written = write_points(staged); !written) return written;
            staged.bytes.clear();
        }
        if (staged.empty() && batch.bytes.size() >= staging_bytes(batch)) {
            if (Result<void> written = write_points(batch); !written) return written;
            continue;
        }
        if (staged.empty()) {
            staged.format = batch.format;
            staged.transforms = batch.transforms;
        }
        staged.bytes.insert(staged.bytes.end(), batch.bytes.begin(), batch.bytes.end());
    }
    if (!staged.empty()) return write_points(staged);
    return {};
}

Result<void> PointCloudWriter::close() {
    las::Result<void> closed = writer_.close();
    if (!closed) return fail(TileIndexError::output_error(std::move(closed).error().message));
    return {};
}

}  // namespace vantrel::core
