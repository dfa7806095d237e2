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

namespace vantrel::io {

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
las::Result<std::unique_ptr<const las::ByteSource>> open_remote(std::string_view location,
                                                               const std::atomic<bool>* cancel);

// The same for many objects at once, for reading their headers (the index builder):
// the head and tail requests of all of them go to the process's request thread together
// (which runs as many at once as it may), so opening N objects costs about
// N / remote_connections() round trips, with no thread of the caller's per object. The
// tail asked for holds EVLRs and a chunk table (48 KiB), not a COPC hierarchy (open_remote
// asks for 128 KiB). One result per location, in order.
std::vector<las::Result<std::unique_ptr<const las::ByteSource>>> open_remote_many(
    std::span<const std::string> locations, const std::atomic<bool>* cancel);

// How many requests the process runs at once (VANTREL_HTTP_CONNECTIONS, default 8; the
// default when the variable is invalid, which every remote open then reports): callers
// that open many remote objects at once use as many threads as this.
std::size_t remote_connections();

}  // namespace vantrel::io
