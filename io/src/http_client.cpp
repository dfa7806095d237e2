/*
 * Runs every ranged GET of the process through one libcurl multi handle driven by a single thread.
 * fetch() wraps each request in a Transfer, queues the Transfers under mutex_ and blocks on its
 * Batch until all are counted down. drive() moves queued transfers into the multi handle while
 * fewer than connections_ run, performs them, and hands each completed or cancelled one to
 * finish(), which records the outcome and decrements the batch. The header and body callbacks fill
 * each RangeResponse as data arrives, and stop a transfer whose body overruns its range or whose
 * server sends the whole object.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace vantrel::io {
namespace {

// Used when VANTREL_HTTP_CONNECTIONS is unset or empty.
constexpr std::size_t kDefaultConnections = 8;
constexpr int kPollMilliseconds = 100;        // how soon a cancelled batch is noticed
// 1 MiB. Bodies of non-2xx responses are counted but not kept; past this total, on_body returns 0
// and libcurl ends the transfer with a write error.
constexpr std::size_t kMostDiscarded = 1 << 20;  // error pages are read this far, then dropped

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Case-insensitive match of "name:" at the start of a header line. `name` must be lowercase, and
// the colon must follow it directly: "ETag: x" matches "etag", "ETags: x" does not.
bool header_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

// Takes the text after "name:" and trims leading spaces and tabs and trailing CR, LF and spaces,
// so "ETag: \"a1\"\r\n" gives "\"a1\"". It expects header_is to have matched the line first.
std::string_view header_value(std::string_view line, std::size_t name_length) {
    std::string_view value = line.substr(name_length + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return value;
}

// Accepts only a whole unsigned decimal number. An empty string, a sign, trailing characters such
// as "12a", or a value past 64 bits all give nullopt.
std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
void parse_content_range(std::string_view value, RangeResponse& response) {
    if (value.substr(0, 6) != "bytes ") return;
    value.remove_prefix(6);
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return;
    response.range_first = parse_number(value.substr(0, dash));
    response.range_last = parse_number(value.substr(dash + 1, slash - dash - 1));
    response.total_size = parse_number(value.substr(slash + 1));
}

// Unset or empty gives the default. "0", "abc" or anything above 1024 fills `error` and gives
// nullopt.
std::optional<std::size_t> connections_from_environment(std::string& error) {
    const char* value = std::getenv("VANTREL_HTTP_CONNECTIONS");
    if (value == nullptr || *value == '\0') return kDefaultConnections;
    std::optional<uint64_t> parsed = parse_number(value);
    if (!parsed || *parsed == 0 || *parsed > 1024) {
        error = std::string("VANTREL_HTTP_CONNECTIONS must be a positive integer, got \"") + value + "\"";
        return std::nullopt;
    }
    return static_cast<std::size_t>(*parsed);
}

}  // namespace

// Shared by the transfers of one fetch() call. `remaining` counts the transfers not yet through
// finish() and is guarded by `mutex`.
struct HttpClient::Batch {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t remaining = 0;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// One per request, living in fetch()'s vector. `request` and `response` point at that call's
// elements. The error buffer is a member so it stays valid for as long as libcurl may write into
// it.
struct HttpClient::Transfer {
    const RangeRequest* request = nullptr;
    RangeResponse* response = nullptr;
    Batch* batch = nullptr;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::string range;
    std::string user_agent;
    std::size_t discarded = 0;
    char error[CURL_ERROR_SIZE] = {};

    // 0 while no status line has been received.
    long status() const {
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        RangeResponse& response = *transfer.response;
        if (line.substr(0, 5) == "HTTP/") {  // a new response (after a redirect or 100): forget the last one's
            response.etag.clear();
            response.last_modified.clear();
            response.range_first.reset();
            response.range_last.reset();
            response.total_size.reset();
        } else if (header_is(line, "etag")) {
            response.etag = header_value(line, 4);
        } else if (header_is(line, "last-modified")) {
            response.last_modified = header_value(line, 13);
        } else if (header_is(line, "content-range")) {
            parse_content_range(header_value(line, 13), response);
        }
        return size * count;
    }

    // Acts on the status of the current response. A 206 body is appended up to the requested
    // length. Any other 2xx means the server ignored Range, so the transfer stops at its first
    // byte. A non-2xx error page is drained up to kMostDiscarded. Returning fewer bytes than given
    // makes libcurl abort the transfer.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        RangeResponse& response = *transfer.response;
        const long status = transfer.status();
        if (status == 206) {
            // With a length of 100, 60 bytes held and 50 more arriving: 110 > 100, so the response
            // is marked overlong.
            if (response.body.size() + bytes > transfer.request->length) {
                response.overlong = true;
                return 0;  // aborts the transfer
            }
            response.body.insert(response.body.end(), data, data + bytes);
            return bytes;
        }
        if (status >= 200 && status < 300) {
            response.range_ignored = true;  // the whole object is coming: never read it
            return 0;
        }
        transfer.discarded += bytes;
        return transfer.discarded > kMostDiscarded ? 0 : bytes;
    }
};

// The connection count is read once, so an invalid value makes every call fail with the same
// message. The mutex guards both creation and the owner check.
las::Result<HttpClient*> HttpClient::shared() {
    static std::string error;
    static const std::optional<std::size_t> connections = connections_from_environment(error);
    if (!connections) return las::fail(las::Error{las::ErrorKind::Remote, error});
    // Never destroyed: transfers may be asked for until the process ends. A child forked
    // after the parent's first remote read inherits no driving thread, so it starts its
    // own client and leaves the parent's copy alone.
    static std::mutex guard;
    static HttpClient* client = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(guard);
    // In a forked child getpid() differs from `owner`, so a new client and driving thread are
    // made. The parent's pointer is replaced but never destroyed.
    if (client == nullptr || owner != ::getpid()) {
        try {
            client = new HttpClient(*connections);
        } catch (const std::system_error& failure) {
            return las::fail(las::Error{las::ErrorKind::Remote,
                                        std::string("cannot start the request thread: ") + failure.what()});
        }
        owner = ::getpid();
    }
    return client;
}

// Throws std::system_error when libcurl or the thread cannot be set up (shared() turns
// it into an error value).
HttpClient::HttpClient(std::size_t connections) : connections_(connections) {
    // Setup failures become std::system_error so that shared() can turn them into one error kind.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::system_error(ENOMEM, std::generic_category());
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) throw std::system_error(ENOMEM, std::generic_category());
    if (curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connections)) != CURLM_OK ||
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) != CURLM_OK) {
        curl_multi_cleanup(multi);
        throw std::system_error(EINVAL, std::generic_category());
    }
    // Set before the driving thread starts, because drive() reads multi_ at once.
    multi_ = multi;
    try {
        // If the thread cannot be created, the multi handle is released and the exception passes
        // on to shared().
        driver_ = std::thread([this] { drive(); });
    } catch (...) {
        curl_multi_cleanup(multi);
        throw;
    }
}

// Wakes the driver both ways: through the condition variable if it is idle, and through
// curl_multi_wakeup if it is inside curl_multi_poll. drive() returns only once active_ is empty.
HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    driver_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Blocks until every transfer of the batch has passed through finish(). That wait is what keeps
// `transfers`, `batch` and `requests` alive while the driver points into them. responses[i] always
// answers requests[i].
std::vector<RangeResponse> HttpClient::fetch(const std::vector<RangeRequest>& requests,
                                             const std::atomic<bool>* cancel) {
    std::vector<RangeResponse> responses(requests.size());
    if (requests.empty()) return responses;
    Batch batch;
    batch.remaining = requests.size();
    batch.cancel = cancel;
    std::vector<Transfer> transfers(requests.size());
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            transfers[i].request = &requests[i];
            transfers[i].response = &responses[i];
            transfers[i].batch = &batch;
            queued_.push_back(&transfers[i]);
        }
    }
    // Both wake-ups are needed: the driver may be waiting on work_ready_ or sleeping in
    // curl_multi_poll.
    work_ready_.notify_all();
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    std::unique_lock lock(batch.mutex);
    batch.done.wait(lock, [&] { return batch.remaining == 0; });
    return responses;
}

// Prefers libcurl's error buffer and falls back to curl_easy_strerror. The status is read before
// the handle is removed. `easy` is null for a transfer cancelled or failed before it started. The
// decrement comes last, because fetch() may return and free the transfer as soon as `remaining`
// reaches 0.
void HttpClient::finish(Transfer& transfer, int code) {
    RangeResponse& response = *transfer.response;
    response.curl_code = code;
    if (code != CURLE_OK) response.curl_message = transfer.error[0] ? transfer.error : curl_easy_strerror(CURLcode(code));
    if (transfer.easy) {
        response.status = transfer.status();
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer.easy.get());
        transfer.easy.reset();
    }
    transfer.headers.reset();
    Batch& batch = *transfer.batch;
    std::lock_guard lock(batch.mutex);
    if (--batch.remaining == 0) batch.done.notify_all();
}

// Moves queued transfers into the multi handle while fewer than `connections_` run, so
// that a queued request's timeout does not run while it waits for a connection.
void HttpClient::start_queued() {
    while (active_.size() < connections_) {
        Transfer* transfer = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty()) return;
            transfer = queued_.front();
            queued_.pop_front();
        }
        // A batch cancelled while still queued is finished without any request being made.
        if (transfer->batch->cancelled()) {
            transfer->response->cancelled = true;
            finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
            continue;
        }
        const RangeRequest& request = *transfer->request;
        transfer->easy.reset(curl_easy_init());
        CURL* easy = transfer->easy.get();
        if (!easy) {
            finish(*transfer, CURLE_OUT_OF_MEMORY);
            continue;
        }
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "-" + std::string.
        transfer->range = request.suffix ? std::string() : std::to_string(request.first);
        transfer->range += '-';
        transfer->range += std::to_string(request.suffix ? request.length : request.first + request.length - 1);
        transfer->user_agent = "vantrel/" VANTREL_VERSION;
        CURLcode set = CURLE_OK;
        // Keeps the first failing option's code and skips the later options, so a single check
        // covers them all.
        auto option = [&](CURLoption name, auto value) {
            if (set == CURLE_OK) set = curl_easy_setopt(easy, name, value);
        };
        option(CURLOPT_URL, request.target->url.c_str());
        option(CURLOPT_RANGE, transfer->range.c_str());
        option(CURLOPT_PROTOCOLS_STR, "http,https");
        option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        option(CURLOPT_FOLLOWLOCATION, 1L);
        option(CURLOPT_MAXREDIRS, 5L);
        option(CURLOPT_NOSIGNAL, 1L);
        // One limit serves both the connect phase and the whole transfer.
        option(CURLOPT_TIMEOUT_MS, request.timeout_ms);
        option(CURLOPT_CONNECTTIMEOUT_MS, request.timeout_ms);
        option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // Over TLS, wait to learn whether a connection multiplexes (HTTP/2) before opening
        // another; plain http:// never does here, and waiting would run a batch one by one.
        option(CURLOPT_PIPEWAIT, request.target->url.starts_with("https:") ? 1L : 0L);
        option(CURLOPT_USERAGENT, transfer->user_agent.c_str());
        option(CURLOPT_ERRORBUFFER, transfer->error);
        option(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        option(CURLOPT_HEADERDATA, static_cast<void*>(transfer));
        option(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        option(CURLOPT_WRITEDATA, static_cast<void*>(transfer));
        option(CURLOPT_PRIVATE, static_cast<void*>(transfer));
        // An empty ca_bundle leaves libcurl's default certificates in place.
        if (!request.target->ca_bundle.empty()) option(CURLOPT_CAINFO, request.target->ca_bundle.c_str());
        // libcurl copies string options, so the local sigv4 string may go out of scope. The header
        // list is not copied, so transfer->headers keeps it alive until finish().
        if (const std::optional<S3Signing>& signing = request.target->signing) {
            // libcurl 7.88 does not add the payload hash header S3 requires of signed requests.
            curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
            if (headers && !signing->session_token.empty()) {
                curl_slist* more = curl_slist_append(headers, ("x-amz-security-token: " + signing->session_token).c_str());
                if (more) headers = more;
            }
            transfer->headers.reset(headers);
            const std::string sigv4 = "aws:amz:" + signing->region + ":s3";
            option(CURLOPT_AWS_SIGV4, sigv4.c_str());
            option(CURLOPT_USERNAME, signing->access_key_id.c_str());
            option(CURLOPT_PASSWORD, signing->secret_access_key.c_str());
            option(CURLOPT_HTTPHEADER, transfer->headers.get());
        }
        // A handle joins active_ only if every option was set and the handle was added. Otherwise
        // finish() reports the error right away.
        if (set == CURLE_OK) {
            if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) set = CURLE_FAILED_INIT;
        }
        if (set != CURLE_OK) {
            finish(*transfer, set);
            continue;
        }
        active_.push_back(transfer);
    }
}

// Swap-removes cancelled transfers, since the order of active_ does not matter. finish() also
// detaches each one from the multi handle.
void HttpClient::cancel_abandoned() {
    for (std::size_t i = 0; i < active_.size();) {
        Transfer* transfer = active_[i];
        if (!transfer->batch->cancelled()) {
            ++i;
            continue;
        }
        active_[i] = active_.back();
        active_.pop_back();
        transfer->response->cancelled = true;
        finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
    }
}

void HttpClient::drive() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps while there is nothing to start or run. Once stopping, it keeps driving until
            // the active transfers are done.
            work_ready_.wait(lock, [&] { return stopping_ || !queued_.empty() || !active_.empty(); });
            if (stopping_ && active_.empty()) {
                // Nobody waits on a queued transfer at exit: fetch() returns only once all are done.
                return;
            }
        }
        start_queued();
        cancel_abandoned();
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // Only CURLMSG_DONE carries a result. CURLOPT_PRIVATE leads back to the Transfer that owns
        // the easy handle.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* user = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
            Transfer* transfer = static_cast<Transfer*>(user);
            const CURLcode result = message->data.result;
            // Removed from active_ before finish(), since after finish() its batch may have freed
            // it.
            std::erase(active_, transfer);
            finish(*transfer, result);
        }
        // Returns after 100 ms at most, or sooner on activity or wakeup, so a cancelled batch is
        // noticed within that interval. With nothing active, the loop goes back to waiting on
        // work_ready_.
        if (!active_.empty()) curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

}  // namespace vantrel::io
