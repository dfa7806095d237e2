// Point formats, text forms and the header assembly rules.
#include <gtest/gtest.h>

#include "las/header.hpp"
#include "las/point_format.hpp"

namespace las {
namespace {

// Dereferences the result of from_number without a check, so callers pass only numbers it accepts;
// in this file that is 0 to 10, since 11 comes back as an error.
PointFormat format(uint8_t number) { return *PointFormat::from_number(number); }

TEST(PointFormat, NumbersAndRecordLengths) {
    // Record lengths indexed by format number. For example, format 3 is 34 bytes, and the
    // extra-bytes check below builds on that.
    const uint16_t lengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    for (uint8_t n = 0; n <= 10; ++n) {
        const PointFormat f = format(n);
        EXPECT_EQ(f.number(), n);
        EXPECT_EQ(f.record_length(), lengths[n]) << int(n);
        // to_string names only the number, while debug_string, used below, is the form printed in
        // failure messages.
        EXPECT_EQ(to_string(f), "point format " + std::to_string(n));
    }
    PointFormat with_extra = format(3);
    // Extra bytes are added to the numbered length: 34 + 5 = 39.
    with_extra.extra_bytes = 5;
    EXPECT_EQ(with_extra.record_length(), 39);
    // 11 is the first number past the table, and its error carries the rejected number in the
    // text.
    EXPECT_EQ(PointFormat::from_number(11).error().message, "invalid format number: 11");
}

TEST(PointFormat, AttributesWithoutANumber) {
    // Each of the four formats below changes one flag of a numbered format, so that its set of
    // attributes matches no number and number() must be empty.
    PointFormat nir_without_color = format(6);
    nir_without_color.has_nir = true;
    PointFormat legacy_nir = format(3);
    legacy_nir.has_nir = true;
    PointFormat waveform_without_time = format(0);
    waveform_without_time.has_waveform = true;
    PointFormat extended_without_time = format(6);
    extended_without_time.has_gps_time = false;
    for (const PointFormat& f : {nir_without_color, legacy_nir, waveform_without_time, extended_without_time}) {
        EXPECT_FALSE(f.number().has_value()) << debug_string(f);
    }
}

TEST(TextForms, VersionAndTransform) {
    EXPECT_EQ(to_string(Version{1, 4}), "1.4");
    EXPECT_EQ(debug_string(Version{1, 2}), "Version { major: 1, minor: 2 }");
    // A transform prints as a backquoted "scale * x + offset" in plain decimal, never with an
    // exponent: -1e21 prints every integer digit and 1e-7 prints as 0.0000001.
    EXPECT_EQ(to_string(Transform{0.01, 0.0}), "`0.01 * x + 0`");
    EXPECT_EQ(to_string(Transform{0.001, -1e21}), "`0.001 * x + -1000000000000000000000`");
    EXPECT_EQ(to_string(Transform{1e-7, 2.5}), "`0.0000001 * x + 2.5`");
}

// Builds a record with user id "test", the given record id, an empty description and size bytes of
// value 7. The cases below use a size of 65536 as one byte more than a 16-bit VLR length can hold.
Vlr record_of_size(uint16_t id, size_t size) { return Vlr{"test", id, "", std::vector<uint8_t>(size, 7)}; }

// One table-driven case: a default Header gets its version, then change() alters it, then
// assemble() must succeed when failure is nullptr, or fail with exactly that text otherwise.
struct AssemblyCase {
    const char* name;
    Version version;
    // A plain function pointer, so each case's lambda must capture nothing.
    void (*change)(Header&);
    const char* failure;  // nullptr: passes
};

const AssemblyCase kAssemblyCases[] = {
    {"plain 1.2", {1, 2}, [](Header&) {}, nullptr},
    {"file source id in 1.0", {1, 0}, [](Header& h) { h.file_source_id = 5; },
     "feature FileSourceId is not supported by version 1.0"},
    {"file source id in 1.1", {1, 1}, [](Header& h) { h.file_source_id = 5; }, nullptr},
    {"synthetic returns in 1.2", {1, 2}, [](Header& h) { h.has_synthetic_return_numbers = true; },
     "feature SyntheticReturnNumbers is not supported by version 1.2"},
    {"standard gps time in 1.1", {1, 1}, [](Header& h) { h.gps_time_type = GpsTimeType::Standard; },
     "feature GpsStandardTime is not supported by version 1.1"},
    {"first failing rule wins", {1, 0},
     [](Header& h) {
         // In 1.0 both this field and format 2 are refused; the expected message shows that the
         // feature checks run before the point-format check.
         h.file_source_id = 1;
         h.point_format = format(2);
     },
     "feature FileSourceId is not supported by version 1.0"},
    {"color in 1.1", {1, 1}, [](Header& h) { h.point_format = format(2); },
     "version 1.1 does not support point format 2"},
    {"waveform in 1.2", {1, 2}, [](Header& h) { h.point_format = format(4); },
     "version 1.2 does not support point format 4"},
    {"extended in 1.3", {1, 3}, [](Header& h) { h.point_format = format(6); },
     "version 1.3 does not support point format 6"},
    {"format 10 in 1.4", {1, 4}, [](Header& h) { h.point_format = format(10); }, nullptr},
    {"unknown version", {1, 6}, [](Header& h) { h.point_format = format(6); },
     "version 1.6 does not support point format 6"},
    {"standard gps time in 1.5", {1, 5},
     [](Header& h) {
         // Version 1.5 refuses the default format 0, so format 6 is set first to leave the GPS
         // time as the only thing under test.
         h.point_format = format(6);
         h.gps_time_type = GpsTimeType::Standard;
     },
     nullptr},
    {"offset gps time in 1.5", {1, 5},
     [](Header& h) {
         h.point_format = format(6);
         h.gps_time_type = GpsTimeType::Standard;
         // The offset is accepted here only because the standard-time flag is also set, as the
         // next case shows.
         h.gps_time_offset = 1500;
     },
     nullptr},
    {"offset gps time without the standard time flag", {1, 5},
     [](Header& h) {
         // Without standard time the offset gets its own message rather than a version message,
         // even though 1.5 supports the offset.
         h.point_format = format(6);
         h.gps_time_offset = 1500;
     },
     "the GPS time offset flag is set without the standard GPS time flag"},
    {"offset gps time in 1.4", {1, 4},
     [](Header& h) {
         // Version 1.4 accepts standard time, so the refusal names the offset feature.
         h.gps_time_type = GpsTimeType::Standard;
         h.gps_time_offset = 1000;
     },
     "feature GpsTimeOffset is not supported by version 1.4"},
    {"WKT in 1.3", {1, 3}, [](Header& h) { h.has_wkt_crs = true; }, "feature WktCrs is not supported by version 1.3"},
    {"EVLRs in 1.5 stay EVLRs", {1, 5},
     [](Header& h) {
         // Format 7 because 1.5 refuses formats 0 to 5; the 10-byte EVLR stays in evlrs.
         h.point_format = format(7);
         h.evlrs.push_back(record_of_size(1, 10));
     },
     nullptr},
    {"small EVLR in 1.3 becomes a VLR", {1, 3}, [](Header& h) { h.evlrs.push_back(record_of_size(1, 10)); },
     nullptr},
    {"large EVLR in 1.3", {1, 3}, [](Header& h) { h.evlrs.push_back(record_of_size(1, 65536)); },
     "feature Evlrs is not supported by version 1.3"},
    {"large VLR in 1.2 becomes an EVLR", {1, 2}, [](Header& h) { h.vlrs.push_back(record_of_size(1, 65536)); },
     "feature Evlrs is not supported by version 1.2"},
    {"point padding without EVLRs", {1, 4}, [](Header& h) { h.point_padding = {1}; },
     "point padding is only allowed when evlrs are present"},
    {"point padding with EVLRs", {1, 4},
     [](Header& h) {
         // A 1-byte EVLR is enough to make the padding acceptable.
         h.point_padding = {1};
         h.evlrs.push_back(record_of_size(1, 1));
     },
     nullptr},
};

// A fresh Header for each case keeps one case's changes from reaching the next, and every refusal
// must have the Header kind.
TEST(Assemble, RulesInOrder) {
    for (const auto& c : kAssemblyCases) {
        Header header;
        header.version = c.version;
        c.change(header);
        auto result = assemble(header);
        if (c.failure) {
            // ASSERT rather than EXPECT, so that an unexpected success ends the test before
            // result.error() is read.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.failure) << c.name;
            EXPECT_EQ(result.error().kind, ErrorKind::Header) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        }
    }
}

// The point formats each published revision defines; 1.5 removed formats 0-5.
TEST(Assemble, FormatsOfEachVersion) {
    // The inclusive range of formats a version accepts. For example, 1.2 accepts 0 to 3, so format
    // 4 there must fail with "version 1.2 does not support point format 4".
    struct Row {
        Version version;
        uint8_t first, last;
    };
    const Row rows[] = {{{1, 0}, 0, 1}, {{1, 1}, 0, 1}, {{1, 2}, 0, 3},
                        {{1, 3}, 0, 5}, {{1, 4}, 0, 10}, {{1, 5}, 6, 10}};
    for (const Row& row : rows) {
        // Tries all eleven numbered formats against every version, so both the accepted range and
        // the exact refusal text are pinned.
        for (uint8_t number = 0; number <= 10; ++number) {
            Header header;
            header.version = row.version;
            header.point_format = format(number);
            const std::string name = to_string(row.version) + " with format " + std::to_string(number);
            auto result = assemble(header);
            if (number >= row.first && number <= row.last) {
                EXPECT_TRUE(result) << name << ": " << result.error().message;
                continue;
            }
            ASSERT_FALSE(result) << name;
            EXPECT_EQ(result.error().message,
                      "version " + to_string(row.version) + " does not support point format " + std::to_string(number));
        }
    }
}

// The first version of each header feature; every later one keeps it.
TEST(Assemble, FeaturesOfEachVersion) {
    // The inclusive range of minor versions that accept the feature; for every feature in the
    // table it ends at 5.
    struct Feature {
        const char* name;
        uint8_t first_minor;
        uint8_t last_minor;
        void (*set)(Header&);
    };
    const Feature features[] = {
        {"FileSourceId", 1, 5, [](Header& h) { h.file_source_id = 9; }},
        {"GpsStandardTime", 2, 5, [](Header& h) { h.gps_time_type = GpsTimeType::Standard; }},
        {"SyntheticReturnNumbers", 3, 5, [](Header& h) { h.has_synthetic_return_numbers = true; }},
        {"WktCrs", 4, 5, [](Header& h) { h.has_wkt_crs = true; }},
        {"Evlrs", 4, 5, [](Header& h) { h.evlrs.push_back(record_of_size(1, 65536)); }},
        {"GpsTimeOffset", 5, 5,
         [](Header& h) {
             h.gps_time_type = GpsTimeType::Standard;
             h.gps_time_offset = 1250;
         }},
    };
    for (const Feature& feature : features) {
        for (uint8_t minor = 0; minor <= 5; ++minor) {
            Header header;
            header.version = {1, minor};
            // Format 1 is accepted from 1.0 up to 1.4, and 1.5 needs one of formats 6 to 10, so
            // any refusal comes from the feature alone.
            header.point_format = format(minor == 5 ? 6 : 1);
            feature.set(header);
            auto result = assemble(header);
            const std::string name = std::string(feature.name) + " in 1." + std::to_string(minor);
            if (minor >= feature.first_minor && minor <= feature.last_minor) {
                EXPECT_TRUE(result) << name << ": " << result.error().message;
                continue;
            }
            ASSERT_FALSE(result) << name;
            // The offset comes with standard time, which 1.0 and 1.1 refuse first.
            const bool refused_for_standard_time = std::string(feature.name) == "GpsTimeOffset" && minor < 2;
            // For example, GpsTimeOffset in 1.1 expects "feature GpsStandardTime is not supported
            // by version 1.1", while in 1.2 to 1.4 the offset itself is named.
            const std::string refused = refused_for_standard_time ? "GpsStandardTime" : feature.name;
            EXPECT_EQ(result.error().message, "feature " + refused + " is not supported by version 1." +
                                                  std::to_string(minor))
                << name;
        }
    }
}

TEST(Assemble, Version10SignatureBytes) {
    // In 1.0 the padding must end with the pair 0xCC 0xDD, which is appended unless the padding
    // already ends with it: {} gives {CC, DD}, {1, 2} gives {1, 2, CC, DD}, {CC, DD} is unchanged,
    // and {DD} gives {DD, CC, DD}, since a lone DD is not the pair.
    const std::vector<std::vector<uint8_t>> paddings = {{}, {1, 2}, {0xCC, 0xDD}, {0xDD}};
    const std::vector<std::vector<uint8_t>> expected = {
        {0xCC, 0xDD}, {1, 2, 0xCC, 0xDD}, {0xCC, 0xDD}, {0xDD, 0xCC, 0xDD}};
    for (size_t i = 0; i < paddings.size(); ++i) {
        Header header;
        header.version = {1, 0};
        header.vlr_padding = paddings[i];
        EXPECT_EQ(assemble(header)->vlr_padding, expected[i]) << i;
    }
    // From 1.1 on, assemble adds nothing to empty padding.
    Header later;
    later.version = {1, 1};
    EXPECT_TRUE(assemble(later)->vlr_padding.empty());
}

// At 1.4 the 65536-byte VLR 2 cannot stay a VLR; it moves to evlrs behind the records that were
// already EVLRs (3, then 4), while the 3-byte VLR 1 stays.
TEST(Assemble, RedistributionKeepsFormerEvlrsFirst) {
    Header header;
    header.vlrs = {record_of_size(1, 3), record_of_size(2, 65536)};
    header.evlrs = {record_of_size(3, 4), record_of_size(4, 70000)};
    header.version = {1, 4};
    auto at_1_4 = assemble(header);
    ASSERT_TRUE(at_1_4);
    ASSERT_EQ(at_1_4->vlrs.size(), 1u);
    EXPECT_EQ(at_1_4->vlrs[0].record_id, 1);
    ASSERT_EQ(at_1_4->evlrs.size(), 3u);
    EXPECT_EQ(at_1_4->evlrs[0].record_id, 3);
    EXPECT_EQ(at_1_4->evlrs[1].record_id, 4);
    EXPECT_EQ(at_1_4->evlrs[2].record_id, 2);

    // At 1.2 EVLRs are refused, so the small EVLRs 3 and 4 become VLRs placed ahead of the
    // existing VLR 1, and evlrs is left empty.
    Header small;
    small.version = {1, 2};
    small.vlrs = {record_of_size(1, 3)};
    small.evlrs = {record_of_size(3, 4), record_of_size(4, 5)};
    auto at_1_2 = assemble(small);
    ASSERT_TRUE(at_1_2);
    EXPECT_TRUE(at_1_2->evlrs.empty());
    ASSERT_EQ(at_1_2->vlrs.size(), 3u);
    EXPECT_EQ(at_1_2->vlrs[0].record_id, 3);
    EXPECT_EQ(at_1_2->vlrs[1].record_id, 4);
    EXPECT_EQ(at_1_2->vlrs[2].record_id, 1);
}

// minimum_version gives the lowest version that accepts the header, or nullopt when none does; the
// starting version 1.2 plays no part, as the unchanged header yields 1.0.
TEST(Assemble, MinimumVersion) {
    struct Case {
        void (*change)(Header&);
        std::optional<Version> expected;
    };
    const Case cases[] = {
        {[](Header&) {}, Version{1, 0}},
        {[](Header& h) { h.file_source_id = 1; }, Version{1, 1}},
        {[](Header& h) { h.point_format = format(3); }, Version{1, 2}},
        {[](Header& h) { h.gps_time_type = GpsTimeType::Standard; }, Version{1, 2}},
        {[](Header& h) { h.has_synthetic_return_numbers = true; }, Version{1, 3}},
        {[](Header& h) { h.point_format = format(5); }, Version{1, 3}},
        {[](Header& h) { h.point_format = format(6); }, Version{1, 4}},
        {[](Header& h) { h.evlrs.push_back(record_of_size(1, 65536)); }, Version{1, 4}},
        {[](Header& h) { h.has_wkt_crs = true; }, Version{1, 4}},
        {[](Header& h) {
             // The offset needs standard time and one of formats 6 to 10, which together give 1.5.
             h.point_format = format(6);
             h.gps_time_type = GpsTimeType::Standard;
             h.gps_time_offset = 1000;
         },
         Version{1, 5}},
        {[](Header& h) { h.point_format.has_nir = true; }, std::nullopt},
    };
    // The last case sets has_nir on format 0, a format with no number, which no version accepts,
    // so it yields nullopt.
    for (size_t i = 0; i < std::size(cases); ++i) {
        Header header;
        header.version = {1, 2};
        cases[i].change(header);
        EXPECT_EQ(minimum_version(header), cases[i].expected) << i;
    }
}

}  // namespace
}  // namespace las
