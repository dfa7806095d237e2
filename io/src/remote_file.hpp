#pragma once
// A remote object read by ranged GETs. Bytes fetched are kept in blocks: the head and
// tail fetched at open and any block a metadata read missed stay while the file is
// open; blocks fetched ahead for a reader's announced ranges are dropped once every
// announced byte in them has been read, so memory follows the read-ahead window,
// not the object.
#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "las/byte_source.hpp"
#include "range_merge.hpp"
#include "vantrel_io/location.hpp"
#include "vantrel_io/remote_source.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::io {

struct RemoteSettings {
    // The last bytes asked for with the head at open. An extraction's tail holds, besides
    // the EVLRs and a LAZ chunk table, a COPC hierarchy's root page of up to about 4000
    // nodes (a tile of some 60 million points in nodes of 60,000): a root page it cut
    // would cost a round trip more. Reading headers alone needs only kMetadataTailBytes.
    static constexpr uint64_t kHierarchyTailBytes = 128 << 10;
    static constexpr uint64_t kMetadataTailBytes = 48 << 10;
    uint64_t tail_bytes = kHierarchyTailBytes;
    long timeout_ms = 10000;
    int tries = 3;
    long first_backoff_ms = 500;  // doubled after each further try
};

// VANTREL_HTTP_TIMEOUT (seconds, a positive number; default 10).
las::Result<RemoteSettings> settings_from_environment();

class RemoteFile final : public RemoteSource {
public:
    static las::Result<std::unique_ptr<RemoteFile>> open(RemoteTarget target, HttpClient& client,
                                                         RemoteSettings settings, const std::atomic<bool>* cancel);
    // Opens every target at once: their head and tail requests go to `client` as one
    // batch, each retried by the same rules. One result per target, in order.
    static std::vector<las::Result<std::unique_ptr<RemoteFile>>> open_many(std::vector<RemoteTarget> targets,
                                                                           HttpClient& client,
                                                                           RemoteSettings settings,
                                                                           const std::atomic<bool>* cancel);
    // The object as `layout` describes it: its stored ranges kept as blocks, its
    // validators those every response must carry. No request is made.
    static std::unique_ptr<RemoteFile> open_as_stored(RemoteTarget target, HttpClient& client,
                                                      RemoteSettings settings, const std::atomic<bool>* cancel,
                                                      const StoredLayout& layout);

    uint64_t size() const noexcept override { return size_; }
    ObjectValidators validators() const override;
    las::Result<LayoutCheck> check_stored_layout() const override;
    las::Result<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const override;
    void will_read(std::span<const las::ByteRange> ranges) const override;

    RemoteFile(RemoteTarget target, HttpClient& client, RemoteSettings settings, const std::atomic<bool>* cancel)
        : target_(std::move(target)), client_(client), settings_(settings), cancel_(cancel) {}

private:
    struct Block {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool ready = false;
        std::vector<uint8_t> bytes;
        uint64_t unread = 0;  // announced bytes not read yet; 0 for blocks kept while open
        bool kept = true;
        // Bytes at the block's start and end that kept blocks already hold (the head
        // holds the first chunk's start, the tail the last's end): copied, not fetched.
        uint64_t held_prefix = 0;
        uint64_t held_suffix = 0;

        // Kept while the file is open and holding all its bytes: what later blocks may
        // copy from instead of fetching.
        bool holds_bytes() const { return kept && ready && bytes.size() == length; }
        // The bytes a request must fetch: all but those held elsewhere.
        uint64_t missing() const { return length - held_prefix - held_suffix; }
    };
    using Fetched = las::Result<std::vector<uint8_t>>;

    // A request of one file among a batch of several files' requests.
    struct Asked {
        const RemoteFile* file;
        RangeRequest request;
    };

    // Runs `requests` with the retry rules; one result per request.
    std::vector<Fetched> fetch(const std::vector<RangeRequest>& requests, bool sizing) const;
    // The same for requests of several files, run together.
    static std::vector<Fetched> fetch_many(const std::vector<Asked>& asked, bool sizing, HttpClient& client,
                                           const RemoteSettings& settings, const std::atomic<bool>* cancel);
    Fetched judge(const RangeRequest& request, RangeResponse& response, bool sizing, bool& retry) const;
    static bool sleep_unless_cancelled(long milliseconds, const std::atomic<bool>* cancel);
    // With mutex_ held: the blocks to fetch for a read at `offset` that no block covers.
    std::vector<Block*> schedule(uint64_t offset, uint64_t length) const;
    // Without mutex_ held: fetches blocks that schedule() made, fills them (or marks the
    // file broken) and wakes their readers.
    void fetch_blocks(const std::vector<Block*>& scheduled) const;
    // With mutex_ held: the block's bytes, its held prefix and suffix around `middle`.
    void fill(Block& block, std::vector<uint8_t> middle) const;
    // With mutex_ held through `lock`: starts fetching, on a thread of its own, the window
    // from the first announced range not fetched yet among `span` ranges from `from`.
    void read_ahead(std::unique_lock<std::mutex>& lock, std::size_t from, std::size_t span) const;
    // The announced range at or before `offset`.
    std::size_t group_of(uint64_t offset) const;
    Block* covering(uint64_t offset, uint64_t length) const;
    // With mutex_ held: a kept block holding [offset, offset + length), or null.
    const Block* holding(uint64_t offset, uint64_t length) const;
    // With mutex_ held: sets the block's held prefix and suffix.
    void find_held(Block& block) const;

    RemoteTarget target_;
    HttpClient& client_;
    RemoteSettings settings_;
    const std::atomic<bool>* cancel_;
    uint64_t size_ = 0;
    // The validators of the first response; every later response must carry the same.
    mutable std::mutex validator_mutex_;
    mutable bool validated_ = false;
    mutable std::string etag_, last_modified_;
    mutable uint64_t first_total_ = 0;
    // Opened over a stored layout: what the first judged response showed of it.
    mutable LayoutCheck layout_check_ = LayoutCheck::NotStored;

    mutable std::mutex mutex_;
    mutable std::condition_variable block_done_;
    mutable std::list<Block> blocks_;             // stable addresses while fetched outside the lock
    mutable std::vector<MergedRange> announced_;  // from will_read, by offset
    mutable std::vector<bool> announced_fetched_;
    // The first failure of any request: the object can no longer be trusted, so every
    // later read fails with it at once.
    mutable std::optional<las::Error> broken_;
    mutable uint64_t ahead_bytes_ = 0;  // of announced blocks fetched or in flight and not read yet
    mutable std::size_t fetches_under_way_ = 0;  // schedule()d, their fetch_blocks() not done
    // Windows of announced ranges being fetched ahead of the reads. Declared last, so that
    // they are waited for before anything they fill is destroyed.
    mutable std::vector<std::future<void>> read_aheads_;
};

}  // namespace vantrel::io
