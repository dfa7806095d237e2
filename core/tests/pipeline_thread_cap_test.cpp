// VANTREL_THREADS as text: what counts as a cap, and the one message for the rest;
// and oneTBB's workers kept for the process.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "pipeline/thread_cap.hpp"

namespace vantrel::core {
namespace {

TEST(ThreadCap, UnsetOrEmptyMeansNoCap) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        auto cap = parse_thread_cap(value);
        ASSERT_TRUE(cap);
        EXPECT_EQ(*cap, std::nullopt);
    }
}

TEST(ThreadCap, PositiveIntegersAreCaps) {
    struct Case {
        const char* text;
        std::size_t cap;
    };
    for (const Case& c : {Case{"1", 1}, Case{"2", 2}, Case{"007", 7}, Case{"4096", 4096}}) {
        auto cap = parse_thread_cap(c.text);
        ASSERT_TRUE(cap) << c.text;
        EXPECT_EQ(*cap, std::optional<std::size_t>(c.cap)) << c.text;
    }
}

TEST(ThreadCap, AnythingElseFailsNamingTheVariableAndTheValue) {
    struct Case {
        const char* text;
        const char* shown;
    };
    for (const Case& c : {Case{"0", "\"0\""}, Case{"-2", "\"-2\""}, Case{"+2", "\"+2\""}, Case{"abc", "\"abc\""},
                          Case{" 2", "\" 2\""}, Case{"2 ", "\"2 \""}, Case{"2.5", "\"2.5\""}, Case{"0x4", "\"0x4\""},
                          Case{"99999999999999999999999", "\"99999999999999999999999\""},
                          Case{"2\n", "\"2\\n\""}}) {
        auto cap = parse_thread_cap(c.text);
        ASSERT_FALSE(cap) << c.text;
        EXPECT_EQ(cap.error().kind(), Error::Kind::InvalidSettings) << c.text;
        EXPECT_EQ(cap.error().to_string(),
                  std::string("Invalid settings: VANTREL_THREADS must be a positive integer, got ") + c.shown);
    }
}

// The worker threads that took tasks from one calling thread, which has exited when
// this returns (as the module's thread for one extraction has).
std::set<pid_t> workers_of_one_caller() {
    std::set<pid_t> workers;
    std::thread caller([&workers] {
        const pid_t caller_id = gettid();
        std::mutex guard;
        std::atomic<int> arrived{0};
        tbb::parallel_for(tbb::blocked_range<int>(0, 2, 1), [&](const tbb::blocked_range<int>&) {
            // Each task waits for the other, so a worker has to take one; bounded so that
            // a scheduler without workers fails below instead of hanging.
            ++arrived;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (gettid() != caller_id) {
                std::lock_guard lock(guard);
                workers.insert(gettid());
            }
        });
    });
    caller.join();
    return workers;
}

TEST(ThreadCap, WorkersOutliveTheThreadThatUsedThem) {
    ASSERT_TRUE(apply_thread_cap());
    if (allowed_threads() < 2) GTEST_SKIP() << "one thread allowed: oneTBB starts no workers";
    const std::set<pid_t> first = workers_of_one_caller();
    ASSERT_FALSE(first.empty()) << "no worker took a task";
    // A second caller after the first has gone: the first one's workers are still there.
    const std::set<pid_t> second = workers_of_one_caller();
    EXPECT_FALSE(second.empty());
    for (const pid_t worker : first)
        EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(worker))) << "worker " << worker;
}

TEST(ThreadCap, AChildForkedAfterAnExtractionHasWorkersOfItsOwn) {
    ASSERT_TRUE(apply_thread_cap());
    if (allowed_threads() < 2) GTEST_SKIP() << "one thread allowed: oneTBB starts no workers";
    ASSERT_FALSE(workers_of_one_caller().empty()) << "no worker took a task";
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(apply_thread_cap() && !workers_of_one_caller().empty() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ran on its own thread alone";
    // And the parent takes up its workers again.
    ASSERT_TRUE(apply_thread_cap());
    EXPECT_FALSE(workers_of_one_caller().empty());
}

}  // namespace
}  // namespace vantrel::core
