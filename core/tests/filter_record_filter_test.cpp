// RecordFilter on hand-made records of both families: the return words over every
// pair of return number and count, the class flags where each family keeps them,
// overlap as class 12 in formats 0-5, and what refusal() and compile() turn down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "filter/attribute_filter.hpp"
#include "filter/record_filter.hpp"
#include "las/point_format.hpp"

namespace vantrel::core {
namespace {

// The tests only use format numbers 0 to 10, for which from_number gives a value.
las::PointFormat format(uint8_t number) { return las::PointFormat::from_number(number).value(); }

// The filter must first pass refusal(), which gives a message only when it rejects. It is then
// compiled against the given point format.
RecordFilter compiled(const AttributeFilter& filter, uint8_t format_number) {
    EXPECT_FALSE(AttributeFilter::refusal(filter));
    auto result = RecordFilter::compile(filter, format(format_number));
    EXPECT_TRUE(result) << result.error().to_string();
    return *result;
}

// A record of format 1 (legacy, with GPS time) or 6 (extended).
struct Record {
    // When extended is set the record uses the format 6 layout; otherwise it uses the format 1
    // layout.
    bool extended = false;
    // r is the return number, n is the number of returns, and flags holds the class flag bits. The
    // defaults make a single return of class 1 with no flags.
    unsigned r = 1, n = 1, classification = 1, flags = 0;
    double gps = 0.0;
    std::vector<uint8_t> bytes() const {
        // These are the LAS record lengths: 28 bytes for format 1 and 30 for format 6. Every unset
        // byte stays zero.
        std::vector<uint8_t> raw(extended ? 30 : 28, 0);
        if (extended) {
            // In format 6, byte 14 has the return number in its low four bits and the count in its
            // high four. Byte 15 has the class flags, byte 16 the full 8-bit class, and the GPS
            // time starts at offset 22.
            raw[14] = static_cast<uint8_t>((n << 4) | r);
            raw[15] = static_cast<uint8_t>(flags);
            raw[16] = static_cast<uint8_t>(classification);
            std::memcpy(raw.data() + 22, &gps, 8);
        } else {
            // In format 1, the return number takes three bits and the count takes bits 3 to 5.
            // Byte 15 packs the class into its low five bits, with the three flags above it. The
            // GPS time starts at offset 20.
            raw[14] = static_cast<uint8_t>((n << 3) | r);
            raw[15] = static_cast<uint8_t>((flags << 5) | classification);
            std::memcpy(raw.data() + 20, &gps, 8);
        }
        return raw;
    }
};

// The lambdas define the words. "first" is r == 1, and "last" is r >= 1 with r >= n. "only" is r
// == 1 with n <= 1, and "last_of_many" is r >= 2 with r >= n. For example, r = 3, n = 2 counts as
// last, while r = 0 matches no word. The whole grid is tried, including pairs that make no sense.
TEST(RecordFilter, ReturnWordsOverEveryNumberAndCount) {
    struct Word {
        ReturnWord word;
        bool (*expected)(unsigned r, unsigned n);
    };
    const Word words[] = {
        {ReturnWord::first, [](unsigned r, unsigned) { return r == 1; }},
        {ReturnWord::last, [](unsigned r, unsigned n) { return r >= 1 && r >= n; }},
        {ReturnWord::only, [](unsigned r, unsigned n) { return r == 1 && n <= 1; }},
        {ReturnWord::last_of_many, [](unsigned r, unsigned n) { return r >= 2 && r >= n; }},
    };
    for (const bool extended : {false, true}) {
        // top is the largest value the field can hold: 7 in three bits, 15 in four.
        const unsigned top = extended ? 15 : 7;
        for (const Word& w : words) {
            AttributeFilter filter;
            filter.return_word = w.word;
            const RecordFilter test = compiled(filter, extended ? 6 : 1);
            for (unsigned r = 0; r <= top; ++r) {
                for (unsigned n = 0; n <= top; ++n) {
                    Record record{extended, r, n};
                    EXPECT_EQ(test.keeps(record.bytes().data()), w.expected(r, n))
                        << return_word_name(w.word) << " r=" << r << " n=" << n << " extended=" << extended;
                }
            }
        }
    }
    // Return number 0 is kept only when listed.
    AttributeFilter zero;
    // A list of return numbers matches on the return number alone: (3, 2) is kept even though r
    // exceeds n, and (1, 2) is dropped.
    zero.return_numbers = {{0, 3}};
    const RecordFilter test = compiled(zero, 6);
    EXPECT_TRUE(test.keeps(Record{true, 0, 0}.bytes().data()));
    EXPECT_TRUE(test.keeps(Record{true, 3, 2}.bytes().data()));
    EXPECT_FALSE(test.keeps(Record{true, 1, 2}.bytes().data()));
}

// drop points at the AttributeFilter flag being tested. The flag bits are 1 for synthetic, 2 for
// keypoint and 4 for withheld in both families; they are just stored in different bytes.
TEST(RecordFilter, ClassFlagsAndOverlapInBothFamilies) {
    struct Case {
        const char* name;
        bool AttributeFilter::*drop;
        unsigned legacy_flag;    // bit of the three high classification bits
        unsigned extended_flag;  // bit of the four class flags
    };
    const Case cases[] = {
        {"synthetic", &AttributeFilter::drop_synthetic, 1, 1},
        {"keypoint", &AttributeFilter::drop_keypoint, 2, 2},
        {"withheld", &AttributeFilter::drop_withheld, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeFilter filter;
        filter.*c.drop = true;
        const RecordFilter legacy = compiled(filter, 1);
        const RecordFilter extended = compiled(filter, 6);
        // Each record carries exactly one flag bit on class 2, and it is kept unless that bit
        // belongs to the dropped flag.
        for (unsigned bit : {1u, 2u, 4u}) {
            EXPECT_EQ(legacy.keeps(Record{false, 1, 1, 2, bit}.bytes().data()), bit != c.legacy_flag) << bit;
            EXPECT_EQ(extended.keeps(Record{true, 1, 1, 2, bit}.bytes().data()), bit != c.extended_flag) << bit;
        }
        // Flag 8 exists only in format 6, and the synthetic, keypoint and withheld drops leave it
        // alone.
        EXPECT_TRUE(extended.keeps(Record{true, 1, 1, 2, 8}.bytes().data()));
    }
    AttributeFilter overlap;
    overlap.drop_overlap = true;
    const RecordFilter legacy = compiled(overlap, 1);
    const RecordFilter extended = compiled(overlap, 6);
    // Format 1 has no overlap flag, so drop_overlap drops class 12 there. In format 6 it drops
    // flag 8 instead and keeps class 12.
    EXPECT_FALSE(legacy.keeps(Record{false, 1, 1, 12}.bytes().data()));
    EXPECT_TRUE(legacy.keeps(Record{false, 1, 1, 2}.bytes().data()));
    EXPECT_FALSE(extended.keeps(Record{true, 1, 1, 2, 8}.bytes().data()));
    EXPECT_TRUE(extended.keeps(Record{true, 1, 1, 12}.bytes().data()));  // class 12 is just a class there

    // Classes: 5 bits in formats 0-5, so the flags above them never change the class.
    AttributeFilter ground;
    ground.classes = {{2}};
    // In format 1, class 2 with all three flags set still reads as class 2. In format 6, class 130
    // has the same low five bits as 2 but is a different class, so it is dropped.
    EXPECT_TRUE(compiled(ground, 1).keeps(Record{false, 1, 1, 2, 7}.bytes().data()));
    EXPECT_FALSE(compiled(ground, 6).keeps(Record{true, 1, 1, 130}.bytes().data()));
}

// Both bounds of the window are inclusive. NaN fails every comparison, so it is dropped even when
// the window is infinite on both sides.
TEST(RecordFilter, GpsTimeWindowIsInclusiveAndNeverKeepsNaN) {
    AttributeFilter window;
    window.gps_time = {{10.0, 20.0}};
    for (const bool extended : {false, true}) {
        const RecordFilter test = compiled(window, extended ? 6 : 1);
        // Each record is a single return of class 1 with no flags and GPS time t.
        auto keeps = [&](double t) { return test.keeps(Record{extended, 1, 1, 1, 0, t}.bytes().data()); };
        EXPECT_TRUE(keeps(10.0));
        EXPECT_TRUE(keeps(20.0));
        EXPECT_FALSE(keeps(std::nextafter(10.0, 0.0)));
        EXPECT_FALSE(keeps(std::nextafter(20.0, 30.0)));
        EXPECT_FALSE(keeps(std::numeric_limits<double>::quiet_NaN()));
    }
    AttributeFilter everything;
    everything.gps_time = {{-INFINITY, INFINITY}};
    EXPECT_FALSE(compiled(everything, 6).keeps(Record{true, 1, 1, 1, 0, NAN}.bytes().data()));
}

// compile() refuses a GPS window for formats 0 and 2, which store no GPS time, with an
// InvalidFilter error that names the format. Formats 1 and 3 to 10 accept it.
TEST(RecordFilter, FormatsWithoutGpsTimeCannotAnswerAWindow) {
    AttributeFilter window;
    window.gps_time = {{0.0, 1.0}};
    for (const uint8_t number : {0, 2}) {
        auto result = RecordFilter::compile(window, format(number));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), Error::Kind::InvalidFilter);
        EXPECT_EQ(result.error().to_string(), "Invalid filter: gps_time needs GPS times, which point format " +
                                                  std::to_string(number) + " does not store");
    }
    for (const uint8_t number : {1, 3, 4, 5, 6, 7, 8, 9, 10}) EXPECT_TRUE(RecordFilter::compile(window, format(number)));
}

// Every refusal message starts with the field name. List fields must not be empty. classes and
// user_data must be in 0..255, returns in 0..15, and intensity and point_source_ids in 0..65535.
// Each range needs min <= max, and gps_time also refuses a NaN bound.
TEST(AttributeFilter, RefusalNamesTheField) {
    struct Case {
        const char* expected;
        void (*set)(AttributeFilter&);
    };
    const Case cases[] = {
        {"classes must not be empty", [](AttributeFilter& f) { f.classes.emplace(); }},
        {"classes: 256 is out of range 0..255", [](AttributeFilter& f) { f.classes = {{2, 256}}; }},
        {"classes: -1 is out of range 0..255", [](AttributeFilter& f) { f.classes = {{-1}}; }},
        {"returns: 16 is out of range 0..15", [](AttributeFilter& f) { f.return_numbers = {{16}}; }},
        {"returns must not be empty", [](AttributeFilter& f) { f.return_numbers.emplace(); }},
        {"intensity: min 10 is greater than max 5", [](AttributeFilter& f) { f.intensity = {{10, 5}}; }},
        {"intensity: 65536 is out of range 0..65535", [](AttributeFilter& f) { f.intensity = {{0, 65536}}; }},
        {"gps_time: min 2.5 is greater than max 1", [](AttributeFilter& f) { f.gps_time = {{2.5, 1.0}}; }},
        {"gps_time: a bound is NaN", [](AttributeFilter& f) { f.gps_time = {{NAN, 1.0}}; }},
        {"scan_angle: min 3 is greater than max -3", [](AttributeFilter& f) { f.scan_angle = {{3.0, -3.0}}; }},
        {"user_data: 300 is out of range 0..255", [](AttributeFilter& f) { f.user_data = {{300}}; }},
        {"point_source_ids: 65536 is out of range 0..65535", [](AttributeFilter& f) { f.point_source_ids = {{65536}}; }},
        {"point_source_ids must not be empty", [](AttributeFilter& f) { f.point_source_ids.emplace(); }},
    };
    for (const Case& c : cases) {
        AttributeFilter filter;
        c.set(filter);
        const auto refusal = AttributeFilter::refusal(filter);
        ASSERT_TRUE(refusal) << c.expected;
        EXPECT_EQ(*refusal, c.expected);
    }
    // Duplicate and unordered classes, equal intensity bounds and infinite GPS bounds all pass.
    // normalized() sorts the classes and drops duplicates, so {0, 255, 2, 2} becomes {0, 2, 255}.
    AttributeFilter sound;
    sound.classes = {{0, 255, 2, 2}};
    sound.intensity = {{7, 7}};
    sound.gps_time = {{-INFINITY, INFINITY}};
    EXPECT_FALSE(AttributeFilter::refusal(sound));
    EXPECT_EQ(sound.normalized().classes, (std::vector<int64_t>{0, 2, 255}));
}

}  // namespace
}  // namespace vantrel::core
