// filter_chunk on layered LAZ chunks decodes positions (and the layers an attribute
// filter reads) first and the rest only for chunks that keep a point: every chunk must
// keep exactly the records, byte for byte, that a whole decode followed by
// compact_inside keeps, and the decoder's counters must show the layers left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <variant>

#include <unistd.h>
#include <vector>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "las/header.hpp"
#include "las/point_records.hpp"
#include "las/writer.hpp"
#include "filter/attribute_filter.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/point_filter.hpp"
#include "pointcloud/reader.hpp"
#include "varied_layered_tile.hpp"

namespace vantrel::core {
namespace {

namespace fs = std::filesystem;

using AnyGeometry = std::variant<BoundingBox, VerticalCylinder, Frustum>;

struct NamedGeometry {
    std::string name;
    AnyGeometry geometry;
};

// Geometries placed from a tile's bounds, so that every file gets each kind of case.
std::vector<NamedGeometry> geometries_for(const las::Bounds& b) {
    const double cx = (b.min.x + b.max.x) / 2, cy = (b.min.y + b.max.y) / 2, cz = (b.min.z + b.max.z) / 2;
    const double wx = b.max.x - b.min.x + 1, wy = b.max.y - b.min.y + 1;
    const double radius = std::min(wx, wy) / 4;
    auto frustum = Frustum::create(cx, cy, b.min.z, 0, -10, 180, 60, 0, radius * 2);
    return {
        {"inside all", BoundingBox{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, b.min.z - 1, b.max.z + 1}},
        {"outside all", BoundingBox{b.max.x + 10, b.max.x + 20, b.max.y + 10, b.max.y + 20, {}, {}}},
        {"west half", BoundingBox{b.min.x - 1, cx, b.min.y - 1, b.max.y + 1, {}, {}}},
        {"2D box", BoundingBox{cx - wx / 8, cx + wx / 8, cy - wy / 8, cy + wy / 8, {}, {}}},
        {"z slab", BoundingBox{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, b.min.z - 1, cz}},
        {"z above all", BoundingBox{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, {}, b.min.z - 1}},
        {"cylinder", VerticalCylinder{cx, cy, radius}},
        {"frustum", frustum ? *frustum : Frustum{}},
    };
}

// Compares filter_chunk with a whole decode and compact_inside on every chunk and
// geometry; returns how many points were kept, summed over all of them.
uint64_t expect_same_as_whole_decode(const fs::path& file) {
    SCOPED_TRACE(file.string());
    auto reader = PointCloudReader::open(file);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().to_string());
    if (!reader) return 0;
    EXPECT_TRUE(reader->reads_positions_apart());
    const size_t length = reader->record_format().record_length();
    // Every chunk decoded whole once; each geometry compacts its own copy.
    std::vector<std::vector<uint8_t>> decoded(reader->chunk_count());
    for (size_t chunk = 0; chunk < decoded.size(); ++chunk) {
        if (auto read = reader->read_chunk(chunk, decoded[chunk]); !read) {
            ADD_FAILURE() << "chunk " << chunk << ": " << read.error().to_string();
            return 0;
        }
    }
    const TilePlan plan;
    uint64_t kept_total = 0;
    for (const NamedGeometry& named : geometries_for(reader->header().bounds)) {
        SCOPED_TRACE(named.name);
        std::visit(
            [&](const auto& geometry) {
                for (size_t chunk = 0; chunk < reader->chunk_count(); ++chunk) {
                    SCOPED_TRACE("chunk " + std::to_string(chunk));
                    std::vector<uint8_t> whole = decoded[chunk];
                    const size_t count = whole.size() / length;
                    whole.resize(length * compact_inside(geometry, reader->header().transforms, length,
                                                         whole.data(), count));
                    std::vector<uint8_t> kept{1, 2, 3};  // stale scratch must not survive
                    auto filtered = filter_chunk(*reader, plan, chunk, geometry, kept);
                    ASSERT_TRUE(filtered) << filtered.error().to_string();
                    EXPECT_EQ(*filtered, count);
                    EXPECT_EQ(*filtered, reader->chunk_point_count(chunk));
                    EXPECT_TRUE(kept == whole) << kept.size() / length << " kept, " << whole.size() / length
                                               << " by whole decode";
                    kept_total += kept.size() / length;
                }
            },
            named.geometry);
    }
    return kept_total;
}

// Layered files of other writers: format 7 (cloud-optimised, many small chunks), 8 with
// extra bytes, 10 with NIR and wave packets. (The shared format-6 file does not open.)
TEST(ChunkFilterLayered, SharedFilesKeepWhatAWholeDecodeKeeps) {
    const fs::path shared = fs::path(VANTREL_SHARED_DATA) / "laz";
    if (!fs::is_directory(shared)) GTEST_SKIP() << "shared data absent: " << shared;
    for (const char* name : {"simple.copc.laz", "append-bug.laz", "fullwave.laz"}) {
        const fs::path file = shared / name;
        if (!fs::exists(file)) {
            ADD_FAILURE() << "missing " << file;
            continue;
        }
        EXPECT_GT(expect_same_as_whole_decode(file), 0u);
    }
}

class ChunkFilterWritten : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantrel_chunk_filter_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ChunkFilterWritten, VariedLayeredTilesOverSeveralChunks) {
    struct Case {
        uint8_t format;
        uint16_t extra_bytes;
    };
    for (const Case c : {Case{6, 0}, Case{7, 5}, Case{8, 3}}) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const fs::path file = write_varied_tile(dir_ / "varied.laz", c.format, c.extra_bytes, 120000);
        auto reader = PointCloudReader::open(file);
        ASSERT_TRUE(reader);
        ASSERT_GE(reader->chunk_count(), 3u);
        EXPECT_GT(expect_same_as_whole_decode(file), 0u);
    }
}

// A chunk one of whose layers claims 1 byte instead of its real size: the whole decode
// runs out of bytes in that layer and fails. A damaged position layer fails filter_chunk
// alike for any geometry. A damaged later layer (intensity) is never opened for a
// geometry that keeps nothing, so the chunk passes as all outside; a geometry that keeps
// a point decodes it and fails like the whole decode.
TEST_F(ChunkFilterWritten, CorruptLayerIsOnlySeenWhenItIsDecoded) {
    struct Case {
        const char* name;
        int layer;  // of the Point14 item's nine
        bool seen_when_outside;
    };
    for (const Case c : {Case{"x/y layer", 0, true}, Case{"intensity layer", 4, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = write_varied_tile(dir_ / "corrupt.laz", 6, 0, 2000);
        {
            const uint64_t sizes = first_chunk_layer_sizes(file, 30);
            std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
            const uint32_t one = 1;
            io.seekp(static_cast<std::streamoff>(sizes + 4 * c.layer));
            io.write(reinterpret_cast<const char*>(&one), 4);
        }
        auto reader = PointCloudReader::open(file);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->chunk_count(), 1u);
        std::vector<uint8_t> whole;
        auto full = reader->read_chunk(0, whole);
        ASSERT_FALSE(full);

        const las::Bounds& b = reader->header().bounds;
        std::vector<uint8_t> kept;
        const TilePlan plan;
        const BoundingBox east_of_all{b.max.x + 1, b.max.x + 2, b.min.y, b.max.y, {}, {}};
        auto outside = filter_chunk(*reader, plan, 0, east_of_all, kept);
        if (c.seen_when_outside) {
            ASSERT_FALSE(outside);
            EXPECT_EQ(outside.error().to_string(), full.error().to_string());
        } else {
            ASSERT_TRUE(outside) << outside.error().to_string();
            EXPECT_EQ(*outside, 2000u);
            EXPECT_TRUE(kept.empty());
        }

        auto inside = filter_chunk(*reader, plan, 0, BoundingBox{b.min.x, b.max.x, b.min.y, b.max.y, {}, {}}, kept);
        ASSERT_FALSE(inside);
        EXPECT_EQ(inside.error().to_string(), full.error().to_string());
    }
}

struct NamedFilter {
    std::string name;
    AttributeFilter filter;
};

// One filter per layer, some together, and one that keeps nothing of these tiles.
std::vector<NamedFilter> layer_filters() {
    auto with = [](auto set) {
        AttributeFilter filter;
        set(filter);
        return filter;
    };
    return {
        {"classes", with([](AttributeFilter& f) { f.classes = {{2}}; })},
        {"classes, withheld", with([](AttributeFilter& f) { f.classes = {{5, 7, 2}}; f.drop_withheld = true; })},
        {"last returns", with([](AttributeFilter& f) { f.return_word = ReturnWord::last; })},
        {"return numbers", with([](AttributeFilter& f) { f.return_numbers = {{2, 3}}; })},
        {"intensity", with([](AttributeFilter& f) { f.intensity = {{1000, 2000}}; })},
        {"gps time", with([](AttributeFilter& f) { f.gps_time = {{1000.0, 3000.0}}; })},
        {"scan angle", with([](AttributeFilter& f) { f.scan_angle = {{-1.0, 2.5}}; })},
        {"user data", with([](AttributeFilter& f) { f.user_data = {{1, 3}}; })},
        {"point sources", with([](AttributeFilter& f) { f.point_source_ids = {{2, 3, 7}}; })},
        {"flags", with([](AttributeFilter& f) { f.drop_synthetic = f.drop_keypoint = f.drop_overlap = true; })},
        {"together", with([](AttributeFilter& f) {
             f.classes = {{2, 3}};
             f.return_word = ReturnWord::first;
             f.intensity = {{0, 3000}};
             f.user_data = {{0, 1, 2}};
             f.gps_time = {{-1e300, 1e300}};
         })},
        {"none kept", with([](AttributeFilter& f) { f.classes = {{200}}; })},
    };
}

// filter_chunk with each filter against a whole decode and compact_inside with the same
// compiled filter, on every chunk, inside two geometries (all, and the west half in
// 2D); returns the points kept.
uint64_t expect_filtered_same_as_whole_decode(const fs::path& file) {
    SCOPED_TRACE(file.string());
    auto reader = PointCloudReader::open(file);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().to_string());
    if (!reader) return 0;
    const size_t length = reader->record_format().record_length();
    const las::Bounds& b = reader->header().bounds;
    std::vector<std::vector<uint8_t>> decoded(reader->chunk_count());
    for (size_t chunk = 0; chunk < decoded.size(); ++chunk) {
        if (auto read = reader->read_chunk(chunk, decoded[chunk]); !read) {
            ADD_FAILURE() << "chunk " << chunk << ": " << read.error().to_string();
            return 0;
        }
    }
    uint64_t kept_total = 0;
    for (const BoundingBox& box : {BoundingBox{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, b.min.z - 1, b.max.z + 1},
                                   BoundingBox{b.min.x - 1, (b.min.x + b.max.x) / 2, b.min.y - 1, b.max.y + 1, {}, {}}}) {
        for (const NamedFilter& named : layer_filters()) {
            SCOPED_TRACE(named.name);
            auto plan = plan_tile(*reader, box, named.filter);
            if (!plan || !plan->filter) {
                ADD_FAILURE() << (plan ? "no filter compiled" : plan.error().to_string());
                continue;
            }
            for (size_t chunk = 0; chunk < reader->chunk_count(); ++chunk) {
                SCOPED_TRACE("chunk " + std::to_string(chunk));
                std::vector<uint8_t> whole = decoded[chunk];
                whole.resize(length * compact_inside(box, reader->header().transforms, length, whole.data(),
                                                     whole.size() / length, *plan->filter));
                std::vector<uint8_t> kept;
                auto filtered = filter_chunk(*reader, *plan, chunk, box, kept);
                if (!filtered) {
                    ADD_FAILURE() << filtered.error().to_string();
                    continue;
                }
                EXPECT_EQ(*filtered, reader->chunk_point_count(chunk));
                EXPECT_TRUE(kept == whole) << kept.size() / length << " kept, " << whole.size() / length
                                           << " by whole decode";
                kept_total += kept.size() / length;
            }
        }
    }
    return kept_total;
}

TEST(ChunkFilterLayered, SharedFilesKeepWhatAWholeDecodeKeepsUnderAttributeFilters) {
    const fs::path shared = fs::path(VANTREL_SHARED_DATA) / "laz";
    if (!fs::is_directory(shared)) GTEST_SKIP() << "shared data absent: " << shared;
    for (const char* name : {"simple.copc.laz", "append-bug.laz", "fullwave.laz"}) {
        EXPECT_GT(expect_filtered_same_as_whole_decode(shared / name), 0u);
    }
}

TEST_F(ChunkFilterWritten, VariedLayeredTilesUnderAttributeFilters) {
    for (const uint8_t format : {6, 7, 8}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const fs::path file = write_varied_tile(dir_ / "varied.laz", format, format == 8 ? 3 : 0, 60000);
        EXPECT_GT(expect_filtered_same_as_whole_decode(file), 0u);
    }
}

// The decoder's own counters: with a filter that no point passes, every chunk decodes
// its positions and the layers the filter reads and nothing else; with one that keeps
// points, the chunks that keep one decode every layer of the format.
TEST_F(ChunkFilterWritten, ChunksWithNoPointKeptDecodeOnlyTheLayersTheFilterReads) {
    using las::Layer;
    const fs::path file = write_varied_tile(dir_ / "counted.laz", 8, 3, 120000);
    struct Case {
        const char* name;
        AttributeFilter filter;
        las::LayerSet tested;  // the layers every chunk decodes
    };
    AttributeFilter class_200;
    class_200.classes = {{200}};
    AttributeFilter late_night;  // the tile's GPS times stay far below 1e9
    late_night.gps_time = {{1e9, 2e9}};
    late_night.drop_withheld = true;
    AttributeFilter impossible_returns;
    impossible_returns.return_numbers = {{0}};
    for (const Case& c : {Case{"class", class_200, {Layer::positions, Layer::classification}},
                          Case{"gps time, withheld", late_night, {Layer::positions, Layer::gps_time, Layer::flags}},
                          Case{"return 0", impossible_returns, {Layer::positions}}}) {
        SCOPED_TRACE(c.name);
        auto reader = PointCloudReader::open(file);
        ASSERT_TRUE(reader);
        const std::size_t chunks = reader->chunk_count();
        ASSERT_GE(chunks, 3u);
        const las::Bounds& b = reader->header().bounds;
        const BoundingBox all{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, {}, {}};
        auto plan = plan_tile(*reader, all, c.filter);
        ASSERT_TRUE(plan);
        std::vector<uint8_t> kept;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            ASSERT_TRUE(filter_chunk(*reader, *plan, chunk, all, kept));
            EXPECT_TRUE(kept.empty());
        }
        for (std::size_t i = 0; i < las::kLayerKinds; ++i) {
            const auto layer = static_cast<Layer>(i);
            EXPECT_EQ(reader->chunks_decoding(layer), c.tested.has(layer) ? chunks : 0u) << las::layer_name(layer);
        }
    }

    auto reader = PointCloudReader::open(file);
    ASSERT_TRUE(reader);
    const las::Bounds& b = reader->header().bounds;
    const BoundingBox all{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, {}, {}};
    AttributeFilter ground;
    ground.classes = {{2}};
    auto plan = plan_tile(*reader, all, ground);
    ASSERT_TRUE(plan);
    std::vector<uint8_t> kept;
    for (std::size_t chunk = 0; chunk < reader->chunk_count(); ++chunk) ASSERT_TRUE(filter_chunk(*reader, *plan, chunk, all, kept));
    const las::LayerSet format_8{Layer::positions, Layer::z,          Layer::classification, Layer::flags,
                                 Layer::intensity, Layer::scan_angle, Layer::user_data,      Layer::point_source,
                                 Layer::gps_time,  Layer::color,      Layer::nir,            Layer::extra_bytes};
    for (std::size_t i = 0; i < las::kLayerKinds; ++i) {
        const auto layer = static_cast<Layer>(i);
        EXPECT_EQ(reader->chunks_decoding(layer), format_8.has(layer) ? reader->chunk_count() : 0u)
            << las::layer_name(layer);
    }
}

}  // namespace
}  // namespace vantrel::core
