#pragma once
// A small HTTP/1.1 server on a loopback port for the remote source's C++ tests: it
// answers single "bytes=" ranges of one in-memory object (206, keep-alive), after
// failing the first `failures_first` requests with 500, and stalls every body while
// `stall` is set. One thread accepts, one thread serves each connection; every wait
// is bounded (100 ms socket timeouts, checked against the stop flag), and the
// destructor stops and joins them all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::io::testing {

class LoopbackRangeServer {
public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname below
    // reads it back into port_.
    explicit LoopbackRangeServer(std::vector<uint8_t> object) : object_(std::move(object)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // On Linux a receive timeout on the listener also bounds accept4, so the accept loop wakes
        // every 100 ms to check stop_.
        set_timeout(listener_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // The acceptor is joined first so connections_ stops growing. Holding mutex_ while joining the
    // connection threads cannot deadlock, because serve never takes it.
    ~LoopbackRangeServer() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& connection : connections_) connection.join();
        ::close(listener_);
    }

    std::string url(const std::string& path = "/object.laz") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_.load(); }
    uint64_t body_bytes_sent() const { return body_bytes_.load(); }

    // The number of requests still to be answered with 500; each such request lowers it by one and
    // is still counted in requests().
    std::atomic<int> failures_first{0};
    // While set, each 206 response sends its headers and then holds back the body.
    std::atomic<bool> stall{false};

private:
    static void set_timeout(int fd) {
        timeval timeout{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void accept_loop() {
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;  // the 100 ms timeout: look at the stop flag again
            set_timeout(fd);
            std::lock_guard lock(mutex_);
            // The thread is kept so that the destructor can join it.
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads one request's head; nothing once the peer closes or the server stops.
    std::optional<std::string> read_head(int fd, std::string& pending) {
        char buffer[4096];
        while (pending.find("\r\n\r\n") == std::string::npos) {
            if (stop_) return std::nullopt;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) return std::nullopt;
            if (n < 0) continue;  // timeout
            pending.append(buffer, static_cast<size_t>(n));
        }
        // end includes the four bytes of the blank line; anything after it stays in pending as the
        // start of the next request.
        const size_t end = pending.find("\r\n\r\n") + 4;
        std::string head = pending.substr(0, end);
        pending.erase(0, end);
        return head;
    }

    void send_all(int fd, const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL makes a closed peer produce an error here instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // On error the rest is dropped; the next read_head then sees the closed peer and the
            // serving thread ends.
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    void serve(int fd) {
        std::string pending;
        while (std::optional<std::string> head = read_head(fd, pending)) {
            ++requests_;
            if (failures_first.load() > 0) {
                --failures_first;
                send_all(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            uint64_t first = 0, last = 0;
            // 13 is the length of "Range: bytes=", and spec runs to the end of that line. For
            // "bytes=100-199" this gives first 100 and last 199; for a suffix "-50" on a 1000-byte
            // object it gives 950 to 999, and a suffix longer than the object clamps to the whole
            // object.
            const size_t at = head->find("Range: bytes=");
            const std::string spec = head->substr(at + 13, head->find("\r\n", at) - at - 13);
            const size_t dash = spec.find('-');
            if (dash == 0) {
                const uint64_t length = std::min<uint64_t>(std::stoull(spec.substr(1)), object_.size());
                first = object_.size() - length;
                last = object_.size() - 1;
            } else {
                first = std::stoull(spec.substr(0, dash));
                // The end is clamped to the last byte, so "0-5000" on a 1000-byte object serves 0
                // to 999.
                last = std::min<uint64_t>(std::stoull(spec.substr(dash + 1)), object_.size() - 1);
            }
            const std::string body(object_.begin() + static_cast<std::ptrdiff_t>(first),
                                   object_.begin() + static_cast<std::ptrdiff_t>(last + 1));
            // The ETag is constant because the object never changes, and Content-Range carries the
            // full object size.
            send_all(fd, "HTTP/1.1 206 Partial Content\r\nETag: \"1\"\r\nContent-Range: bytes " +
                             std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(object_.size()) + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n");
            // The stop flag is checked every 100 ms, so a stalled body holds up the destructor by
            // at most about one sleep.
            for (int waited = 0; stall && !stop_ && waited < 300; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // at most 30 s
            }
            // The body is counted before it is sent, so bytes that a closed peer never receives
            // are still counted.
            body_bytes_ += body.size();
            send_all(fd, body);
        }
        ::close(fd);
    }

    std::vector<uint8_t> object_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<uint64_t> body_bytes_{0};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace vantrel::io::testing
