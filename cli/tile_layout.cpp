#include "tile_layout.hpp"

#include <algorithm>

namespace vantrel::cli {
namespace {

// The union of [offset, end) intervals, by start, merged where they overlap or touch.
using Intervals = std::map<uint64_t, uint64_t>;

void add_interval(Intervals& intervals, uint64_t offset, uint64_t end) {
    auto at = intervals.upper_bound(offset);
    if (at != intervals.begin() && std::prev(at)->second >= offset) --at;
    while (at != intervals.end() && at->first <= end) {
        offset = std::min(offset, at->first);
        end = std::max(end, at->second);
        at = intervals.erase(at);
    }
    intervals.emplace(offset, end);
}

uint64_t total_of(const Intervals& intervals) {
    uint64_t total = 0;
    for (const auto& [offset, end] : intervals) total += end - offset;
    return total;
}

Intervals intervals_of(const std::map<uint64_t, std::vector<uint8_t>>& reads) {
    Intervals intervals;
    for (const auto& [offset, bytes] : reads) add_interval(intervals, offset, offset + bytes.size());
    return intervals;
}

}  // namespace

las::Result<void> LayoutRecorder::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
    {
        std::lock_guard lock(mutex_);
        if (limit_ && bytes_with(offset, out.size()) > *limit_) {
            return las::fail(las::Error{las::ErrorKind::Remote, "past the bytes a stored layout may hold"});
        }
    }
    las::Result<void> read = source_->read_exact_at(offset, out);
    if (!read || out.empty()) return read;
    std::lock_guard lock(mutex_);
    std::vector<uint8_t>& kept = reads_[offset];
    if (kept.size() < out.size()) kept.assign(out.begin(), out.end());
    return read;
}

void LayoutRecorder::will_read(std::span<const las::ByteRange> ranges) const {
    std::size_t fitting = ranges.size();
    {
        std::lock_guard lock(mutex_);
        if (limit_) {
            Intervals intervals = intervals_of(reads_);
            for (fitting = 0; fitting < ranges.size(); ++fitting) {
                add_interval(intervals, ranges[fitting].offset, ranges[fitting].offset + ranges[fitting].length);
                if (total_of(intervals) > *limit_) break;
            }
        }
    }
    source_->will_read(ranges.first(fitting));
}

uint64_t LayoutRecorder::bytes_with(uint64_t offset, uint64_t length) const {
    Intervals intervals = intervals_of(reads_);
    add_interval(intervals, offset, offset + length);
    return total_of(intervals);
}

uint64_t LayoutRecorder::recorded_bytes() const {
    std::lock_guard lock(mutex_);
    return total_of(intervals_of(reads_));
}

void LayoutRecorder::limit_to(uint64_t bytes) const {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
}

std::vector<io::StoredRange> LayoutRecorder::recorded_ranges() const {
    std::lock_guard lock(mutex_);
    std::vector<io::StoredRange> ranges;
    for (const auto& [offset, end] : intervals_of(reads_)) {
        io::StoredRange range{offset, std::vector<uint8_t>(end - offset)};
        // Every byte of the interval was read by some read that lies within it.
        for (auto read = reads_.lower_bound(offset); read != reads_.end() && read->first < end; ++read) {
            std::copy(read->second.begin(), read->second.end(),
                      range.bytes.begin() + static_cast<std::ptrdiff_t>(read->first - offset));
        }
        ranges.push_back(std::move(range));
    }
    return ranges;
}

std::shared_ptr<const io::StoredLayout> take_layout(const las::Reader& reader, const LayoutRecorder& recorder,
                                                    uint64_t cap) {
    io::ObjectValidators validators = recorder.source().validators();
    if (validators.etag.empty() && validators.last_modified.empty()) return nullptr;
    if (recorder.recorded_bytes() > cap) return nullptr;
    // The hierarchy's pages in the order a query's walk reads them, root page first,
    // until the next would not fit; the result of the walk itself is not needed.
    recorder.limit_to(cap);
    (void)reader.chunk_cubes([](const las::copc::Cube&) { return true; });
    auto layout = std::make_shared<io::StoredLayout>();
    layout->size = validators.size;
    layout->etag = std::move(validators.etag);
    layout->last_modified = std::move(validators.last_modified);
    layout->ranges = recorder.recorded_ranges();
    return layout;
}

}  // namespace vantrel::cli
