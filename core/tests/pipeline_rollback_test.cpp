// A tile that fails part-way, after some of its kept records already reached the
// output: the output is cut back to where it stood before the tile, so the file holds
// exactly the bytes of a run that never listed the tile, for LAS and LAZ output and
// wherever the tile stands in the list. A pipe, which cannot be cut back, still never
// receives the failing tile's records. A disk that fills stops the run at once and
// leaves the previous output as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "geometry/box.hpp"
#include "gpkg_fixture.hpp"
#include "tile_index_fixture.hpp"
#include "pipeline/executor.hpp"
#include "pipeline_tiles.hpp"

namespace vantrel::test {
namespace {

using core::BoundingBox;
using core::ExtractionPipeline;
using log::Level;

constexpr size_t kChunk = 50000;       // points per chunk of a plain LAS tile
constexpr size_t kRecordLength = 28;   // point format 1
constexpr size_t kFailingPoints = 5 * kChunk;

const BoundingBox kEverything{0, 60, 0, 10, std::nullopt, std::nullopt};

class RollbackTest : public ::testing::Test {
protected:
    std::filesystem::path path(const std::string& name) const { return dir.path() / name; }

    void SetUp() override {
        // 70 001 points: one full output chunk and a partial one of 20 001 points, which
        // the failing tile's records then fill and cross.
        ASSERT_EQ(write_tile(path("before.laz"), {grid_points(70001, 0, 9)}), "");
        TileSpec after{grid_points(60000, 0, 9)};
        after.transforms = {{0.001, 2.0}, {0.001, 0.0}, {0.01, 1.0}};  // re-encoded on output
        ASSERT_EQ(write_tile(path("after.las"), after), "");
    }

    // A plain tile of five chunks whose point data end 100 points into chunk `chunk`:
    // every chunk before it is read and kept, then the tile fails.
    std::string failing_tile(size_t chunk) {
        const std::string name = "fails_at_" + std::to_string(chunk) + ".las";
        EXPECT_EQ(write_tile(path(name), {grid_points(kFailingPoints, 0, 9)}), "");
        const size_t missing = kFailingPoints - (chunk * kChunk + 100);
        std::filesystem::resize_file(path(name), std::filesystem::file_size(path(name)) - missing * kRecordLength);
        return name;
    }

    // Each tile once, unless listed again (then spelled apart, as an index lists a location once).
    void index(const std::string& name, const std::vector<std::string>& tiles) {
        std::vector<std::pair<std::string, Rect>> rows;
        for (const std::string& tile : tiles) {
            std::string location = path(tile).string();
            while (std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == location; })) {
                const std::filesystem::path spelled(location);
                location = (spelled.parent_path() / "." / spelled.filename()).string();
            }
            rows.push_back({location, {0, 0, 60, 10}});
        }
        ASSERT_EQ(write_tile_index(path(name), rows), "");
    }

    core::Result<core::ExtractionStats> run(const std::string& index_name, const std::filesystem::path& output,
                                            bool verbose = false) {
        return ExtractionPipeline(path(index_name), output, verbose).execute(kEverything);
    }

    TempDir dir;
    LogCapture logs{Level::Info};
};

struct Placement {
    const char* name;
    std::vector<std::string> before;  // tiles listed ahead of the failing one
    std::vector<std::string> after;
};

const Placement kPlacements[] = {
    {"between", {"before.laz"}, {"after.las"}},
    {"first", {}, {"before.laz", "after.las"}},
    {"last", {"before.laz", "after.las"}, {}},
};

// Every placement, failing at the second, a middle and the last chunk, to LAS and LAZ:
// the bytes and the statistics of the run without the tile, and its warning.
TEST_F(RollbackTest, FailingTileLeavesTheBytesOfARunWithoutIt) {
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{4}}) {
        const std::string failing = failing_tile(chunk);
        for (const Placement& placement : kPlacements) {
            std::vector<std::string> without = placement.before;
            without.insert(without.end(), placement.after.begin(), placement.after.end());
            std::vector<std::string> with = placement.before;
            with.push_back(failing);
            with.insert(with.end(), placement.after.begin(), placement.after.end());
            index("with.gpkg", with);
            index("without.gpkg", without);
            for (const char* extension : {".las", ".laz"}) {
                SCOPED_TRACE(failing + ", " + placement.name + ", " + extension);
                const auto expected_path = path(std::string("without") + extension);
                logs.clear();
                auto expected = run("without.gpkg", expected_path);
                ASSERT_TRUE(expected) << expected.error().to_string();
                const std::vector<LogLine> expected_warnings = logs.lines_at(Level::Warn);
                logs.clear();
                const auto output = path(std::string("with") + extension);
                auto result = run("with.gpkg", output);
                ASSERT_TRUE(result) << result.error().to_string();
                EXPECT_TRUE(file_bytes(output) == file_bytes(expected_path)) << "the files differ";
                EXPECT_EQ(result->points_written, expected->points_written);
                EXPECT_EQ(result->points_read, expected->points_read);
                // The warnings of the run without the tile (a finer tile's rounding), and the
                // failing tile's own in its place.
                std::vector<LogLine> warnings = logs.lines_at(Level::Warn);
                const std::string failure = "Failed to read points from \"" + path(failing).string();
                const auto own = std::find_if(warnings.begin(), warnings.end(), [&](const LogLine& line) {
                    return line.message.rfind(failure, 0) == 0;
                });
                ASSERT_NE(own, warnings.end());
                warnings.erase(own);
                EXPECT_EQ(warnings, expected_warnings);
            }
        }
    }
}

// A tile that keeps points and then fails, alone: nothing is left to write, so the run
// writes nothing and the output path keeps what it held, with no file left beside it.
TEST_F(RollbackTest, OnlyTileFailingLeavesNothing) {
    index("alone.gpkg", {failing_tile(2)});
    for (const char* name : {"out.las", "out.laz"}) {
        std::ofstream(path(name)) << "previous";
        const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        logs.clear();
        auto result = run("alone.gpkg", path(name));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->points_written, 0u);
        EXPECT_EQ(file_bytes(path(name)), "previous");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), entries);
        ASSERT_EQ(logs.lines_at(Level::Warn).size(), 2u);
        EXPECT_EQ(logs.lines_at(Level::Warn)[1].message, "No points to write!");
    }
}

// Reads a FIFO to its end on a thread of its own.
class FifoReader {
public:
    explicit FifoReader(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this] {
            const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            char buffer[1 << 16];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes_.append(buffer, static_cast<size_t>(n));
            ::close(fd);
        });
    }
    // Waits for the writer to close; a writer that never came is stood in for.
    std::string finish() {
        const int unblock = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0) ::close(unblock);
        thread_.join();
        return bytes_;
    }

private:
    std::filesystem::path fifo_;
    std::string bytes_;
    std::thread thread_;
};

uint32_t point_data_offset(const std::string& file) {
    uint32_t offset = 0;
    std::memcpy(&offset, file.data() + 96, sizeof offset);
    return offset;
}

// A pipe cannot be cut back, so a tile's records are held until it is read to its end:
// the failing tile never reaches it. Closing then fails, since the header cannot be
// rewritten, but every point byte sent is that of the run without the tile.
TEST_F(RollbackTest, PipeNeverReceivesTheFailingTile) {
    index("with.gpkg", {"before.laz", failing_tile(2), "after.las"});
    index("without.gpkg", {"before.laz", "after.las"});
    for (const char* extension : {".las", ".laz"}) {
        SCOPED_TRACE(extension);
        const auto expected_path = path(std::string("without") + extension);
        ASSERT_TRUE(run("without.gpkg", expected_path));
        const std::string expected = file_bytes(expected_path);
        const auto fifo = path(std::string("pipe") + extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        FifoReader reader(fifo);
        auto result = run("with.gpkg", fifo);
        const std::string sent = reader.finish();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Output file error: Illegal seek (os error 29)");
        // A LAZ file's first 8 point bytes hold the chunk table's offset, known only at close.
        const size_t from = point_data_offset(expected) + (std::string(extension) == ".laz" ? 8 : 0);
        ASSERT_EQ(sent.size(), expected.size());
        EXPECT_TRUE(sent.compare(from, std::string::npos, expected, from, std::string::npos) == 0)
            << "the point bytes differ";
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

// A tmpfs of its own, mounted for the test and unmounted after it.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
        std::filesystem::create_directory(at_);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string reason_;
};

// A disk that fills while the first of many tiles streams: the run fails with the
// system's text, stops before the later tiles are opened, removes its new file and
// leaves the previous output exactly as it was.
TEST_F(RollbackTest, FullDiskStopsTheRunAndKeepsThePreviousOutput) {
    SmallDisk disk(path("disk"), "64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    ASSERT_EQ(write_tile(path("big.las"), {grid_points(kFailingPoints, 0, 9)}), "");
    const std::vector<std::string> tiles(12, "big.las");
    index("many.gpkg", tiles);
    for (const char* name : {"out.las", "out.laz"}) {
        SCOPED_TRACE(name);
        const auto output = path("disk") / name;
        const std::string previous(20000, 'p');
        std::ofstream(output) << previous;
        logs.clear();
        auto result = run("many.gpkg", output, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Output file error: No space left on device (os error 28)");
        EXPECT_EQ(file_bytes(output), previous);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("disk")), {}), 1);
        const std::vector<LogLine> lines = logs.lines();
        const auto opened = std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
            return line.message.rfind("Processing tile", 0) == 0;
        });
        // The disk fills within the first tile; chunks already handed out may reach
        // into the next ones, never far.
        EXPECT_LE(opened, 3) << "tiles opened after the disk filled";
        std::filesystem::remove(output);
    }
}

}  // namespace
}  // namespace vantrel::test
