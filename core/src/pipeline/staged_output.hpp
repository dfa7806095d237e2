#pragma once
// A LAZ output compressed while its tiles are still being read. The kept batches go
// to a writer whose file is memory, in tile-list order, as soon as every tile before
// them is done; after reading, the file lands at the output path in one write. The
// batches themselves stay with their tiles, so whenever the staged file cannot stand
// for the plain one, the plain writer still has everything it needs.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "las/header.hpp"
#include "pipeline/tile_yield.hpp"
#include "pointcloud/writer.hpp"

namespace vantrel::core {

class StagedOutput {
public:
    StagedOutput(std::filesystem::path output_path, std::size_t tile_count);
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // From the worker of the first listed tile, as soon as that tile is open and before
    // it completes: stages the output with the header derived from it. A header that
    // cannot be derived or staged leaves the staging unusable.
    void begin(const las::Header& first_tile_header);

    // From the worker that has just stored tile `tile`'s outcome in `yields` (nothing for
    // a skipped tile). Feeds every tile now contiguous with the ones fed before. Never
    // waits: a thread that finds another feeding leaves its tile to that one.
    void complete(std::size_t tile, const std::vector<std::optional<TileYield>>& yields);

    // After every tile completed, with the header the plain writer would get: writes the
    // staged file to the output path, if every kept batch went in, the header writes the
    // same file as the one staged with, and closing and storing succeed. False leaves
    // the output to the plain writer; a failed store may have created or truncated it.
    // The staged file is released either way.
    bool commit(const las::Header& header);

private:
    // Runs with the feeding flag held: only one thread at a time gets here.
    void feed_ready(const std::vector<std::optional<TileYield>>& yields);
    void feed(const TileYield& yield);

    std::filesystem::path output_path_;
    std::vector<std::atomic<bool>> completed_;
    std::atomic<bool> feeding_{false};
    // Touched by begin() before the first tile completes, then only by the feeder.
    std::optional<PointCloudWriter> writer_;
    bool usable_ = true;
    std::size_t next_ = 0;  // the first tile not fed yet
};

}  // namespace vantrel::core
