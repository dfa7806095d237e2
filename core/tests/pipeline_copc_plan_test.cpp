// Planning over a cloud-optimised tile: the chunks plan_tile leaves out change nothing.
// Each geometry is filtered chunk by chunk twice, with the plan and with an empty plan
// (every chunk decoded), and the kept records and the points read must be equal byte
// for byte. The file is the shared simple.copc.laz, written by another tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "geometry/box.hpp"
#include "geometry/cylinder.hpp"
#include "geometry/frustum.hpp"
#include "geometry/polygon.hpp"
#include "las/record_xyz.hpp"
#include "las/input_file.hpp"
#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/vlr.hpp"
#include "pipeline/chunk_filter.hpp"
#include "pipeline/chunk_group.hpp"
#include "pointcloud/reader.hpp"

namespace vantrel::test {
namespace {

using core::BoundingBox;
using core::Frustum;
using core::PointCloudReader;
using core::TilePlan;
using core::VerticalCylinder;

struct Filtered {
    std::vector<uint8_t> kept;
    uint64_t points_read = 0;
    std::size_t skipped = 0;
};

template <typename G>
Filtered filter_all(const PointCloudReader& reader, const TilePlan& plan, const G& geometry) {
    Filtered out;
    std::vector<uint8_t> kept;
    for (std::size_t chunk = 0; chunk < reader.chunk_count(); ++chunk) {
        auto read = core::filter_chunk(reader, plan, chunk, geometry, kept);
        EXPECT_TRUE(read) << chunk;
        if (!read) continue;
        out.points_read += *read;
        out.kept.insert(out.kept.end(), kept.begin(), kept.end());
        if (plan.skips(chunk)) ++out.skipped;
    }
    return out;
}

// Returns how many records the geometry keeps and how many chunks the plan left out.
template <typename G>
std::pair<std::size_t, std::size_t> expect_same_as_full_path(const PointCloudReader& reader, const G& geometry) {
    const TilePlan plan = core::plan_tile(reader, geometry);
    const Filtered pruned = filter_all(reader, plan, geometry);
    const Filtered full = filter_all(reader, TilePlan{}, geometry);
    EXPECT_EQ(pruned.kept, full.kept);
    EXPECT_EQ(pruned.points_read, full.points_read);
    EXPECT_EQ(pruned.points_read, reader.header().number_of_points);
    return {full.kept.size() / reader.record_format().record_length(), pruned.skipped};
}

class CopcPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path file = std::filesystem::path(VANTREL_SHARED_DATA) / "laz" / "simple.copc.laz";
        if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "shared data absent: " << file;
        auto opened = PointCloudReader::open(file);
        ASSERT_TRUE(opened) << opened.error().to_string();
        reader_.emplace(std::move(*opened));
        auto cubes = reader_->chunk_cubes([](const las::copc::Cube&) { return true; });
        ASSERT_TRUE(cubes);
        ASSERT_EQ(cubes->size(), reader_->chunk_count());
        for (const auto& cube : *cubes) {
            ASSERT_TRUE(cube);
            cubes_.push_back(*cube);
        }
    }

    // The scaled coordinates of every point, chunk by chunk.
    std::vector<std::vector<std::array<double, 3>>> points_by_chunk() const {
        std::vector<std::vector<std::array<double, 3>>> out(reader_->chunk_count());
        const auto& t = reader_->header().transforms;
        const std::size_t length = reader_->record_format().record_length();
        std::vector<uint8_t> records;
        for (std::size_t chunk = 0; chunk < out.size(); ++chunk) {
            EXPECT_TRUE(reader_->read_chunk(chunk, records));
            for (std::size_t at = 0; at + length <= records.size(); at += length) {
                const las::Vector3 p = las::scaled_xyz(records.data() + at, t);
                out[chunk].push_back({p.x, p.y, p.z});
            }
        }
        return out;
    }

    std::optional<PointCloudReader> reader_;
    std::vector<las::copc::Cube> cubes_;  // of every chunk, the whole hierarchy read
};

// Within the widened cube: this file's writer rounded differently from the cube
// bounds computed here, and holds points a few units in the last place below their
// node's exact lower z face (406.59000000000003 against 406.59000000000015).
TEST_F(CopcPlanTest, EveryPointLiesInItsChunksWidenedCube) {
    const auto points = points_by_chunk();
    const auto& cubes = cubes_;
    std::size_t outside_exact = 0;
    for (std::size_t chunk = 0; chunk < cubes.size(); ++chunk) {
        const auto& exact = cubes[chunk];
        const auto c = core::tile_plan_detail::widened(exact);
        EXPECT_LT(c.min.x, c.max.x);
        EXPECT_NEAR(exact.max.x - exact.min.x, exact.max.z - exact.min.z, 1e-9 * (exact.max.z - exact.min.z));
        for (const auto& p : points[chunk]) {
            EXPECT_TRUE(p[0] >= c.min.x && p[0] <= c.max.x && p[1] >= c.min.y && p[1] <= c.max.y &&
                        p[2] >= c.min.z && p[2] <= c.max.z)
                << "chunk " << chunk << " point " << p[0] << " " << p[1] << " " << p[2];
            outside_exact += !(p[2] >= exact.min.z && p[2] <= exact.max.z);
        }
    }
    RecordProperty("points_outside_their_exact_cube_in_z", static_cast<int>(outside_exact));
}

TEST_F(CopcPlanTest, GeometriesAgainstNodeCubesKeepWhatTheFullPathKeeps) {
    const auto& cubes = cubes_;
    // The smallest cube: a deep node, with neighbours on every side.
    std::size_t deepest = 0;
    for (std::size_t i = 1; i < cubes.size(); ++i) {
        if (cubes[i].max.x - cubes[i].min.x < cubes[deepest].max.x - cubes[deepest].min.x) deepest = i;
    }
    const auto& c = cubes[deepest];
    const double mid_z = (c.min.z + c.max.z) / 2;
    const double side = c.max.x - c.min.x;

    std::size_t skipped = 0;
    enum Keeps { None, Some, Either };
    auto check = [&](const char* what, const auto& geometry, Keeps keeps) {
        SCOPED_TRACE(what);
        auto [kept, left_out] = expect_same_as_full_path(*reader_, geometry);
        if (keeps != Either) {
            EXPECT_EQ(kept > 0, keeps == Some) << kept;
        }
        skipped += left_out;
    };
    check("the node's footprint", BoundingBox{c.min.x, c.max.x, c.min.y, c.max.y}, Some);
    check("touching the node's corner only", BoundingBox{c.max.x, c.max.x + side, c.max.y, c.max.y + side}, Either);
    check("z slab ending on the node's top face",
          BoundingBox{c.min.x - side, c.max.x + side, c.min.y - side, c.max.y + side, c.min.z - side, c.max.z}, Some);
    check("z slab starting on the node's top face",
          BoundingBox{c.min.x - side, c.max.x + side, c.min.y - side, c.max.y + side, c.max.z, c.max.z + side}, Either);
    check("z slab above every node", BoundingBox{c.min.x, c.max.x, c.min.y, c.max.y, 1e6, 2e6}, None);
    check("cylinder on the node's corner", VerticalCylinder{c.min.x, c.min.y, side / 4}, Either);
    check("wide cylinder", VerticalCylinder{c.min.x, c.min.y, side * 3}, Some);
    auto frustum = Frustum::create(c.min.x - side, c.min.y - side, mid_z, 30, -20, 60, 20, 0.0, side * 4);
    ASSERT_TRUE(frustum);
    check("frustum across several nodes", *frustum, Either);
    EXPECT_GT(skipped, 0u);
}

// Polygons over the octree: chunks whose cube a polygon covers keep their points
// without the polygon's test, and the kept records are still the full path's.
TEST_F(CopcPlanTest, PolygonsCoveringCubesKeepWhatTheFullPathKeeps) {
    const auto& cubes = cubes_;
    las::copc::Cube all = cubes.front();
    for (const auto& c : cubes) {
        all.min = {std::min(all.min.x, c.min.x), std::min(all.min.y, c.min.y), std::min(all.min.z, c.min.z)};
        all.max = {std::max(all.max.x, c.max.x), std::max(all.max.y, c.max.y), std::max(all.max.z, c.max.z)};
    }
    const double side = all.max.x - all.min.x;
    const double mid_x = all.min.x + side * 0.3;
    const double mid_y = all.min.y + (all.max.y - all.min.y) * 0.3;
    auto make = [](std::vector<core::PlanePoint> exterior, std::vector<std::vector<core::PlanePoint>> holes,
                   std::optional<double> min_z, std::optional<double> max_z) {
        auto polygon = core::Polygon::create({core::PolygonPart{std::move(exterior), std::move(holes)}}, min_z, max_z);
        EXPECT_TRUE(polygon) << polygon.error();
        return std::move(*polygon);
    };
    const double lo_x = all.min.x - side, hi_x = all.max.x + side, lo_y = all.min.y - side, hi_y = all.max.y + side;
    struct Case {
        const char* what;
        core::Polygon polygon;
    };
    const Case cases[] = {
        {"around every cube", make({{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {lo_x, hi_y}}, {}, {}, {})},
        {"a notch to the middle", make({{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {mid_x, mid_y}, {lo_x, hi_y}}, {}, {}, {})},
        {"a hole at the middle",
         make({{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {lo_x, hi_y}},
              {{{mid_x, mid_y}, {mid_x + side / 8, mid_y}, {mid_x, mid_y + side / 5}}}, {}, {})},
        {"bounded in z", make({{lo_x, lo_y}, {hi_x, lo_y}, {hi_x, hi_y}, {lo_x, hi_y}}, {},
                              all.min.z - 1.0, (all.min.z + all.max.z) / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TilePlan plan = core::plan_tile(*reader_, c.polygon);
        std::size_t covered = 0;
        for (std::size_t chunk = 0; chunk < cubes.size(); ++chunk) covered += plan.covered_box(chunk) != nullptr;
        EXPECT_GT(covered, 0u);
        auto [kept, left_out] = expect_same_as_full_path(*reader_, c.polygon);
        EXPECT_GT(kept, 0u);
    }
}

// A box shrunk to one point keeps that point, wherever it lies in its node. Besides a
// sample, every point on or beyond a face of its node's exact cube is tried: those are
// the ones an unwidened or strict comparison would lose.
TEST_F(CopcPlanTest, BoxesAroundSinglePointsKeepThem) {
    const auto points = points_by_chunk();
    const auto& cubes = cubes_;
    std::size_t boxes = 0, at_faces = 0;
    for (std::size_t chunk = 0; chunk < points.size(); ++chunk) {
        const auto& c = cubes[chunk];
        for (std::size_t i = 0; i < points[chunk].size(); ++i) {
            const auto& p = points[chunk][i];
            const bool at_face = !(p[0] > c.min.x && p[0] < c.max.x && p[1] > c.min.y && p[1] < c.max.y &&
                                   p[2] > c.min.z && p[2] < c.max.z);
            if (!at_face && (chunk % 7 != 0 || i % 97 != 0)) continue;
            SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
            auto [kept, left_out] = expect_same_as_full_path(*reader_, BoundingBox{p[0], p[0], p[1], p[1], p[2], p[2]});
            EXPECT_GE(kept, 1u);
            EXPECT_GT(left_out, 0u);
            ++boxes;
            at_faces += at_face;
        }
    }
    EXPECT_GT(boxes, 5u);
    EXPECT_GT(at_faces, 0u);
}

// A plan that reads only `chunks` of a tile of `n` chunks.
TilePlan reading_only(std::size_t n, const std::vector<std::size_t>& chunks) {
    TilePlan plan;
    plan.skip.assign(n, true);
    for (std::size_t chunk : chunks) plan.skip[chunk] = false;
    return plan;
}

// A plan, a point budget and the chunks, in order, that a grouping of the plan's
// chunks gives.
struct ChunkOrderCase {
    const char* what;
    TilePlan plan;
    uint64_t max_points;
    std::vector<std::size_t> chunks;
};

// The chunks a plan reads, taken as one group when they are at least two and within
// the point budget; never for a tile read whole.
TEST_F(CopcPlanTest, ChunkGroupsFormOnlyForFewReachedChunks) {
    const std::size_t n = reader_->chunk_count();
    ASSERT_GE(n, 4u);
    const auto reading = [n](const std::vector<std::size_t>& chunks) { return reading_only(n, chunks); };
    const uint64_t two = reader_->chunk_point_count(1) + reader_->chunk_point_count(3);
    std::vector<std::size_t> everything(n);
    for (std::size_t i = 0; i < n; ++i) everything[i] = i;
    const ChunkOrderCase cases[] = {
        {"a tile read whole", TilePlan{}, UINT64_MAX, {}},
        {"two chunks", reading({3, 1}), UINT64_MAX, {1, 3}},
        {"two chunks at the budget", reading({1, 3}), two, {1, 3}},
        {"two chunks over the budget", reading({1, 3}), two - 1, {}},
        {"one chunk", reading({2}), UINT64_MAX, {}},
        {"no chunk", reading({}), UINT64_MAX, {}},
        {"every chunk", reading(everything), UINT64_MAX, {}},
    };
    for (const ChunkOrderCase& c : cases) {
        EXPECT_EQ(core::chunk_group(*reader_, c.plan, c.max_points), c.chunks) << c.what;
    }
}

// Reached chunks beyond a group's budget: runs in file order within the budget (a
// chunk larger than it alone), each largest first, equal sizes in file order.
TEST_F(CopcPlanTest, LargerReachesAreHandedOutLargestFirstInRuns) {
    const std::size_t n = reader_->chunk_count();
    ASSERT_GE(n, 5u);
    const std::vector<std::size_t> reached{0, 1, 2, 4};
    const TilePlan plan = reading_only(n, reached);
    const auto points = [&](std::size_t chunk) { return reader_->chunk_point_count(chunk); };
    const auto largest_first = [&](std::vector<std::size_t> run) {
        std::stable_sort(run.begin(), run.end(), [&](std::size_t a, std::size_t b) { return points(a) > points(b); });
        return run;
    };
    const auto joined = [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint64_t first_three = points(0) + points(1) + points(2);
    const ChunkOrderCase cases[] = {
        {"a tile read whole", TilePlan{}, 1, {}},
        {"one chunk", reading_only(n, {2}), 1, {}},
        {"one run", plan, UINT64_MAX, largest_first(reached)},
        {"a run of three, then one", plan, first_three, joined(largest_first({0, 1, 2}), {4})},
        {"every chunk alone", plan, 1, reached},
    };
    for (const ChunkOrderCase& c : cases) {
        EXPECT_EQ(core::largest_first_runs(*reader_, c.plan, c.max_points), c.chunks) << c.what;
    }
    // The fixture's chunks differ in size, so the order is not the file's.
    EXPECT_NE(largest_first(reached), reached);
}

// A group read largest first on however many threads join keeps the records and
// counts the points that reading its chunks one by one does, scratch reused throughout.
TEST_F(CopcPlanTest, GroupsKeepWhatChunkByChunkKeeps) {
    const auto& c = cubes_.back();
    const double side = c.max.x - c.min.x;
    const BoundingBox boxes[] = {
        BoundingBox{c.min.x, c.max.x, c.min.y, c.max.y},
        BoundingBox{c.min.x - side, c.max.x + side, c.min.y - side, c.max.y + side, c.min.z, c.max.z},
        BoundingBox{c.min.x + side / 3, c.min.x + side / 2, c.min.y, c.max.y},
    };
    core::ThreadScratch scratch;
    std::size_t grouped = 0;
    for (const BoundingBox& box : boxes) {
        const TilePlan plan = core::plan_tile(*reader_, box);
        const std::vector<std::size_t> group = core::chunk_group(*reader_, plan, UINT64_MAX);
        if (group.empty()) continue;
        ++grouped;
        const Filtered one_by_one = filter_all(*reader_, plan, box);
        uint64_t skipped_points = 0;
        for (std::size_t chunk = 0; chunk < reader_->chunk_count(); ++chunk) {
            if (plan.skips(chunk)) skipped_points += reader_->chunk_point_count(chunk);
        }
        for (const std::size_t threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            std::vector<std::vector<uint8_t>> kept{{1, 2, 3}};  // old contents are discarded
            const core::GroupRead read =
                core::filter_group(*reader_, plan, group, box, scratch, threads, [] { return true; }, kept);
            EXPECT_FALSE(read.failure);
            ASSERT_EQ(kept.size(), group.size());
            std::vector<uint8_t> joined;
            for (const auto& part : kept) joined.insert(joined.end(), part.begin(), part.end());
            EXPECT_EQ(joined, one_by_one.kept);
            EXPECT_EQ(read.points_read + skipped_points, one_by_one.points_read);
        }
    }
    EXPECT_GT(grouped, 0u);
}

// A group whose chunks fail reports the first failing chunk in file order, with the
// failure reading that chunk alone gives, whichever chunk was decoded first.
TEST_F(CopcPlanTest, AGroupFailsWithItsFirstFailingChunk) {
    const std::filesystem::path source = std::filesystem::path(VANTREL_SHARED_DATA) / "laz" / "simple.copc.laz";
    std::vector<char> bytes(std::filesystem::file_size(source));
    std::ifstream(source, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    uint32_t point_data = 0;
    std::memcpy(&point_data, bytes.data() + 96, sizeof point_data);
    const auto vlr = std::find_if(reader_->header().vlrs.begin(), reader_->header().vlrs.end(), las::is_laszip_vlr);
    ASSERT_NE(vlr, reader_->header().vlrs.end());
    auto laszip = las::laz::LaszipVlr::parse(vlr->data);
    ASSERT_TRUE(laszip);
    auto file = las::InputFile::open(source);
    ASSERT_TRUE(file);
    auto chunks = las::laz::locate_chunks(*file, point_data, reader_->header().number_of_points, *laszip);
    ASSERT_TRUE(chunks);

    // Two damaged chunks, the later the larger, so that it is decoded first: each
    // claims its first layer runs past the chunk's end.
    std::vector<std::size_t> all(chunks->size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::size_t largest = *std::max_element(all.begin() + 1, all.end(), [&](std::size_t a, std::size_t b) {
        return (*chunks)[a].point_count < (*chunks)[b].point_count;
    });
    const std::size_t earlier = largest - 1;
    const std::size_t record_length = reader_->record_format().record_length();
    for (std::size_t chunk : {earlier, largest}) {
        std::memset(bytes.data() + (*chunks)[chunk].offset + record_length + 4, 0xFF, 4);
    }
    const auto damaged = std::filesystem::temp_directory_path() / ("vantrel-group-" + std::to_string(::getpid()) + ".copc.laz");
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto reader = PointCloudReader::open(damaged);
    std::filesystem::remove(damaged);
    ASSERT_TRUE(reader) << reader.error().to_string();

    TilePlan plan;
    plan.skip.assign(reader->chunk_count(), false);
    std::vector<uint8_t> kept;
    const auto alone = core::filter_chunk(*reader, plan, earlier, BoundingBox{-1e9, 1e9, -1e9, 1e9}, kept);
    ASSERT_FALSE(alone);
    core::ThreadScratch scratch;
    std::vector<std::vector<uint8_t>> parts;
    const core::GroupRead read = core::filter_group(*reader, plan, all, BoundingBox{-1e9, 1e9, -1e9, 1e9}, scratch,
                                                    2, [] { return true; }, parts);
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failed_chunk, earlier);
    EXPECT_EQ(read.failure->to_string(), alone.error().to_string());
    EXPECT_TRUE(parts.empty());
}

}  // namespace
}  // namespace vantrel::test
