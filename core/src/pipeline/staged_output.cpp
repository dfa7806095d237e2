#include "pipeline/staged_output.hpp"

#include <utility>

#include "pipeline/output_header.hpp"

namespace vantrel::core {

StagedOutput::StagedOutput(std::filesystem::path output_path, std::size_t tile_count)
    : output_path_(std::move(output_path)), completed_(tile_count) {}

void StagedOutput::begin(const las::Header& first_tile_header) {
    Result<las::Header> header = derive_output_header(first_tile_header);
    if (!header) {
        usable_ = false;
        return;
    }
    Result<PointCloudWriter> staged = PointCloudWriter::stage(output_path_, std::move(header).value());
    if (!staged) {
        usable_ = false;
        return;
    }
    writer_.emplace(std::move(staged).value());
}

void StagedOutput::complete(std::size_t tile, const std::vector<std::optional<TileYield>>& yields) {
    completed_[tile].store(true);
    // Whoever holds the flag drains. A thread that fails to take it may be the holder
    // itself, re-entered through work stolen while the writer waits for its chunks,
    // so it must not wait; the holder looks again after letting go, so a tile that
    // completed meanwhile is never left behind.
    for (;;) {
        bool idle = false;
        if (!feeding_.compare_exchange_strong(idle, true)) return;
        feed_ready(yields);
        const std::size_t next = next_;
        feeding_.store(false);
        if (next == completed_.size() || !completed_[next].load()) return;
    }
}

void StagedOutput::feed_ready(const std::vector<std::optional<TileYield>>& yields) {
    while (next_ < completed_.size() && completed_[next_].load()) {
        // Without a writer by now, the first tile never opened: nothing to stage with.
        if (!writer_) usable_ = false;
        if (usable_ && yields[next_]) feed(*yields[next_]);
        ++next_;
    }
}

void StagedOutput::feed(const TileYield& yield) {
    for (const las::PointRecords& batch : yield.kept) {
        if (!writer_->write_points(batch)) {
            // The plain writer meets the same failure and reports it.
            usable_ = false;
            writer_.reset();
            return;
        }
    }
}

bool StagedOutput::commit(const las::Header& header) {
    std::optional<PointCloudWriter> writer = std::exchange(writer_, std::nullopt);
    if (!writer || !usable_ || next_ != completed_.size()) return false;
    if (!writer->writes_as(header)) return false;
    return writer->commit(output_path_).has_value();
}

}  // namespace vantrel::core
