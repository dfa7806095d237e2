// VANTREL_THREADS as text: what counts as a cap, and the one message for the rest.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace vantrel::core
