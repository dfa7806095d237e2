#pragma once
// The process's HTTP transfers: one libcurl multi handle, driven by one thread, runs
// every ranged GET of every remote tile. It keeps at most `connections` transfers
// going at once (VANTREL_HTTP_CONNECTIONS, default 8), reuses connections between
// them, and multiplexes over HTTP/2 where a server offers it. A caller hands it a
// batch and waits for the whole batch; a cancelled batch ends within a poll interval.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_io/location.hpp"

namespace vantrel::io {

struct RangeRequest {
    const RemoteTarget* target = nullptr;  // outlives the request
    // bytes=first-last, or with `suffix` the last `length` bytes (bytes=-length).
    uint64_t first = 0;
    uint64_t length = 0;
    bool suffix = false;
    long timeout_ms = 10000;
};

struct RangeResponse {
    int curl_code = 0;           // CURLcode; 0 when the transfer completed
    std::string curl_message;    // libcurl's error text, without the URL
    long status = 0;             // HTTP status of the last response
    bool range_ignored = false;  // 200 with the whole object: aborted at its first byte
    bool overlong = false;       // more body than the range holds: aborted
    bool cancelled = false;
    std::vector<uint8_t> body;   // only for 206
    std::optional<uint64_t> range_first, range_last, total_size;  // from Content-Range
    std::string etag, last_modified;
};

class HttpClient {
public:
    // The process's client, started at first use and never destroyed. `connections` comes from
    // VANTREL_HTTP_CONNECTIONS then; a value that is not a positive integer is an error
    // of every call.
    static las::Result<HttpClient*> shared();

    // Runs every request (at most `connections` at once across the process) and returns
    // their responses in the same order once all are done, or soon after `cancel` is set.
    std::vector<RangeResponse> fetch(const std::vector<RangeRequest>& requests, const std::atomic<bool>* cancel);

    std::size_t connections() const noexcept { return connections_; }

    explicit HttpClient(std::size_t connections);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    struct Transfer;
    struct Batch;
    void drive();
    void start_queued();
    void finish(Transfer& transfer, int code);
    void cancel_abandoned();

    const std::size_t connections_;
    void* multi_ = nullptr;  // CURLM*, touched only by the driving thread after construction
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<Transfer*> queued_;  // guarded by mutex_
    bool stopping_ = false;         // guarded by mutex_
    std::vector<Transfer*> active_;  // driving thread only
    std::thread driver_;
};

}  // namespace vantrel::io
