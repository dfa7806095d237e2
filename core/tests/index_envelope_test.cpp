// The envelope parser on hand-built geometry headers, and the UTF-8 check behind
// the location column's conversion error.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "gpkg_fixture.hpp"
#include "index/reader.hpp"
#include "index/row_value.hpp"

namespace vantrel::core {
namespace {

// Used in the NaN cases below, where the envelope parser's ordering test meets values that compare
// false with everything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A header of `size` bytes: "GP", version, flags, srs_id, then min x, max x, min y,
// max y little-endian as far as the size allows, then filler.
std::vector<uint8_t> header(size_t size, uint8_t flags, Rect stored = {1.5, -2.0, 3.25, 4.0}) {
    // envelope_blob builds a full 40-byte xy header. Resizing then cuts it (header(7) stops inside
    // the fixed part) or pads it with 0xAB filler (header(133) stands for a value with a WKB body
    // after the envelope).
    std::vector<uint8_t> bytes = test::envelope_blob(stored, flags).bytes;
    bytes.resize(size, 0xAB);
    return bytes;
}

// Starts from a valid 40-byte xy header, so the magic bytes are the only thing wrong with it.
std::vector<uint8_t> with_magic(uint8_t b0, uint8_t b1) {
    auto bytes = header(40, 0x03);
    bytes[0] = b0;
    bytes[1] = b1;
    return bytes;
}

// Compares bit patterns, so a NaN expectation matches a NaN result and 0.0 differs from -0.0.
// Plain == would fail every NaN case.
bool same_double(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

struct EnvelopeCase {
    std::string name;
    std::vector<uint8_t> blob;
    std::variant<Rect, std::string> expected;  // the envelope, or InvalidGeometry's display text
};

// Prefixes a message the way an InvalidGeometry error displays it.
std::string invalid(const std::string& message) { return "Invalid geometry in tile index: " + message; }

// The cases set the order of checks. Length is checked first: seven bytes with a bad magic still
// report "too short", so at least 8 bytes are needed. Magic comes next, then the indicator:
// indicators 0 and 6 report their own errors at 8 bytes. Only then is the envelope length checked:
// 39 bytes is too short even for xyzm, and 40 bytes give xy. Each pair is ordered by x0 < x1. With
// {NaN, 0, 5, 1}, NaN < 5 is false, so min x and max x swap, giving {5, 0, NaN, 1}.
TEST(ExtractBoundsFromBlob, TableOfHeaders) {
    const Rect plain{1.5, -2.0, 3.25, 4.0};
    std::vector<EnvelopeCase> cases = {
        {"empty", {}, invalid("Geometry blob too short")},
        {"7 bytes", header(7, 0x03), invalid("Geometry blob too short")},
        {"7 bytes, bad magic", {0, 0, 0, 0, 0, 0, 0}, invalid("Geometry blob too short")},
        {"8 bytes, xy", header(8, 0x03), invalid("Geometry blob too short for envelope")},
        {"39 bytes, xy", header(39, 0x03), invalid("Geometry blob too short for envelope")},
        {"39 bytes, xyzm", header(39, 0x09), invalid("Geometry blob too short for envelope")},
        {"40 bytes, xy", header(40, 0x03), plain},
        {"full value with WKB body", header(133, 0x03), plain},
        {"magic PG", with_magic(0x50, 0x47), invalid("Invalid GeoPackage geometry magic bytes")},
        {"magic GQ", with_magic(0x47, 0x51), invalid("Invalid GeoPackage geometry magic bytes")},
        {"magic zero", with_magic(0x00, 0x50), invalid("Invalid GeoPackage geometry magic bytes")},
        // Indicator = bits 1-3 of the flags byte, with the little-endian bit set.
        {"indicator 0", header(40, 0x01), invalid("Geometry has no envelope - WKB parsing not yet implemented")},
        {"indicator 0, 8 bytes", header(8, 0x01), invalid("Geometry has no envelope - WKB parsing not yet implemented")},
        {"indicator 1", header(40, 0x03), plain},
        {"indicator 2", header(40, 0x05), plain},
        {"indicator 3", header(40, 0x07), plain},
        {"indicator 4", header(72, 0x09), plain},
        {"indicator 5", header(40, 0x0B), invalid("Unknown envelope type: 5")},
        {"indicator 6, 8 bytes", header(8, 0x0D), invalid("Unknown envelope type: 6")},
        {"indicator 7", header(40, 0x0F), invalid("Unknown envelope type: 7")},
        // Byte order, empty and extended-type bits change nothing: always little-endian.
        {"big-endian flag", header(40, 0x02), plain},
        {"empty and extended bits", header(40, 0x32), plain},
        {"reversed x", header(40, 0x03, {3.25, -2.0, 1.5, 4.0}), plain},
        {"reversed y", header(40, 0x03, {1.5, 4.0, 3.25, -2.0}), plain},
        {"degenerate point", header(40, 0x03, {7, 7, 7, 7}), Rect{7, 7, 7, 7}},
        // A pair holding NaN is exchanged (the test is x0 < x1).
        {"NaN min x", header(40, 0x03, {kNaN, 0, 5, 1}), Rect{5, 0, kNaN, 1}},
        {"NaN max x", header(40, 0x03, {0, 0, kNaN, 1}), Rect{kNaN, 0, 0, 1}},
        {"NaN min y", header(40, 0x03, {0, kNaN, 1, 5}), Rect{0, 5, 1, kNaN}},
        {"NaN both y", header(40, 0x03, {0, kNaN, 1, kNaN}), Rect{0, kNaN, 1, kNaN}},
    };
    // Byte 2 is the version, set to a value no writer uses; parsing still succeeds.
    auto version = header(40, 0x03);
    version[2] = 0xFF;
    cases.push_back({"version byte ignored", version, plain});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The static parser is called directly on the blob, with no database involved.
        auto result = TileIndexReader::extract_bounds_from_blob(c.blob);
        // A string expectation means the parse must fail with that exact text and with kind
        // InvalidGeometry.
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), Error::Kind::InvalidGeometry);
            EXPECT_EQ(result.error().to_string(), *text);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().to_string();
            const Rect& want = std::get<Rect>(c.expected);
            // Each field is checked on its own so that a swapped pair shows which field went
            // wrong.
            EXPECT_TRUE(same_double(result->min_x, want.min_x)) << result->min_x;
            EXPECT_TRUE(same_double(result->min_y, want.min_y)) << result->min_y;
            EXPECT_TRUE(same_double(result->max_x, want.max_x)) << result->max_x;
            EXPECT_TRUE(same_double(result->max_y, want.max_y)) << result->max_y;
        }
    }
}

// In each stored pair the min is below the max, so no exchange happens. Any change in the result
// must therefore come from byte decoding or from mixing up fields (the header stores min x, max x,
// min y, max y, while Rect holds min x, min y, max x, max y).
TEST(ExtractBoundsFromBlob, DecodesEveryByteOfEachValue) {
    // Values whose eight bytes all differ, so a swapped or shifted byte shows.
    const Rect stored{std::bit_cast<double>(0x4123456789ABCDEFull), std::bit_cast<double>(0x40FEDCBA98765432ull),
                      std::bit_cast<double>(0x4133445566778899ull), std::bit_cast<double>(0x411122334455AA66ull)};
    auto result = TileIndexReader::extract_bounds_from_blob(header(40, 0x03, stored));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::bit_cast<uint64_t>(result->min_x), 0x4123456789ABCDEFull);
    EXPECT_EQ(std::bit_cast<uint64_t>(result->max_x), 0x4133445566778899ull);
    EXPECT_EQ(std::bit_cast<uint64_t>(result->min_y), 0x40FEDCBA98765432ull);
    EXPECT_EQ(std::bit_cast<uint64_t>(result->max_y), 0x411122334455AA66ull);
}

// An invalid byte reports the length of the valid prefix it ends: E2 82 followed by '(' is "of 2
// bytes". Input that ends inside a sequence is reported as "incomplete" instead. Overlong forms,
// surrogates and code points above U+10FFFF fail at their lead byte with length 1. An embedded NUL
// counts as valid.
TEST(Utf8Error, DescribesTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        std::string expected;  // "" when valid
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"tiles/a.laz", ""},
        {"\xC3\xA9t\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80", ""},  // 2, 3 and 4-byte sequences
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong lead
        {"a\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"xy\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 2"},
        {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\xA9\xC3", "incomplete utf-8 byte sequence from index 2"},
        {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xFF\xC3", "invalid utf-8 sequence of 1 bytes from index 0"},  // first failure wins
        {std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the raw bytes, so the trace stays readable for invalid input.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        auto error = sqlite::utf8_error(c.bytes);
        // utf8_error gives an empty optional for valid text, which value_or maps to the "" the
        // table uses.
        EXPECT_EQ(error.value_or(""), c.expected);
    }
}

}  // namespace
}  // namespace vantrel::core
