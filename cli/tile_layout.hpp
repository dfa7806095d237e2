#pragma once
// What `vantrel index` keeps of a remote tile so that an extraction can ask for its
// chunks in its first round trip: the bytes its reader reads before it can plan,
// recorded while the header is read, and then COPC hierarchy pages level by level from
// the root while they fit under a cap.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "las/byte_source.hpp"
#include "las/reader.hpp"
#include "vantrel_io/remote_source.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::cli {

// The most bytes kept per tile, so that an index of a national survey stays bounded:
// as much as the tail an extraction fetches at open without a stored layout
// (RemoteSettings::kHierarchyTailBytes), so a tile's stored bytes never exceed what its
// first round trip would transfer. Half of it would not do: a tile of 33 million points
// in nodes of 60,000 has a root page of 17 KiB and one page of 57 KiB below it, which
// every query reaches.
inline constexpr uint64_t kStoredLayoutCap = 128 << 10;

// A remote source that remembers the bytes read through it, and once limited refuses
// reads that would take the bytes remembered past the limit.
class LayoutRecorder final : public las::ByteSource {
public:
    explicit LayoutRecorder(std::unique_ptr<const io::RemoteSource> source) : source_(std::move(source)) {}

    uint64_t size() const noexcept override { return source_->size(); }
    las::Result<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const override;
    // Passes on the ranges that fit under the limit, in order.
    void will_read(std::span<const las::ByteRange> ranges) const override;

    const io::RemoteSource& source() const noexcept { return *source_; }
    // The bytes remembered: reads that overlap or touch are one range.
    uint64_t recorded_bytes() const;
    void limit_to(uint64_t bytes) const;
    std::vector<io::StoredRange> recorded_ranges() const;

private:
    // With mutex_ held: the bytes remembered once [offset, offset + length) is.
    uint64_t bytes_with(uint64_t offset, uint64_t length) const;

    std::unique_ptr<const io::RemoteSource> source_;
    mutable std::mutex mutex_;
    mutable std::map<uint64_t, std::vector<uint8_t>> reads_;  // by offset; a later read of one offset wins
    mutable std::optional<uint64_t> limit_;
};

// The layout to store for a tile whose `reader` was opened over `recorder`, or none:
// for a server that sent neither ETag nor Last-Modified (the bytes could never be
// validated), or when what the reader read to open the tile is over `cap` (a partial
// header would cost more round trips than reading the tile without any).
std::shared_ptr<const io::StoredLayout> take_layout(const las::Reader& reader, const LayoutRecorder& recorder,
                                                    uint64_t cap = kStoredLayoutCap);

}  // namespace vantrel::cli
