#pragma once
// Opening a remote tile as a byte source for las::Reader.
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "las/byte_source.hpp"
#include "las/error.hpp"
#include "vantrel_io/stored_layout.hpp"

namespace vantrel::io {

// What the server said identifies the object's version: its size, ETag and
// Last-Modified (empty when it sent none).
struct ObjectValidators {
    uint64_t size = 0;
    std::string etag;
    std::string last_modified;
};

// A remote object read by ranges. Besides the bytes, it tells the validators it holds
// and, when opened over a stored layout, whether the object still is the one the
// layout was taken from.
class RemoteSource : public las::ByteSource {
public:
    enum class LayoutCheck {
        NotStored,  // opened without a stored layout
        Confirmed,  // a response carried the stored validators
        Stale,      // the first response carried others: every read fails from then on
        Unchecked,  // no request was made: nothing but stored bytes was read
    };

    // The validators of the first response, or the stored ones.
    virtual ObjectValidators validators() const = 0;

    // Waits until the first response to a request made so far has been judged (or
    // until no request is under way) and says what it showed. A failed request is
    // its error. Meant to be called once the reader has announced the ranges it will
    // read: the answer then comes with the first round trip's data, costing no wait of
    // its own.
    virtual las::Result<LayoutCheck> check_stored_layout() const = 0;
};

// Opens the remote object at `location` (see location.hpp) and asks, at once, for its
// first and last bytes (the header and VLRs; the chunk table and EVLRs, where COPC keeps
// its hierarchy): one round trip before a reader can plan. Every later read is a ranged
// GET, or served from bytes already fetched. A set `cancel` ends requests in flight.
// Failures are ErrorKind::Remote (or Io, operation canceled) saying what happened; the
// caller names the location (through display_location, never with its query string):
//   - a 4xx status fails at once; 5xx, 408, 429, resets and timeouts are tried again
//     (3 tries, 0.5 s then 1 s apart) and then fail;
//   - each request may take VANTREL_HTTP_TIMEOUT seconds (default 10);
//   - a body shorter or longer than the range asked for, a server that ignores Range
//     (answers 200 with the whole object), and an object whose ETag or Last-Modified
//     changes between two responses all fail.
las::Result<std::unique_ptr<const RemoteSource>> open_remote(std::string_view location,
                                                            const std::atomic<bool>* cancel);

// The object at `location` as `layout` describes it, with no request made: reads of the
// stored bytes are served from them, everything else is fetched as open_remote's reads
// are. Every response must carry the stored validators; the first that does not makes
// the layout stale (see RemoteSource::check_stored_layout), and the caller then opens
// the object afresh with open_remote.
las::Result<std::unique_ptr<const RemoteSource>> open_remote_as_stored(std::string_view location,
                                                                      const StoredLayout& layout,
                                                                      const std::atomic<bool>* cancel);

// The same for many objects at once, for reading their headers (the index builder):
// the head and tail requests of all of them go to the process's request thread together
// (which runs as many at once as it may), so opening N objects costs about
// N / remote_connections() round trips, with no thread of the caller's per object. The
// tail asked for holds EVLRs and a chunk table (48 KiB), not a COPC hierarchy (open_remote
// asks for 128 KiB), unless `hierarchy_tail` asks for open_remote's. One result per
// location, in order.
std::vector<las::Result<std::unique_ptr<const RemoteSource>>> open_remote_many(
    std::span<const std::string> locations, const std::atomic<bool>* cancel, bool hierarchy_tail = false);

// How many requests the process runs at once (VANTREL_HTTP_CONNECTIONS, default 8; the
// default when the variable is invalid, which every remote open then reports): callers
// that open many remote objects at once use as many threads as this.
std::size_t remote_connections();

}  // namespace vantrel::io
