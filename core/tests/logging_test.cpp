/*
 * Tests the process-wide logging facade. A maximum level set by set_max_level gates VANTREL_LOG,
 * which builds its message only when the level is enabled. Enabled records go as a Record of
 * level, target and message to the single sink installed by set_sink. That state is global, so the
 * fixture's TearDown restores no sink and Level::Off after every test. The cases cover filtering,
 * direct emit, releasing a replaced sink, a sink replacing itself, and sinks swapped while threads
 * log.
 */
#include "logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::log {
namespace {

// Holds its own string copies of a record's target and message, so entries stay valid after the
// sink returns.
struct Captured {
    Level level;
    std::string target;
    std::string message;
};

// Every test leaves the facade as a fresh process has it.
class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override {
        set_sink(nullptr);
        set_max_level(Level::Off);
    }
};

TEST_F(LoggingTest, StartsSilent) {
    EXPECT_EQ(max_level(), Level::Off);
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        EXPECT_FALSE(enabled(level));
    }
}

TEST_F(LoggingTest, FormatsOnlyWhatTheMaximumLevelAdmits) {
    const Level all[] = {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    std::vector<Captured> seen;
    set_sink([&seen](const Record& r) { seen.push_back({r.level, std::string(r.target), std::string(r.message)}); });
    for (Level maximum : all) {
        set_max_level(maximum);
        EXPECT_EQ(max_level(), maximum);
        for (Level level : all) {
            int formatted = 0;
            auto build = [&formatted] {
                ++formatted;
                return std::string("built");
            };
            seen.clear();
            VANTREL_LOG(level, "t", build());
            // Off is never enabled; otherwise a level passes when its ordinal is at most the
            // maximum's, so under Info a Warn record passes and a Debug one does not.
            bool expected = level != Level::Off && static_cast<int>(level) <= static_cast<int>(maximum);
            // Folds the maximum and level pair into one number, so a failure names the combination
            // that broke.
            SCOPED_TRACE(static_cast<int>(maximum) * 10 + static_cast<int>(level));
            EXPECT_EQ(enabled(level), expected);
            // formatted counts evaluations of the message argument, which shows the macro skips
            // building the text entirely for a disabled level.
            EXPECT_EQ(formatted, expected ? 1 : 0);
            EXPECT_EQ(seen.size(), expected ? 1u : 0u);
        }
    }
}

TEST_F(LoggingTest, DeliversLevelTargetAndMessage) {
    std::vector<Captured> seen;
    set_sink([&seen](const Record& r) { seen.push_back({r.level, std::string(r.target), std::string(r.message)}); });
    set_max_level(Level::Info);
    const std::string path = "tiles/a.laz";
    VANTREL_LOG(Level::Warn, "vantrel_core::pipeline::executor", "No points to write!");
    VANTREL_LOG(Level::Info, "vantrel_core::pipeline::executor", "Processing tile: " + path);
    VANTREL_LOG(Level::Debug, "vantrel_core::pipeline::executor", "too verbose");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, Level::Warn);
    EXPECT_EQ(seen[0].target, "vantrel_core::pipeline::executor");
    EXPECT_EQ(seen[0].message, "No points to write!");
    EXPECT_EQ(seen[1].level, Level::Info);
    EXPECT_EQ(seen[1].message, "Processing tile: tiles/a.laz");

    // emit hands over directly; the level is the caller's business, except Off.
    seen.clear();
    emit(Level::Trace, "direct", "m");
    // Even with a sink installed and no level check on this path, an Off record is not delivered.
    emit(Level::Off, "direct", "never");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "direct");

    // Removing the sink drops records without harm.
    set_sink(nullptr);
    emit(Level::Error, "t", "dropped");
    // A default-constructed, empty Sink behaves like no sink: the record is dropped rather than
    // called.
    set_sink(Sink{});
    emit(Level::Error, "t", "dropped");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoggingTest, ReplacedSinkIsReleased) {
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owned;
    set_sink([owned](const Record&) { ++*owned; });
    // After this reset the sink's captured copy is the only owner, so watch stays alive exactly as
    // long as the facade keeps that sink.
    owned.reset();
    emit(Level::Error, "t", "m");
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(*watch.lock(), 1);
    set_sink(nullptr);
    EXPECT_TRUE(watch.expired());
}

TEST_F(LoggingTest, SinkMayReplaceItself) {
    std::atomic<int> second{0};
    // The first sink installs the second while it is being called, so the facade must keep the
    // running sink alive through its own replacement; only the later record reaches the second
    // sink, giving a count of 1.
    set_sink([&second](const Record&) { set_sink([&second](const Record&) { ++second; }); });
    emit(Level::Error, "t", "first");
    emit(Level::Error, "t", "second");
    EXPECT_EQ(second.load(), 1);
}

// Each record reaches exactly one of the sinks installed while the threads run.
TEST_F(LoggingTest, ConcurrentEmitsWhileSinksChange) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    set_max_level(Level::Trace);
    // The counter is shared by pointer among every sink built, so records count no matter which
    // sink was installed when they arrived.
    auto totals = std::make_shared<std::atomic<long>>(0);
    std::mutex collected_mutex;
    std::vector<std::string> collected;
    auto make_sink = [&, totals](int id) {
        return [&, totals, id](const Record& r) {
            totals->fetch_add(1);
            // Every worker message is "message" plus one digit, eight characters, with target
            // "worker"; anything else means a record arrived torn or mixed up during a swap.
            if (r.message.size() != 8 || r.target != "worker") {
                std::lock_guard lock(collected_mutex);
                collected.push_back(std::to_string(id) + ": " + std::string(r.message));
            }
        };
    };
    set_sink(make_sink(0));
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                VANTREL_LOG(Level::Debug, "worker", std::string("message") + std::to_string(i % 10));
            }
        });
    }
    std::thread swapper([&] {
        int id = 1;
        while (!done.load()) {
            set_sink(make_sink(id++));
            std::this_thread::yield();
        }
    });
    for (auto& worker : workers) worker.join();
    done = true;
    swapper.join();
    // The total equal to threads times messages shows no record was lost or delivered twice while
    // sinks were swapped.
    EXPECT_EQ(totals->load(), static_cast<long>(kThreads) * kPerThread);
    // The streamed front() is evaluated only when the expectation fails, that is, when collected
    // is non-empty.
    EXPECT_TRUE(collected.empty()) << collected.front();
}

}  // namespace
}  // namespace vantrel::log
