// Many jobs in one pass. A chunk decoded once for several jobs must give each job the
// records, count and failure the one-job step gives it alone (also where a layer is
// damaged that only some jobs decode); the passes must hold no more overlapping jobs
// than their bound; and a whole run must write each job's bytes while its open files
// stay within that bound, however many jobs overlap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "geometry/any_geometry.hpp"
#include "pipeline/executor.hpp"
#include "pipeline/extract_each.hpp"
#include "pipeline/job_passes.hpp"
#include "pipeline/shared_chunk.hpp"
#include "pipeline_tiles.hpp"
#include "tile_index_fixture.hpp"
#include "varied_layered_tile.hpp"

namespace vantrel::core {
namespace {

namespace fs = std::filesystem;

struct Job {
    std::string name;
    AnyGeometry geometry;
    AttributeFilter filter;
};

Polygon notched(const las::Bounds& b) {
    const double x0 = b.min.x, x1 = b.max.x, y0 = b.min.y, y1 = b.max.y;
    const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    PolygonPart part;
    part.exterior = {{x0, y0}, {x1, y0}, {x1, my}, {mx, my}, {mx, y1}, {x0, y1}};
    return Polygon::create({part}, std::nullopt, std::nullopt).value();
}

AttributeFilter intensity_below(int64_t max) {
    AttributeFilter filter;
    filter.intensity = InclusiveRange<int64_t>{0, max};
    return filter;
}

AttributeFilter first_returns() {
    AttributeFilter filter;
    filter.return_word = ReturnWord::first;
    return filter;
}

std::vector<Job> jobs_for(const las::Bounds& b) {
    const double cx = (b.min.x + b.max.x) / 2, cy = (b.min.y + b.max.y) / 2;
    const double r = std::min(b.max.x - b.min.x, b.max.y - b.min.y) / 5;
    return {
        {"inside all", BoundingBox{b.min.x - 1, b.max.x + 1, b.min.y - 1, b.max.y + 1, {}, {}}, {}},
        {"east of all", BoundingBox{b.max.x + 1, b.max.x + 2, b.min.y, b.max.y, {}, {}}, {}},
        {"z slab", BoundingBox{b.min.x, b.max.x, b.min.y, b.max.y, b.min.z, (b.min.z + b.max.z) / 2}, {}},
        {"cylinder", VerticalCylinder{cx, cy, r}, {}},
        {"same cylinder, low intensity", VerticalCylinder{cx, cy, r}, intensity_below(1500)},
        {"frustum", Frustum::create(cx, cy, b.min.z, 0, -10, 180, 60, 0, 2 * r).value(), first_returns()},
        {"notched polygon", notched(b), {}},
        {"east of all, low intensity", BoundingBox{b.max.x + 1, b.max.x + 2, b.min.y, b.max.y, {}, {}},
         intensity_below(1500)},
    };
}

// What the one-job step leaves for one job: its records, or its failure's text.
std::string alone(const PointCloudReader& reader, const TilePlan& plan, std::size_t chunk, const Job& job,
                  uint64_t& read) {
    std::vector<uint8_t> kept;
    Result<uint64_t> done =
        std::visit([&](const auto& shape) { return filter_chunk(reader, plan, chunk, shape, kept); }, job.geometry);
    if (!done) return "failed: " + done.error().to_string();
    read = *done;
    return std::string(kept.begin(), kept.end());
}

// Each job's share of the chunk read together, in the same form.
std::vector<std::string> together(const PointCloudReader& reader, std::shared_ptr<SharedTile> tile,
                                  std::size_t chunk, const std::vector<const AnyGeometry*>& geometries,
                                  std::vector<uint64_t>& read) {
    SharedChunk work;
    work.tile = tile;
    work.chunk = chunk;
    work.shares.resize(tile->jobs.size());
    read_shared_chunk(work, geometries);
    std::vector<std::string> outcomes;
    for (JobShare& share : work.shares) {
        if (share.work.error) {
            outcomes.push_back("failed: " + share.work.error->to_string());
            read.push_back(0);
            continue;
        }
        copy_out_kept(work, share, reader.record_format().record_length());
        outcomes.emplace_back(share.work.kept.begin(), share.work.kept.end());
        read.push_back(share.work.points_read);
    }
    return outcomes;
}

std::shared_ptr<SharedTile> shared_tile(PointCloudReader reader, const std::vector<Job>& jobs) {
    auto tile = std::make_shared<SharedTile>();
    tile->tile.reader.emplace(std::move(reader));
    tile->first_failure = std::make_unique<std::atomic<std::size_t>[]>(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        tile->first_failure[i] = stream_detail::kNoChunk;
        JobOnTile entry;
        entry.job = i;
        entry.plan = std::visit([&](const auto& shape) { return plan_tile(*tile->tile.reader, shape, jobs[i].filter); },
                                jobs[i].geometry)
                         .value();
        tile->jobs.push_back(std::move(entry));
    }
    return tile;
}

std::vector<const AnyGeometry*> geometries_of(const std::vector<Job>& jobs) {
    std::vector<const AnyGeometry*> geometries;
    for (const Job& job : jobs) geometries.push_back(&job.geometry);
    return geometries;
}

class ExtractEachTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantrel_extract_each_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Layered tiles of three formats over several chunks, and a pointwise LAZ tile: every
// job's share of every chunk, read with all the others, equals its own one-job step.
TEST_F(ExtractEachTest, SharedChunkGivesEachJobWhatItsOwnStepGives) {
    std::vector<fs::path> files;
    for (uint8_t format : {6, 7, 8}) {
        files.push_back(write_varied_tile(dir_ / ("varied-" + std::to_string(format) + ".laz"), format, 3, 120000));
    }
    test::TileSpec pointwise{test::grid_points(120000, 0, 9)};
    ASSERT_EQ(test::write_tile(dir_ / "pointwise.laz", pointwise), "");
    files.push_back(dir_ / "pointwise.laz");
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto reader = PointCloudReader::open(file);
        ASSERT_TRUE(reader);
        ASSERT_GE(reader->chunk_count(), 3u);
        const std::vector<Job> jobs = jobs_for(reader->header().bounds);
        auto own = PointCloudReader::open(file);
        auto tile = shared_tile(std::move(reader).value(), jobs);
        std::size_t kept_somewhere = 0;
        for (std::size_t chunk = 0; chunk < own->chunk_count(); ++chunk) {
            std::vector<uint64_t> read;
            const std::vector<std::string> shared = together(*own, tile, chunk, geometries_of(jobs), read);
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                SCOPED_TRACE(jobs[i].name + ", chunk " + std::to_string(chunk));
                uint64_t read_alone = 0;
                EXPECT_TRUE(shared[i] == alone(*own, tile->jobs[i].plan, chunk, jobs[i], read_alone));
                EXPECT_EQ(read[i], read_alone);
                kept_somewhere += !shared[i].empty();
            }
        }
        EXPECT_GT(kept_somewhere, 2 * own->chunk_count());
    }
}

// A chunk whose intensity layer is damaged: the jobs that decode it (one keeping a
// point, one whose filter reads intensity) fail as they fail alone; a job that neither
// keeps a point nor reads intensity reads the chunk as a separate extraction does, even
// though another job's decoding of the same chunk failed.
TEST_F(ExtractEachTest, DamagedLayerFailsOnlyTheJobsThatDecodeIt) {
    const fs::path file = write_varied_tile(dir_ / "corrupt.laz", 6, 0, 2000);
    {
        const uint64_t sizes = first_chunk_layer_sizes(file, 30);
        std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
        const uint32_t one = 1;
        io.seekp(static_cast<std::streamoff>(sizes + 4 * 4));  // the intensity layer
        io.write(reinterpret_cast<const char*>(&one), 4);
    }
    auto reader = PointCloudReader::open(file);
    ASSERT_TRUE(reader);
    const std::vector<Job> all = jobs_for(reader->header().bounds);
    // East of all; inside all; east of all reading intensity.
    const std::vector<Job> jobs = {all[1], all[0], all[7]};
    auto own = PointCloudReader::open(file);
    auto tile = shared_tile(std::move(reader).value(), jobs);
    std::vector<uint64_t> read;
    const std::vector<std::string> shared = together(*own, tile, 0, geometries_of(jobs), read);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].name);
        uint64_t read_alone = 0;
        EXPECT_EQ(shared[i], alone(*own, tile->jobs[i].plan, 0, jobs[i], read_alone));
    }
    EXPECT_EQ(shared[0], "");
    EXPECT_EQ(read[0], 2000u);
    EXPECT_EQ(shared[1].rfind("failed: ", 0), 0u);
    EXPECT_EQ(shared[2].rfind("failed: ", 0), 0u);
}

// The deepest overlap of the spans of one pass's jobs, at any tile.
std::size_t deepest_overlap(const std::vector<JobSpan>& spans, const std::vector<std::size_t>& pass) {
    std::size_t deepest = 0;
    for (std::size_t job : pass) {
        const std::size_t at = spans[job].first;
        const auto over = std::count_if(pass.begin(), pass.end(), [&](std::size_t other) {
            return spans[other].first <= at && at <= spans[other].last;
        });
        deepest = std::max(deepest, static_cast<std::size_t>(over));
    }
    return deepest;
}

TEST(JobPasses, NoPassOverlapsDeeperThanItsBound) {
    struct Case {
        const char* name;
        std::size_t jobs;
        std::size_t bound;
        std::size_t passes;  // expected, or 0 when only the bound is checked
        std::function<JobSpan(std::size_t job, std::mt19937& random)> span;
    };
    const std::vector<Case> cases = {
        {"disjoint single tiles", 300, 4, 1, [](std::size_t job, std::mt19937&) { return JobSpan{job, job, job}; }},
        {"all on one tile", 130, 64, 3, [](std::size_t job, std::mt19937&) { return JobSpan{job, 0, 0}; }},
        {"all over every tile", 200, 64, 4, [](std::size_t job, std::mt19937&) { return JobSpan{job, 0, 9}; }},
        {"chained pairs", 100, 1, 2, [](std::size_t job, std::mt19937&) { return JobSpan{job, job, job + 1}; }},
        {"random short spans", 2000, 64, 0,
         [](std::size_t job, std::mt19937& random) {
             const std::size_t first = random() % 64;
             return JobSpan{job, first, first + random() % 8};
         }},
        {"random long spans", 500, 7, 0,
         [](std::size_t job, std::mt19937& random) {
             const std::size_t first = random() % 30;
             return JobSpan{job, first, first + random() % 30};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::vector<JobSpan> spans;
        for (std::size_t job = 0; job < c.jobs; ++job) spans.push_back(c.span(job, random));
        const auto passes = plan_passes(spans, c.bound);
        if (c.passes != 0) EXPECT_EQ(passes.size(), c.passes);
        std::vector<int> placed(c.jobs, 0);
        for (const auto& pass : passes) {
            EXPECT_LE(deepest_overlap(spans, pass), c.bound);
            EXPECT_TRUE(std::is_sorted(pass.begin(), pass.end()));
            for (std::size_t job : pass) ++placed[job];
        }
        EXPECT_EQ(std::count(placed.begin(), placed.end(), 1), static_cast<long>(c.jobs));
    }
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// 200 jobs that all read all three tiles (so every output would be open at once in one
// pass): each output is what a separate extraction writes, and the open descriptors
// counted at every tile stay within the bound, which takes four passes here.
TEST_F(ExtractEachTest, OverlappingJobsStayWithinTheOpenOutputBound) {
    std::vector<std::pair<std::string, Rect>> rows;
    for (int t = 0; t < 3; ++t) {
        const fs::path tile = dir_ / ("tile-" + std::to_string(t) + (t == 1 ? ".las" : ".laz"));
        ASSERT_EQ(test::write_tile(tile, {test::grid_points(3000, 10.0 * t, 9)}), "");
        rows.push_back({tile.string(), Rect{10.0 * t, 0, 10.0 * t + 9, 10}});
    }
    const fs::path index = dir_ / "index.gpkg";
    ASSERT_EQ(test::write_tile_index(index, rows), "");
    std::vector<ExtractionJob> jobs;
    for (int j = 0; j < 200; ++j) {
        jobs.push_back({dir_ / ("out-" + std::to_string(j) + (j % 2 ? ".laz" : ".las")),
                        BoundingBox{0.02 * j, 40, -1, 11, {}, {}}, {}});
    }
    const std::size_t before = open_descriptors();
    std::size_t most = 0;
    std::size_t tiles_done = 0;
    ExtractionControl control;
    control.on_progress = [&](const ExtractionProgress& progress) {
        most = std::max(most, open_descriptors());
        tiles_done = progress.tiles_done;
    };
    auto results = extract_each(index, jobs, false, control);
    ASSERT_TRUE(results) << results.error().to_string();
    EXPECT_EQ(tiles_done, 12u) << "three tiles in each of four passes";
    EXPECT_GT(most, before + kMaxOpenOutputs / 2) << "the outputs of a pass are open together";
    EXPECT_LE(most, before + kMaxOpenOutputs + 16);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        SCOPED_TRACE(jobs[j].output_path.string());
        ASSERT_TRUE((*results)[j]);
        const fs::path separate = dir_ / ("separate" + jobs[j].output_path.extension().string());
        const ExtractionPipeline pipeline(index, separate, false);
        auto stats = pipeline.execute(std::get<BoundingBox>(jobs[j].geometry));
        ASSERT_TRUE(stats);
        EXPECT_EQ((*results)[j]->points_written, stats->points_written);
        EXPECT_EQ((*results)[j]->points_read, stats->points_read);
        EXPECT_TRUE(test::file_bytes(jobs[j].output_path) == test::file_bytes(separate));
    }
}

}  // namespace
}  // namespace vantrel::core
