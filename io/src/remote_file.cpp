/*
 * Implements RemoteSource over ranged HTTP GETs. Opening fetches each object's head and a suffix
 * tail in one batch, takes the size and validators from the first response, and keeps both parts
 * as blocks. open_as_stored instead seeds the blocks and validators from a stored layout, and the
 * first judged response then confirms or rejects that layout. A read looks for a covering block
 * under mutex_; otherwise schedule() adds blocks, and fetch_blocks() fills them outside the lock
 * and wakes waiters through block_done_. will_read merges announced ranges into groups that are
 * fetched ahead on async threads and dropped once read. Every response passes through judge(), and
 * the first failure breaks the file for all later reads.
 */
#include "remote_file.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantrel::io {
namespace {

// The header with its VLRs, and the tail (a LAZ chunk table, EVLRs, COPC's hierarchy),
// in the first round trip (the tail's length is RemoteSettings::tail_bytes); a read no
// block covers fetches at least kLeastRead bytes, so that walking small records (VLR
// headers, hierarchy pages) costs one request, not many. The head holds a header and
// VLRs of usual size (16 KiB).
constexpr uint64_t kHeadBytes = 16 << 10;
constexpr uint64_t kLeastRead = 64 << 10;
// Announced ranges closer than this are fetched in one request; a request holds at most
// kMostPerRequest bytes unless one range is longer; a read-ahead holds at most
// kMostAhead bytes (or one request) at a time.
constexpr uint64_t kMergeGap = 64 << 10;
constexpr uint64_t kMostPerRequest = 8 << 20;
constexpr uint64_t kMostAhead = 32 << 20;

// These codes cover connection, timeout, transfer and HTTP/2 stream failures, and judge marks them
// retryable; every other curl code fails at the first try.
bool transient_curl_code(int code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// Server errors, 408 and 429 are retried; any other status of 300 or above fails at the first try.
bool transient_status(long status) { return status >= 500 || status == 408 || status == 429; }

// Reports cancellation as an I/O error with ECANCELED; fetch_many also uses it as the placeholder
// in every result slot.
las::Error cancelled_error() { return las::Error::io(ECANCELED); }

// Callers name the location beside the message (its display form, never the URL).
las::Error remote_error(std::string what) { return {las::ErrorKind::Remote, std::move(what)}; }

}  // namespace

las::Result<RemoteSettings> settings_from_environment() {
    RemoteSettings settings;
    const char* value = std::getenv("VANTREL_HTTP_TIMEOUT");
    // Unset or empty keeps the default settings.
    if (value == nullptr || *value == '\0') return settings;
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    // strtod must consume the whole string and give a finite value in (0, 86400]: "2.5" is
    // accepted, while "2s", "inf" and "0" are refused.
    if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
        return las::fail(las::Error{las::ErrorKind::Remote,
                                    std::string("VANTREL_HTTP_TIMEOUT must be a positive number of seconds, got \"") +
                                        value + "\""});
    }
    // Converts seconds to milliseconds, rounded and at least 1: 0.0004 s rounds to 0 and becomes 1
    // ms.
    settings.timeout_ms = std::max(1L, std::lround(seconds * 1000));
    return settings;
}


las::Result<std::unique_ptr<RemoteFile>> RemoteFile::open(RemoteTarget target, HttpClient& client,
                                                          RemoteSettings settings, const std::atomic<bool>* cancel) {
    std::vector<RemoteTarget> one;
    one.push_back(std::move(target));
    // open_many returns one result per target, so front() exists.
    return std::move(open_many(std::move(one), client, settings, cancel).front());
}

std::vector<las::Result<std::unique_ptr<RemoteFile>>> RemoteFile::open_many(std::vector<RemoteTarget> targets,
                                                                             HttpClient& client,
                                                                             RemoteSettings settings,
                                                                             const std::atomic<bool>* cancel) {
    std::vector<std::unique_ptr<RemoteFile>> files;
    std::vector<Asked> asked;
    for (RemoteTarget& target : targets) {
        // Each file lives on the heap, so the target pointer given to its requests stays valid
        // while the vector grows.
        files.push_back(std::make_unique<RemoteFile>(std::move(target), client, settings, cancel));
        const RemoteTarget* at = &files.back()->target_;
        // Each file adds two requests, at even and odd indices: its first 16 KiB, then a suffix
        // request for the last tail_bytes. Both are sizing requests, so either may run past the
        // still unknown end.
        asked.push_back({files.back().get(), {at, 0, kHeadBytes, false, settings.timeout_ms}});
        asked.push_back({files.back().get(), {at, 0, settings.tail_bytes, true, settings.timeout_ms}});
    }
    std::vector<Fetched> fetched = fetch_many(asked, true, client, settings, cancel);
    std::vector<las::Result<std::unique_ptr<RemoteFile>>> opened;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Fetched& head = fetched[2 * i];
        Fetched& tail = fetched[2 * i + 1];
        if (!head || !tail) {
            // A failed head is reported in preference to a failed tail, and the unopened file is
            // destroyed with `files`.
            opened.push_back(las::fail(std::move(!head ? head : tail).error()));
            continue;
        }
        RemoteFile& file = *files[i];
        // fetch_many() has taken the size from the first response and checked the second against it.
        const uint64_t size = file.size_ = file.first_total_;
        const uint64_t tail_length = tail->size();
        const uint64_t head_length = head->size();
        // The head is a kept, ready block. It is shorter than 16 KiB when the object is, because a
        // sizing request is cut at the object's end.
        file.blocks_.push_back({0, head_length, true, std::move(*head), 0, true});
        if (tail_length > head_length) {  // all of an object no longer than the tail
            // With the defaults, a 10 KiB object gives a head and tail of 10 KiB each, so only the
            // head is kept; a 1 MiB object keeps [0, 16 KiB) and its last 128 KiB.
            file.blocks_.push_back({size - tail_length, tail_length, true, std::move(*tail), 0, true});
        }
        opened.push_back(std::move(files[i]));
    }
    return opened;
}

std::unique_ptr<RemoteFile> RemoteFile::open_as_stored(RemoteTarget target, HttpClient& client,
                                                       RemoteSettings settings, const std::atomic<bool>* cancel,
                                                       const StoredLayout& layout) {
    // No request is made. validated_ is set, so judge compares every response with the stored
    // validators, and Unchecked lets the first such response decide between Confirmed and Stale.
    auto file = std::make_unique<RemoteFile>(std::move(target), client, settings, cancel);
    file->size_ = layout.size;
    file->validated_ = true;
    file->etag_ = layout.etag;
    file->last_modified_ = layout.last_modified;
    file->first_total_ = layout.size;
    file->layout_check_ = LayoutCheck::Unchecked;
    for (const StoredRange& range : layout.ranges) {
        // Stored ranges become kept, ready blocks, so a read inside one needs no request.
        file->blocks_.push_back({range.offset, range.bytes.size(), true, range.bytes, 0, true});
    }
    return file;
}

ObjectValidators RemoteFile::validators() const {
    // Read under validator_mutex_, because judge may set these fields from read-ahead threads.
    std::lock_guard lock(validator_mutex_);
    return {first_total_, etag_, last_modified_};
}

las::Result<RemoteSource::LayoutCheck> RemoteFile::check_stored_layout() const {
    auto judged = [this] {
        std::lock_guard lock(validator_mutex_);
        return layout_check_;
    };
    std::unique_lock lock(mutex_);
    // Waits until a response has judged the layout, the file has broken, or no fetch is in flight;
    // if no fetch has been made, the answer stays Unchecked.
    block_done_.wait(lock, [&] {
        return judged() != LayoutCheck::Unchecked || broken_ || fetches_under_way_ == 0;
    });
    const LayoutCheck check = judged();
    // A failure before any judgement is returned as the error; a Stale judgement is returned as a
    // value even when the file is broken.
    if (check == LayoutCheck::Unchecked && broken_) return las::fail(*broken_);
    return check;
}

bool RemoteFile::sleep_unless_cancelled(long milliseconds, const std::atomic<bool>* cancel) {
    constexpr long kStep = 50;
    // Sleeps in steps of at most 50 ms and checks the flag before each, so cancellation is noticed
    // between steps: 120 ms sleeps 50, 50 and 20 ms.
    for (long slept = 0; slept < milliseconds; slept += kStep) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kStep, milliseconds - slept)));
    }
    return !(cancel && cancel->load(std::memory_order_relaxed));
}

std::vector<RemoteFile::Fetched> RemoteFile::fetch(const std::vector<RangeRequest>& requests, bool sizing) const {
    std::vector<Asked> asked;
    // Pairs each request with this file, so that fetch_many judges it against this file's
    // validators.
    for (const RangeRequest& request : requests) asked.push_back({this, request});
    return fetch_many(asked, sizing, client_, settings_, cancel_);
}

std::vector<RemoteFile::Fetched> RemoteFile::fetch_many(const std::vector<Asked>& asked, bool sizing,
                                                        HttpClient& client, const RemoteSettings& settings,
                                                        const std::atomic<bool>* cancel) {
    // These placeholders are replaced by the judgement of each request on its first attempt.
    std::vector<Fetched> results(asked.size(), las::fail(cancelled_error()));
    std::vector<std::size_t> todo(asked.size());
    for (std::size_t i = 0; i < todo.size(); ++i) todo[i] = i;
    long backoff = settings.first_backoff_ms;
    for (int attempt = 1; !todo.empty(); ++attempt) {
        std::vector<RangeRequest> batch;
        for (std::size_t i : todo) batch.push_back(asked[i].request);
        // Each attempt sends only the requests still to do, as one batch; responses[k] answers
        // batch[k].
        std::vector<RangeResponse> responses = client.fetch(batch, cancel);
        std::vector<std::size_t> again;
        for (std::size_t k = 0; k < todo.size(); ++k) {
            bool retry = false;
            results[todo[k]] = asked[todo[k]].file->judge(batch[k], responses[k], sizing, retry);
            // A retryable failure is retried only while attempt < tries. With 3 tries and a first
            // backoff of 500 ms, the waits are 500 ms and then 1000 ms, and the third failure
            // stands.
            if (retry && attempt < settings.tries) again.push_back(todo[k]);
        }
        todo = std::move(again);
        if (!todo.empty() && !sleep_unless_cancelled(backoff, cancel)) {
            // A cancel during the backoff replaces the remaining requests' last errors with
            // cancellation.
            for (std::size_t i : todo) results[i] = las::fail(cancelled_error());
            break;
        }
        backoff *= 2;
    }
    return results;
}

RemoteFile::Fetched RemoteFile::judge(const RangeRequest& request, RangeResponse& response, bool sizing,
                                      bool& retry) const {
    if (response.cancelled) return las::fail(cancelled_error());
    if (response.range_ignored) {
        // Reading the whole object to use a few ranges of it is what a remote tile must
        // never cost: the server is refused rather than streamed.
        return las::fail(remote_error("the server ignores Range requests (it sent the whole object), "
                                      "which vantrel does not read"));
    }
    if (response.overlong) return las::fail(remote_error("the server sent more bytes than the range asked for"));
    if (response.curl_code != CURLE_OK || response.status != 206) {
        // With CURLE_WRITE_ERROR a status was still received, so a status of 300 or above is
        // reported in place of the curl message.
        const bool http_failure = response.curl_code == CURLE_OK || response.curl_code == CURLE_WRITE_ERROR;
        if (http_failure && response.status >= 300) {
            retry = transient_status(response.status);
            std::string what = "HTTP status " + std::to_string(response.status);
            // An earlier retryable result is replaced by the next attempt's, so only the last
            // try's message, which carries this suffix, reaches the caller.
            if (retry) what += " after " + std::to_string(settings_.tries) + " tries";
            return las::fail(remote_error(what));
        }
        if (response.curl_code != CURLE_OK) {
            retry = transient_curl_code(response.curl_code);
            std::string what = response.curl_message;
            if (retry) what += " (after " + std::to_string(settings_.tries) + " tries)";
            return las::fail(remote_error(what));
        }
        // The transfer succeeded but with a status below 300 other than 206, such as 200.
        return las::fail(remote_error("unexpected HTTP status " + std::to_string(response.status)));
    }
    // Content-Range must give the first byte, the last byte and the total, with last >= first.
    if (!response.range_first || !response.range_last || !response.total_size ||
        *response.range_last < *response.range_first)
        return las::fail(remote_error("a partial response without a valid Content-Range"));
    const uint64_t total = *response.total_size;
    const uint64_t first = *response.range_first;
    const uint64_t last = *response.range_last;
    {
        std::lock_guard lock(validator_mutex_);
        // The first successful response fixes the size and validators; only sizing requests (those
        // made at open) can come first.
        if (!validated_) {
            assert(sizing && "the size is known before any read");
            validated_ = true;
            etag_ = response.etag;
            last_modified_ = response.last_modified;
            first_total_ = total;
        } else if (total != first_total_ || response.etag != etag_ || response.last_modified != last_modified_) {
            if (layout_check_ == LayoutCheck::Unchecked) {
                // The object is no longer the one the layout was taken from: nothing
                // read through it may be used, and the caller reads the object afresh.
                layout_check_ = LayoutCheck::Stale;
                return las::fail(remote_error("the object differs from its layout stored in the index"));
            }
            std::string what = "the object changed while it was read (";
            // Only the first difference found is named, checked in the order size, ETag,
            // Last-Modified.
            if (total != first_total_) {
                what += "size " + std::to_string(first_total_) + ", then " + std::to_string(total);
            } else if (response.etag != etag_) {
                what += "ETag " + etag_ + ", then " + response.etag;
            } else {
                what += "Last-Modified " + last_modified_ + ", then " + response.last_modified;
            }
            return las::fail(remote_error(what + ")"));
        } else if (layout_check_ == LayoutCheck::Unchecked) {
            // Matching validators confirm a stored layout; files opened by request keep NotStored,
            // because they never reach Unchecked.
            layout_check_ = LayoutCheck::Confirmed;
        }
    }
    // The range the server had to send: the one asked for, cut at the object's end.
    uint64_t want_first = request.first;
    // The last byte is inclusive: a request at 100 for 50 bytes wants bytes 100 to 149.
    uint64_t want_last = request.first + request.length - 1;
    if (request.suffix) {
        // A suffix request wants the last min(length, total) bytes: 128 KiB of a 40 KiB object is
        // bytes 0 to 40959.
        want_first = total - std::min(request.length, total);
        want_last = total - 1;
    } else if (sizing) {
        // Only sizing requests are allowed to end past the object; later requests are already cut
        // to size_ by merge_ranges and schedule.
        want_last = std::min(want_last, total - 1);
    }
    if (first != want_first || last != want_last)
        return las::fail(remote_error("the server sent bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      " for bytes " + std::to_string(want_first) + "-" + std::to_string(want_last)));
    // The body must be exactly the range's length, so a short body fails here rather than being
    // stored in a block.
    if (response.body.size() != last - first + 1) {
        return las::fail(remote_error("the body is shorter than the range asked for (" +
                                      std::to_string(response.body.size()) + " of " +
                                      std::to_string(last - first + 1) + " bytes)"));
    }
    return std::move(response.body);
}

RemoteFile::Block* RemoteFile::covering(uint64_t offset, uint64_t length) const {
    for (Block& block : blocks_) {
        // Returns the first block in list order that wholly contains the range, ready or not. A
        // read that spans two blocks matches neither and gets a block of its own.
        if (offset >= block.offset && offset + length <= block.offset + block.length) return &block;
    }
    return nullptr;
}

const RemoteFile::Block* RemoteFile::holding(uint64_t offset, uint64_t length) const {
    for (const Block& block : blocks_) {
        // Only complete kept blocks count, so copied bytes come from blocks that stay and are
        // filled.
        if (block.holds_bytes() && offset >= block.offset && offset + length <= block.offset + block.length)
            return &block;
    }
    return nullptr;
}

void RemoteFile::find_held(Block& block) const {
    const uint64_t end = block.offset + block.length;
    for (const Block& held : blocks_) {
        if (!held.holds_bytes()) continue;
        const uint64_t held_end = held.offset + held.length;
        // The prefix comes from a held block that contains the block's start. For a block [10K,
        // 40K) and the head [0, 16K), the prefix is 6K.
        if (held.offset <= block.offset && block.offset < held_end) {
            block.held_prefix = std::max(block.held_prefix, std::min(held_end, end) - block.offset);
        }
        // The suffix comes from a held block that contains the block's end, counted back to the
        // later of the two starts.
        if (held.offset < end && end <= held_end) {
            block.held_suffix = std::max(block.held_suffix, end - std::max(held.offset, block.offset));
        }
    }
    // A block lying inside one held block gets a prefix equal to its length and a suffix cut to 0.
    // missing() is then 0, and the two never overlap.
    block.held_suffix = std::min(block.held_suffix, block.length - block.held_prefix);
}

void RemoteFile::will_read(std::span<const las::ByteRange> ranges) const {
    std::unique_lock lock(mutex_);
    // Merges with a 64 KiB gap and at most 8 MiB per request, clipped to size_; a later call
    // replaces the earlier announcement and its flags.
    announced_ = merge_ranges(ranges, size_, kMergeGap, kMostPerRequest);
    announced_fetched_.assign(announced_.size(), false);
    // Ranges the head or tail already hold (all of a small file) are never fetched again.
    for (std::size_t i = 0; i < announced_.size(); ++i) {
        // Any current block counts, kept or fetched ahead, ready or still in flight.
        announced_fetched_[i] = covering(announced_[i].offset, announced_[i].length) != nullptr;
    }
    // Started now rather than at the first read, so that its round trip overlaps whatever
    // the caller does until then. A read of these blocks meanwhile waits for them.
    read_ahead(lock, 0, announced_.size());
}

void RemoteFile::read_ahead(std::unique_lock<std::mutex>& lock, std::size_t from, std::size_t span) const {
    // A broken file starts no more fetches.
    if (broken_) return;
    std::size_t group = from;
    while (group < announced_.size() && group < from + span && announced_fetched_[group]) ++group;
    if (group == announced_.size() || group == from + span) return;
    // A 1-byte read at an unfetched group's start lands inside that group, so schedule takes its
    // window branch starting from that group.
    std::vector<Block*> scheduled = schedule(announced_[group].offset, 1);
    // Finished futures are dropped, so that only fetches still running are kept beside the new
    // one.
    std::erase_if(read_aheads_, [](const std::future<void>& done) {
        return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    try {
        // The pointers stay valid on the other thread: blocks_ is a list, and a block is removed
        // only after a reader has waited for it to be ready.
        read_aheads_.push_back(std::async(std::launch::async, [this, scheduled] { fetch_blocks(scheduled); }));
    } catch (const std::system_error&) {
        lock.unlock();  // no thread to spare: fetched now, in the caller's time
        fetch_blocks(scheduled);
        lock.lock();
    }
}

void RemoteFile::fetch_blocks(const std::vector<Block*>& scheduled) const {
    std::vector<RangeRequest> requests;
    for (const Block* block : scheduled) {
        // Blocks held entirely elsewhere make no request, so the results line up, in order, with
        // the blocks whose missing() is above 0.
        if (block->missing() > 0) {
            requests.push_back(
                {&target_, block->offset + block->held_prefix, block->missing(), false, settings_.timeout_ms});
        }
    }
    std::vector<Fetched> fetched = fetch(requests, false);
    std::lock_guard lock(mutex_);
    assert(fetches_under_way_ > 0 && "every fetch was scheduled");
    // Decremented under mutex_ before the notify, so check_stored_layout cannot see zero before
    // these results are stored.
    --fetches_under_way_;
    std::size_t next = 0;
    for (Block* block : scheduled) {
        if (block->missing() == 0) {
            fill(*block, {});
        } else if (Fetched& got = fetched[next++]; got) {
            fill(*block, std::move(*got));
        } else if (!broken_) {
            broken_ = std::move(got).error();
        }
        block->ready = true;
    }
    block_done_.notify_all();
}

void RemoteFile::fill(Block& block, std::vector<uint8_t> middle) const {
    // For example, block [10K, 40K) with a 6K held prefix gets its first 6K copied from the head
    // and the 24K that was fetched placed after them.
    if (block.held_prefix == 0 && block.held_suffix == 0) {
        block.bytes = std::move(middle);
        return;
    }
    block.bytes.resize(block.length);
    auto copy_held = [&](uint64_t offset, uint64_t length) {
        if (length == 0) return;
        const Block* held = holding(offset, length);
        assert(held && "kept blocks stay while the file is open");
        std::copy_n(held->bytes.begin() + static_cast<std::ptrdiff_t>(offset - held->offset), length,
                    block.bytes.begin() + static_cast<std::ptrdiff_t>(offset - block.offset));
    };
    copy_held(block.offset, block.held_prefix);
    std::copy(middle.begin(), middle.end(), block.bytes.begin() + static_cast<std::ptrdiff_t>(block.held_prefix));
    copy_held(block.offset + block.length - block.held_suffix, block.held_suffix);
}

std::size_t RemoteFile::group_of(uint64_t offset) const {
    auto after = std::upper_bound(announced_.begin(), announced_.end(), offset,
                                  [](uint64_t at, const MergedRange& range) { return at < range.offset; });
    // Returns 0 when `offset` precedes every range or none was announced; read_ahead then finds
    // nothing, or starts at group 0.
    return after == announced_.begin() ? 0 : static_cast<std::size_t>(after - announced_.begin()) - 1;
}

std::vector<RemoteFile::Block*> RemoteFile::schedule(uint64_t offset, uint64_t length) const {
    std::vector<Block*> scheduled;
    auto after = std::upper_bound(announced_.begin(), announced_.end(), offset,
                                  [](uint64_t at, const MergedRange& range) { return at < range.offset; });
    if (after != announced_.begin()) {
        std::size_t index = static_cast<std::size_t>(after - announced_.begin()) - 1;
        const MergedRange& range = announced_[index];
        // Only a read wholly inside an announced, unfetched group starts a window; any other read
        // gets a block of its own below.
        if (offset + length <= range.offset + range.length && !announced_fetched_[index]) {
            uint64_t ahead = 0;
            // Takes consecutive unfetched groups, at most one per connection, stopping before
            // kMostAhead is passed. With 8 MiB groups and 8 connections, 4 are taken; a 40 MiB
            // first group is taken alone.
            for (; index < announced_.size() && scheduled.size() < client_.connections(); ++index) {
                const MergedRange& next = announced_[index];
                if (announced_fetched_[index]) break;
                if (!scheduled.empty() && ahead + next.length > kMostAhead) break;
                announced_fetched_[index] = true;
                ahead += next.length;
                ahead_bytes_ += next.length;
                // The block is not kept, and its unread count is its wanted bytes, so it is
                // dropped once the announced bytes are read; its gaps do not count.
                blocks_.push_back({next.offset, next.length, false, {}, next.wanted, false});
                find_held(blocks_.back());
                scheduled.push_back(&blocks_.back());
            }
            // One increment per scheduled vector, matched by the single decrement in its
            // fetch_blocks().
            ++fetches_under_way_;
            return scheduled;
        }
    }
    // Fetches at least 64 KiB, cut at the end: a 100-byte read at size_ - 1000 fetches 1000 bytes.
    // offset < size_ here because the read is not empty.
    const uint64_t fetch_length = std::min(std::max(length, kLeastRead), size_ - offset);
    blocks_.push_back({offset, fetch_length, false, {}, 0, true});
    find_held(blocks_.back());
    scheduled.push_back(&blocks_.back());
    ++fetches_under_way_;
    return scheduled;
}

las::Result<void> RemoteFile::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
    // Written so that offset + size cannot overflow; a read past the end is an end-of-file error.
    if (offset > size_ || out.size() > size_ - offset) return las::fail(las::Error::eof());
    if (out.empty()) return {};
    std::unique_lock lock(mutex_);
    for (;;) {
        // Checked on every pass, so a thread woken by a failed block returns the error.
        if (broken_) return las::fail(*broken_);
        if (Block* block = covering(offset, out.size())) {
            if (!block->ready) {
                // The block may be gone when this thread runs again: look it up afresh.
                block_done_.wait(lock);
                continue;
            }
            std::copy_n(block->bytes.begin() + static_cast<std::ptrdiff_t>(offset - block->offset), out.size(),
                        out.begin());
            if (!block->kept) {
                // unread does not go below zero, even when a read takes more bytes than are still
                // counted.
                block->unread -= std::min<uint64_t>(block->unread, out.size());
                if (block->unread == 0) {
                    ahead_bytes_ -= block->length;
                    // The bytes were already copied, and `block` is not used after its removal.
                    blocks_.remove_if([&](const Block& b) { return &b == block; });
                }
                // Half the window read: the next half is fetched while this one is decoded.
                if (ahead_bytes_ <= kMostAhead / 2) read_ahead(lock, group_of(offset), client_.connections());
            }
            return {};
        }
        // No block covers the read: it is scheduled and fetched on this thread without the lock,
        // and the loop then finds the filled block or the error.
        std::vector<Block*> scheduled = schedule(offset, out.size());
        lock.unlock();
        fetch_blocks(scheduled);
        lock.lock();
    }
}

}  // namespace vantrel::io
