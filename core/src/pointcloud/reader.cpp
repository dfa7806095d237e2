#include "pointcloud/reader.hpp"

#include "debug_format.hpp"
#include "logging.hpp"
#include "vantrel_io/location.hpp"
#include "vantrel_io/remote_source.hpp"

namespace vantrel::core {

namespace {

constexpr const char* kTarget = "vantrel_core::pointcloud::reader";

las::Result<las::Reader> open_reader(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    if (!io::is_remote(path.native())) return las::Reader::open(path);
    auto source = io::open_remote(path.native(), cancel);
    if (!source) return fail(std::move(source).error());
    return las::Reader::open(std::move(*source));
}
}  // namespace

Result<PointCloudReader> PointCloudReader::open(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    return open(path, open_reader(path, cancel));
}

Result<PointCloudReader> PointCloudReader::open(const std::filesystem::path& path,
                                                std::unique_ptr<const las::ByteSource> source) {
    return open(path, las::Reader::open(std::move(source)));
}

Result<PointCloudReader> PointCloudReader::open(const std::filesystem::path& path, las::Result<las::Reader> opened) {
    if (!opened) return fail(Error::point_cloud_io(std::move(opened).error()));
    for (const std::string& warning : opened->warnings()) {
        VANTREL_LOG(log::Level::Warn, kTarget, warning);
    }
    return PointCloudReader(std::move(opened).value(), io::display_location(path.native()));
}

std::optional<std::vector<std::optional<las::copc::Cube>>> PointCloudReader::chunk_cubes(
    const las::copc::CubeTest& reaches) const {
    auto cubes = reader_.chunk_cubes(reaches);
    note_octree(cubes);
    return cubes;
}

void PointCloudReader::note_octree(const std::optional<std::vector<std::optional<las::copc::Cube>>>& cubes) const {
    const las::Header& header = reader_.header();
    if (!cubes && !header.vlrs.empty() && header.vlrs.front().user_id == las::copc::kUserId &&
        header.vlrs.front().record_id == las::copc::kInfoRecordId) {
        VANTREL_LOG(log::Level::Debug, kTarget,
                    "octree of " + debug_quote(shown_) + " does not match its chunks: every chunk is read");
    }
}

Result<las::PointRecords> PointCloudReader::points() const {
    las::Result<las::PointRecords> records = reader_.read_all();
    if (!records) return fail(Error::point_cloud_io(std::move(records).error()));
    return std::move(records).value();
}

Result<void> PointCloudReader::read_chunk(std::size_t chunk, std::vector<uint8_t>& records) const {
    las::Result<void> read = reader_.read_chunk(chunk, records);
    if (!read) return fail(Error::point_cloud_io(std::move(read).error()));
    return {};
}

Result<las::ChunkDecoding> PointCloudReader::read_chunk_layers(std::size_t chunk, std::vector<uint8_t>& records,
                                                               las::LayerSet early) const {
    las::Result<las::ChunkDecoding> read = reader_.read_chunk_layers(chunk, records, early);
    if (!read) return fail(Error::point_cloud_io(std::move(read).error()));
    count(read->decoded_layers());
    return std::move(read).value();
}

Result<void> PointCloudReader::read_chunk_rest(las::ChunkDecoding& decoding, std::vector<uint8_t>& records,
                                               uint64_t through) const {
    const las::LayerSet before = decoding.decoded_layers();
    las::Result<void> read = decoding.read_rest(records, through);
    if (!read) return fail(Error::point_cloud_io(std::move(read).error()));
    count(las::LayerSet::from_bits(decoding.decoded_layers().bits() & ~before.bits()));
    return {};
}

Result<void> PointCloudReader::read_chunk_layers(std::size_t chunk, las::ChunkDecoding& decoding,
                                                las::LayerSet early) const {
    las::Result<void> read = reader_.read_chunk_layers(chunk, decoding, early);
    if (!read) return fail(Error::point_cloud_io(std::move(read).error()));
    count(decoding.decoded_layers());
    return {};
}

Result<void> PointCloudReader::read_chunk_rest(las::ChunkDecoding& decoding, uint64_t through) const {
    const las::LayerSet before = decoding.decoded_layers();
    las::Result<void> read = decoding.read_rest(through);
    if (!read) return fail(Error::point_cloud_io(std::move(read).error()));
    count(las::LayerSet::from_bits(decoding.decoded_layers().bits() & ~before.bits()));
    return {};
}

void PointCloudReader::count(las::LayerSet layers) const noexcept {
    for (std::size_t i = 0; i < las::kLayerKinds; ++i) {
        if (layers.has(static_cast<las::Layer>(i))) (*layer_counts_)[i].fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace vantrel::core
