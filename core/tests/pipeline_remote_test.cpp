// Remote tiles through the whole pipeline: while one tile is read, the next ones are
// opened on threads of their own, their octree walked for the geometry and their
// chunks' requests started, or planned from the layout the index stores. The output
// and statistics must equal those through the local file. (Faults, S3 and HTTP/2 are in tests/python/test_remote.py.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "las/reader.hpp"
#include "loopback_range_server.hpp"
#include "pipeline/executor.hpp"
#include "pipeline_tiles.hpp"
#include "tile_index_fixture.hpp"

namespace vantrel::test {
namespace {

TEST(PipelineRemote, TilesPlannedAheadGiveTheLocalOutput) {
    const std::filesystem::path file = std::filesystem::path(VANTREL_SHARED_DATA) / "laz" / "simple.copc.laz";
    if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "shared data absent: " << file;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto opened = las::Reader::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    const las::Bounds bounds = opened->header().bounds;
    // The lower left quarter: some of the octree's chunks are left out.
    const core::BoundingBox quarter{bounds.min.x, (bounds.min.x + bounds.max.x) / 2, bounds.min.y,
                                    (bounds.min.y + bounds.max.y) / 2, std::nullopt, std::nullopt};

    TempDir dir;
    const core::Rect everywhere{-1e9, -1e9, 1e9, 1e9};
    std::vector<std::unique_ptr<io::testing::LoopbackRangeServer>> servers;
    std::vector<std::pair<std::string, core::Rect>> remote_rows, local_rows;
    std::filesystem::path spelled = file.parent_path();
    for (int tile = 0; tile < 4; ++tile) {
        servers.push_back(std::make_unique<io::testing::LoopbackRangeServer>(bytes));
        remote_rows.push_back({servers.back()->url(), everywhere});
        local_rows.push_back({(spelled / file.filename()).string(), everywhere});
        spelled /= ".";  // the same file, listed again under another spelling
    }
    struct Run {
        core::ExtractionStats stats;
        std::string output;
    };
    auto extract = [&](const char* name, const std::vector<std::pair<std::string, core::Rect>>& rows,
                       const std::vector<std::shared_ptr<const io::StoredLayout>>& layouts = {}) {
        const std::filesystem::path index = dir.path() / (std::string(name) + ".gpkg");
        const std::filesystem::path output = dir.path() / (std::string(name) + ".laz");
        EXPECT_EQ(write_tile_index(index, rows, layouts), "");
        auto stats = core::ExtractionPipeline(index, output, false).execute(quarter);
        EXPECT_TRUE(stats) << stats.error().to_string();
        return stats ? Run{*stats, file_bytes(output)} : Run{};
    };
    const Run local = extract("local", local_rows);
    ASSERT_GT(local.stats.points_written, 0u);
    // Without stored layouts; with them, each tile planned from its stored bytes and
    // checked by its first response; and with two of them stale (another ETag than the
    // server's), those two read afresh.
    auto layout = [&](const char* etag) {
        auto stored = std::make_shared<io::StoredLayout>();
        *stored = {bytes.size(), etag, "", {}};
        stored->ranges.push_back({0, {bytes.begin(), bytes.begin() + 2000}});
        stored->ranges.push_back({bytes.size() - 12000, {bytes.end() - 12000, bytes.end()}});
        return std::shared_ptr<const io::StoredLayout>(std::move(stored));
    };
    const std::vector<std::shared_ptr<const io::StoredLayout>> confirmed(4, layout("\"1\""));
    const std::vector<std::shared_ptr<const io::StoredLayout>> two_stale = {layout("\"1\""), layout("\"0\""),
                                                                            layout("\"1\""), layout("\"0\"")};
    for (const auto& [name, layouts] :
         {std::pair{"remote", std::vector<std::shared_ptr<const io::StoredLayout>>{}},
          std::pair{"stored", confirmed}, std::pair{"stale", two_stale}}) {
        SCOPED_TRACE(name);
        std::vector<int> requests;
        for (const auto& server : servers) requests.push_back(server->requests());
        const Run remote = extract(name, remote_rows, layouts);
        for (std::size_t tile = 0; tile < servers.size(); ++tile) requests[tile] = servers[tile]->requests() - requests[tile];
        // A stale tile's first requests are judged and then made again, after its head and tail.
        if (std::string(name) == "stale") {
            EXPECT_GT(requests[1], requests[0] + 1);
            EXPECT_GT(requests[3], requests[2] + 1);
        } else {
            EXPECT_EQ(requests, std::vector<int>(servers.size(), requests[0]));
        }
        EXPECT_EQ(remote.stats.tiles_processed, 4u);
        EXPECT_TRUE(remote.stats.skipped.empty());
        EXPECT_EQ(remote.stats.points_read, local.stats.points_read);
        EXPECT_EQ(remote.stats.points_written, local.stats.points_written);
        EXPECT_EQ(remote.output, local.output);
    }
}

}  // namespace
}  // namespace vantrel::test
