// Where a remote location is fetched from, what messages show of it, and which
// requests cover the ranges a reader announces.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "range_merge.hpp"
#include "vantrel_io/location.hpp"

namespace vantrel::io {
namespace {

Environment environment_of(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end() || found->second.empty()) return std::nullopt;
        return found->second;
    };
}

TEST(RemoteLocation, WhatIsRemote) {
    struct Case {
        const char* location;
        bool remote;
    };
    for (const Case& c : {Case{"https://host/a.laz", true}, Case{"HTTP://host/a.laz", true},
                          Case{"s3://bucket/key.laz", true}, Case{"S3://bucket/key.laz", true},
                          Case{"tiles/a.laz", false}, Case{"/data/https/a.laz", false},
                          Case{"ftp://host/a.laz", false}, Case{"http:/host/a.laz", false}, Case{"", false}}) {
        EXPECT_EQ(is_remote(c.location), c.remote) << c.location;
    }
}

TEST(RemoteLocation, MessagesShowNoCredentialsNorQuery) {
    struct Case {
        const char* location;
        const char* shown;
    };
    for (const Case& c : {
             Case{"https://host/a.laz?X-Amz-Signature=abc&X-Amz-Credential=AKID", "https://host/a.laz"},
             Case{"https://user:password@host:8443/a.laz", "https://host:8443/a.laz"},
             Case{"http://token@host/dir/a.laz#part", "http://host/dir/a.laz"},
             Case{"https://host/a@b.laz?sig", "https://host/a@b.laz"},
             Case{"s3://bucket/key.laz?versionId=7", "s3://bucket/key.laz"},
             Case{"tiles/a?.laz", "tiles/a?.laz"},  // a local name is shown as it is
         }) {
        EXPECT_EQ(display_location(c.location), c.shown) << c.location;
    }
}

TEST(RemoteLocation, S3AddressesAndSigning) {
    struct Case {
        const char* location;
        std::map<std::string, std::string> environment;
        const char* url;
        bool signed_;
        const char* region;
    };
    const std::map<std::string, std::string> keys{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
    auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> more) {
        base.insert(more.begin(), more.end());
        return base;
    };
    const Case cases[] = {
        {"s3://survey/tiles/a.laz", {}, "https://survey.s3.us-east-1.amazonaws.com/tiles/a.laz", false, ""},
        {"s3://survey/a.laz", {{"AWS_DEFAULT_REGION", "eu-west-3"}}, "https://survey.s3.eu-west-3.amazonaws.com/a.laz",
         false, ""},
        {"s3://survey/a.laz", {{"AWS_DEFAULT_REGION", "eu-west-3"}, {"AWS_REGION", "ca-central-1"}},
         "https://survey.s3.ca-central-1.amazonaws.com/a.laz", false, ""},
        {"s3://survey/dir/a b+c%.laz", {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}},
         "http://127.0.0.1:9000/survey/dir/a%20b%2Bc%25.laz", false, ""},
        {"s3://survey/a.laz", with(keys, {{"AWS_REGION", "eu-west-3"}}),
         "https://survey.s3.eu-west-3.amazonaws.com/a.laz", true, "eu-west-3"},
        {"s3://survey/a.laz", {{"AWS_ACCESS_KEY_ID", "AKID"}}, "https://survey.s3.us-east-1.amazonaws.com/a.laz", false,
         ""},  // half the credentials: anonymous
        {"https://host/a.laz?sig=1", keys, "https://host/a.laz?sig=1", false, ""},  // plain URLs are never signed
    };
    for (const Case& c : cases) {
        las::Result<RemoteTarget> target = resolve(c.location, environment_of(c.environment));
        ASSERT_TRUE(target.has_value()) << c.location;
        EXPECT_EQ(target->url, c.url) << c.location;
        ASSERT_EQ(target->signing.has_value(), c.signed_) << c.location;
        if (c.signed_) {
            EXPECT_EQ(target->signing->region, c.region);
            EXPECT_EQ(target->signing->access_key_id, "AKID");
            EXPECT_EQ(target->signing->session_token, "");
        }
    }
}

TEST(RemoteLocation, TrustedCertificatesComeFromCurlsVariableThenOpenSsls) {
    const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
        {{}, ""},
        {{{"SSL_CERT_FILE", "/etc/b.pem"}}, "/etc/b.pem"},
        {{{"SSL_CERT_FILE", "/etc/b.pem"}, {"CURL_CA_BUNDLE", "/etc/a.pem"}}, "/etc/a.pem"},
    };
    for (const auto& [environment, expected] : cases) {
        for (const char* location : {"https://host/a.laz", "s3://survey/a.laz"}) {
            las::Result<RemoteTarget> target = resolve(location, environment_of(environment));
            ASSERT_TRUE(target.has_value()) << location;
            EXPECT_EQ(target->ca_bundle, expected) << location;
        }
    }
}

TEST(RemoteLocation, MalformedS3LocationsFail) {
    for (const char* location : {"s3://", "s3://bucket", "s3://bucket/", "s3:///key.laz"}) {
        las::Result<RemoteTarget> target = resolve(location, environment_of({}));
        ASSERT_FALSE(target.has_value()) << location;
        EXPECT_EQ(target.error().kind, las::ErrorKind::Remote);
        EXPECT_NE(target.error().message.find("s3://BUCKET/KEY"), std::string::npos);
    }
}

TEST(RangeMerge, CloseRangesShareARequestWithinItsSize) {
    using R = las::ByteRange;
    struct Case {
        const char* name;
        std::vector<R> ranges;
        uint64_t size;
        std::vector<MergedRange> merged;
    };
    const uint64_t gap = 100, most = 1000;
    const Case cases[] = {
        {"touching", {{0, 10}, {10, 10}}, 5000, {{0, 20, 20}}},
        {"gap at the limit", {{0, 10}, {110, 10}}, 5000, {{0, 120, 20}}},
        {"gap past the limit", {{0, 10}, {111, 10}}, 5000, {{0, 10, 10}, {111, 10, 10}}},
        {"size limit", {{0, 600}, {600, 400}, {1000, 1}}, 5000, {{0, 1000, 1000}, {1000, 1, 1}}},
        {"one range beyond the size limit", {{0, 3000}, {3000, 10}}, 5000, {{0, 3000, 3000}, {3000, 10, 10}}},
        {"clipped at the end", {{4990, 100}, {6000, 5}}, 5000, {{4990, 10, 10}}},
        {"empty ranges dropped", {{5, 0}, {20, 5}}, 5000, {{20, 5, 5}}},
        {"nothing", {}, 5000, {}},
    };
    for (const Case& c : cases) {
        std::vector<MergedRange> merged = merge_ranges(c.ranges, c.size, gap, most);
        ASSERT_EQ(merged.size(), c.merged.size()) << c.name;
        for (size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].offset, c.merged[i].offset) << c.name;
            EXPECT_EQ(merged[i].length, c.merged[i].length) << c.name;
            EXPECT_EQ(merged[i].wanted, c.merged[i].wanted) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::io
