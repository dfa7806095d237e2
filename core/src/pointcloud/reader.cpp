#include "pointcloud/reader.hpp"

#include "debug_format.hpp"
#include "logging.hpp"

namespace vantrel::core {

namespace {
constexpr const char* kTarget = "vantrel_core::pointcloud::reader";
}

Result<PointCloudReader> PointCloudReader::open(const std::filesystem::path& path) {
    las::Result<las::Reader> opened = las::Reader::open(path);
    if (!opened) return fail(TileIndexError::point_cloud_io(std::move(opened).error()));
    for (const std::string& warning : opened->warnings()) {
        VANTREL_LOG(log::Level::Warn, kTarget, warning);
    }
    const las::Header& header = opened->header();
    if (!opened->chunk_cubes() && !header.vlrs.empty() && header.vlrs.front().user_id == las::copc::kUserId &&
        header.vlrs.front().record_id == las::copc::kInfoRecordId) {
        VANTREL_LOG(log::Level::Debug, kTarget,
                    "octree of " + debug_quote(path.string()) + " does not match its chunks: every chunk is read");
    }
    return PointCloudReader(std::move(opened).value());
}

Result<las::PointRecords> PointCloudReader::points() const {
    las::Result<las::PointRecords> records = reader_.read_all();
    if (!records) return fail(TileIndexError::point_cloud_io(std::move(records).error()));
    return std::move(records).value();
}

Result<void> PointCloudReader::read_chunk(std::size_t chunk, std::vector<uint8_t>& records) const {
    las::Result<void> read = reader_.read_chunk(chunk, records);
    if (!read) return fail(TileIndexError::point_cloud_io(std::move(read).error()));
    return {};
}

Result<las::ChunkDecoding> PointCloudReader::read_chunk_layers(std::size_t chunk, std::vector<uint8_t>& records,
                                                               las::LayerSet early) const {
    las::Result<las::ChunkDecoding> read = reader_.read_chunk_layers(chunk, records, early);
    if (!read) return fail(TileIndexError::point_cloud_io(std::move(read).error()));
    count(read->decoded_layers());
    return std::move(read).value();
}

Result<void> PointCloudReader::read_chunk_rest(las::ChunkDecoding& decoding, std::vector<uint8_t>& records) const {
    const las::LayerSet before = decoding.decoded_layers();
    las::Result<void> read = decoding.read_rest(records);
    if (!read) return fail(TileIndexError::point_cloud_io(std::move(read).error()));
    count(las::LayerSet::from_bits(decoding.decoded_layers().bits() & ~before.bits()));
    return {};
}

void PointCloudReader::count(las::LayerSet layers) const noexcept {
    for (std::size_t i = 0; i < las::kLayerKinds; ++i) {
        if (layers.has(static_cast<las::Layer>(i))) (*layer_counts_)[i].fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace vantrel::core
