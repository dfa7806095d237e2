// The remote source against a loopback server: many threads reading announced and
// unannounced ranges of one object at once, server errors tried again, and a stalled
// request ended by cancellation. (The fault table, S3 and whole extractions are in
// tests/python/test_remote.py, against nginx and fault-injecting servers.)
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <thread>

#include "loopback_range_server.hpp"
#include "vantrel_io/remote_source.hpp"

namespace vantrel::io {
namespace {

std::vector<uint8_t> random_object(size_t size) {
    std::mt19937 random(7);
    std::vector<uint8_t> object(size);
    for (uint8_t& byte : object) byte = static_cast<uint8_t>(random());
    return object;
}

TEST(RemoteFile, ConcurrentReadersGetTheObjectsBytes) {
    const std::vector<uint8_t> object = random_object(3 << 20);
    testing::LoopbackRangeServer server(object);
    auto source = open_remote(server.url(), nullptr);
    ASSERT_TRUE(source.has_value()) << source.error().message;
    ASSERT_EQ((*source)->size(), object.size());

    // Ranges with gaps below and above the merge distance, past the head block to the tail.
    std::mt19937 random(11);
    std::vector<las::ByteRange> ranges;
    for (uint64_t at = 70000; ranges.size() < 300;) {
        const uint64_t length = 1 + random() % 20000;
        if (at + length > object.size()) break;
        ranges.push_back({at, length});
        at += length + (random() % 3 == 0 ? 70000 + random() % 30000 : random() % 2000);
    }
    (*source)->will_read(ranges);
    const int requests_before = server.requests();

    constexpr size_t kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    {
        std::vector<std::jthread> readers;
        for (size_t t = 0; t < kThreads; ++t) {
            readers.emplace_back([&, t] {
                std::vector<uint8_t> out;
                for (size_t k = t; k < ranges.size(); k += kThreads) {
                    out.resize(ranges[k].length);
                    auto read = (*source)->read_exact_at(ranges[k].offset, out);
                    if (!read || !std::equal(out.begin(), out.end(), object.begin() + ranges[k].offset)) ++mismatches[t];
                    if (k % 50 == t) {  // a read nobody announced, anywhere
                        const uint64_t offset = (k * 7919 + t * 104729) % (object.size() - 100);
                        out.resize(100);
                        read = (*source)->read_exact_at(offset, out);
                        if (!read || !std::equal(out.begin(), out.end(), object.begin() + offset)) ++mismatches[t];
                    }
                }
            });
        }
    }
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // Close ranges shared requests.
    EXPECT_LT(server.requests() - requests_before, static_cast<int>(ranges.size()) / 2);

    std::vector<uint8_t> past_the_end(10);
    auto beyond = (*source)->read_exact_at(object.size() - 5, past_the_end);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind, las::ErrorKind::UnexpectedEof);
}

TEST(RemoteFile, ServerErrorsAreTriedAgain) {
    const std::vector<uint8_t> object = random_object(200000);
    testing::LoopbackRangeServer server(object);
    server.failures_first = 2;  // the first head and tail requests
    auto source = open_remote(server.url(), nullptr);
    ASSERT_TRUE(source.has_value()) << source.error().message;
    std::vector<uint8_t> out(1000);
    ASSERT_TRUE((*source)->read_exact_at(30000, out).has_value());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), object.begin() + 30000));
    EXPECT_EQ(server.requests(), 5);  // 2 refused, head and tail again, the read
}

// The head (16 KiB) and tail (128 KiB) fetched at open: a read or announced range reaching
// into them fetches only the bytes they do not hold.
TEST(RemoteFile, BytesTheHeadAndTailHoldAreNotFetchedAgain) {
    struct Case {
        const char* what;
        size_t size;
        las::ByteRange range;
        bool announced;
        uint64_t fetched;  // body bytes after open
    };
    constexpr size_t kMiB = 1 << 20;
    const Case cases[] = {
        {"a first chunk starting in the head", kMiB, {691, 24000}, true, 691 + 24000 - 16384},
        {"a last chunk ending in the tail", kMiB, {kMiB - 150000, 30000}, true, 150000 - 131072},
        {"a range between head and tail, reaching into both", 150000, {10000, 20000}, true, 150000 - 16384 - 131072},
        {"a metadata read across the head's end", kMiB, {16000, 1000}, false, 16000 + (64 << 10) - 16384},
        {"a read past the head of an object the tail holds whole", 40000, {20000, 1000}, false, 0},
        {"a range neither holds", kMiB, {100000, 5000}, true, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> object = random_object(c.size);
        testing::LoopbackRangeServer server(object);
        auto source = open_remote(server.url(), nullptr);
        ASSERT_TRUE(source.has_value()) << source.error().message;
        const uint64_t after_open = server.body_bytes_sent();
        if (c.announced) (*source)->will_read(std::span(&c.range, 1));
        std::vector<uint8_t> out(c.range.length);
        ASSERT_TRUE((*source)->read_exact_at(c.range.offset, out).has_value());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), object.begin() + static_cast<std::ptrdiff_t>(c.range.offset)));
        EXPECT_EQ(server.body_bytes_sent() - after_open, c.fetched);
    }
}

TEST(RemoteFile, CancellingEndsAStalledRead) {
    const std::vector<uint8_t> object = random_object(1 << 20);
    testing::LoopbackRangeServer server(object);
    std::atomic<bool> cancel{false};
    auto source = open_remote(server.url(), &cancel);
    ASSERT_TRUE(source.has_value()) << source.error().message;
    server.stall = true;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    std::vector<uint8_t> out(1000);
    auto read = (*source)->read_exact_at(500000, out);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, las::ErrorKind::Io);
    EXPECT_EQ(read.error().os_error, ECANCELED);
    // The failure sticks: the object is not read again after a failed request.
    EXPECT_FALSE((*source)->read_exact_at(0, out).has_value());
}

// Opened over a stored layout: its ranges are served without a request, and the first
// response to a later request confirms the layout or finds it stale (every read failing
// from then on), while several threads read and wait for the answer.
TEST(RemoteFile, AStoredLayoutIsServedAndCheckedByTheFirstResponse) {
    using Check = RemoteSource::LayoutCheck;
    const std::vector<uint8_t> object = random_object(1 << 20);
    struct Case {
        const char* what;
        std::string etag;
        uint64_t size;
        Check check;
    };
    const Case cases[] = {
        {"the object as stored", "\"1\"", object.size(), Check::Confirmed},
        {"another ETag", "\"0\"", object.size(), Check::Stale},
        {"another size", "\"1\"", object.size() + 1, Check::Stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::LoopbackRangeServer server(object);
        StoredLayout layout{c.size, c.etag, "", {}};
        layout.ranges.push_back({0, std::vector<uint8_t>(object.begin(), object.begin() + 4000)});
        layout.ranges.push_back({900000, std::vector<uint8_t>(object.begin() + 900000, object.begin() + 950000)});
        auto source = open_remote_as_stored(server.url(), layout, nullptr);
        ASSERT_TRUE(source.has_value()) << source.error().message;

        std::vector<uint8_t> stored_bytes(40000);
        ASSERT_TRUE((*source)->read_exact_at(910000, stored_bytes).has_value());
        EXPECT_TRUE(std::equal(stored_bytes.begin(), stored_bytes.end(), object.begin() + 910000));
        auto unchecked = (*source)->check_stored_layout();
        ASSERT_TRUE(unchecked.has_value());
        EXPECT_EQ(*unchecked, Check::Unchecked);
        EXPECT_EQ(server.requests(), 0);

        const std::vector<las::ByteRange> chunks = {{2000, 30000}, {300000, 20000}, {700000, 50000}};
        (*source)->will_read(chunks);
        std::vector<Check> seen(3, Check::NotStored);
        {
            std::vector<std::jthread> askers;
            for (std::size_t t = 0; t < seen.size(); ++t) {
                askers.emplace_back([&, t] {
                    auto check = (*source)->check_stored_layout();
                    if (check) seen[t] = *check;
                });
            }
        }
        for (Check check : seen) EXPECT_EQ(check, c.check);
        EXPECT_EQ(server.body_bytes_sent(), 30000 - 2000 + 20000 + 50000);  // the head's 2000 were held

        std::vector<uint8_t> out(20000);
        auto read = (*source)->read_exact_at(300000, out);
        EXPECT_EQ(read.has_value(), c.check == Check::Confirmed);
        if (read) EXPECT_TRUE(std::equal(out.begin(), out.end(), object.begin() + 300000));
    }
}

}  // namespace
}  // namespace vantrel::io
