// Opening files built byte by byte: header decoding, counts, texts, VLRs, EVLRs,
// paddings, failures, and reading the point data in chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "las/point.hpp"
#include "las/reader.hpp"
#include "las_fixtures.hpp"

namespace las {
namespace {

using testing::RawLas;
using testing::RawVlr;

// Writes the fixture's bytes to a file in the scratch directory and opens it through Reader::open
// on a real path; the name lets a test choose the extension, as the .laz case below does.
Result<Reader> open_bytes(const RawLas& raw, const char* name = "file.las") {
    const auto path = testing::scratch_dir() / name;
    testing::write_file(path, raw.bytes());
    return Reader::open(path);
}

// Concatenates count format 0 records with x = i, y = -i and z = 7, so every record differs and a
// misplaced chunk shows up as unequal bytes; the header counts are left for each test to set.
std::vector<uint8_t> points(size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        auto r = testing::format0_record(static_cast<int32_t>(i), -static_cast<int32_t>(i), 7);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Applies one edit to a default RawLas and serializes it, so each broken file in the failure table
// is described as a single field change.
template <typename Change>
std::vector<uint8_t> build(Change change) {
    RawLas raw;
    change(raw);
    return raw.bytes();
}

TEST(Reader, MissingFileGivesTheSystemMessage) {
    auto reader = Reader::open(testing::scratch_dir() / "missing.las");
    ASSERT_FALSE(reader);
    // The text and code are those of the operating system's not-found error, code 2, so callers
    // see the platform's own wording.
    EXPECT_EQ(reader.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(reader.error().os_error, 2);
}

TEST(Reader, StructuralFailures) {
    struct Case {
        const char* name;
        std::vector<uint8_t> (*make)();
        std::string expected;
    };
    const Case cases[] = {
        {"signature",
         [] {
             auto b = RawLas{}.bytes();
             // Overwriting the fourth byte turns the signature into LASG, which the message lists
             // as decimal bytes.
             b[3] = 'G';
             return b;
         },
         "the file signature is not 'LASF': [76, 65, 83, 71]"},
        {"short file",
         [] {
             auto b = RawLas{}.bytes();
             // Cutting the file to 100 bytes ends it inside the header, so the header read itself
             // runs out of bytes.
             b.resize(100);
             return b;
         },
         "failed to fill whole buffer"},
        {"format number", [] { return build([](RawLas& r) { r.format_byte = 11; }); }, "invalid format number: 11"},
        {"compressed format number", [] { return build([](RawLas& r) { r.format_byte = 0x80 | 12; }); },
         "invalid format number: 12"},
        {"record length", [] { return build([](RawLas& r) { r.format_byte = 1, r.record_length = 27; }); },
         "the point data record length 27 is too small for point format 1"},
        {"point offset", [] { return build([](RawLas& r) { r.point_offset_shift = -1; }); },
         "offset to the point data is too small: 226"},
        {"evlr offset",
         [] {
             RawLas r;
             r.minor = 4;
             r.legacy_count = 2;
             r.points = points(2);
             r.evlrs = {RawVlr{"a", 1, "", {1}}};
             // A 1.4 header of 375 bytes plus two 20-byte format 0 records puts the EVLRs at 415;
             // moving the stored offset down by one gives the 414 in the message, one byte inside
             // the point data.
             r.evlr_offset_shift = -1;
             return r.bytes();
         },
         "offset to the start of the evlrs is too small: 414"},
        {"compressed without laszip vlr", [] { return build([](RawLas& r) { r.format_byte = 0x80; }); },
         "laszip vlr not found"},
        {"vlr past the end",
         [] {
             RawLas r;
             // The VLR claims 100 bytes of data, and removing the last 10 bytes of the file leaves
             // its payload short, so opening fails instead of keeping a partial record.
             r.vlrs = {RawVlr{"a", 1, "", std::vector<uint8_t>(100, 1)}};
             auto b = r.bytes();
             b.resize(b.size() - 10);
             return b;
         },
         "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        const auto path = testing::scratch_dir() / "case.las";
        testing::write_file(path, c.make());
        auto reader = Reader::open(path);
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().message, c.expected) << c.name;
    }
}

TEST(Reader, StrictHeaderTexts) {
    struct Case {
        std::vector<uint8_t> field;
        std::string expected;  // empty: opens
    };
    // text32 pads each field to 32 bytes, as the zero-fill message shows; the cases cover a
    // non-zero byte after the terminating NUL, invalid and truncated UTF-8 at different indices,
    // UTF-8 that is not ASCII, and a plain ASCII name that must open.
    const Case cases[] = {
        {{'a', 'b', 'c', 0, 1},
         "the bytes are not zero-filled: [97, 98, 99, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
         "0, 0, 0, 0, 0, 0, 0, 0, 0]"},
        {{'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
        {{0xE2, 0x82, 'A'}, "invalid utf-8 sequence of 2 bytes from index 0"},
        {{'x', 0xF0, 0x9F, 0x98, 'A'}, "invalid utf-8 sequence of 3 bytes from index 1"},
        {{'a', 'b', 0xC3}, "incomplete utf-8 byte sequence from index 2"},
        {{0xC3, 0xA9}, "this string is not ascii: \xC3\xA9"},
        {{'S', 'C', 'A', 'N'}, ""},
    };
    for (const auto& c : cases) {
        // Both header text fields run through every case, so system identifier and generating
        // software must fail with identical messages.
        for (bool software : {false, true}) {
            RawLas raw;
            (software ? raw.generating_software : raw.system_identifier) = testing::text32(c.field);
            auto reader = open_bytes(raw);
            if (c.expected.empty()) {
                ASSERT_TRUE(reader) << reader.error().message;
                // Getting SCAN back shows the trailing zero fill is dropped from the decoded text.
                EXPECT_EQ(software ? reader->header().generating_software : reader->header().system_identifier,
                          "SCAN");
            } else {
                ASSERT_FALSE(reader) << c.expected;
                EXPECT_EQ(reader.error().message, c.expected);
            }
        }
    }
}

TEST(Reader, VlrTextsNeverFail) {
    RawLas raw;
    // The three VLRs are a clean one, a user id whose NUL is followed by a non-zero byte, and one
    // with an invalid byte in its user id and a non-ASCII UTF-8 description.
    raw.vlrs = {RawVlr{"clean", 1, "described", {9, 8}},
                RawVlr{std::string("ab\0c", 4), 2, "", {}},
                RawVlr{"a\xFF" "b", 3, std::string("\xC3\xA9"), {}}};
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader) << reader.error().message;
    const auto& vlrs = reader->header().vlrs;
    ASSERT_EQ(vlrs.size(), 3u);
    EXPECT_EQ(vlrs[0].user_id, "clean");
    EXPECT_EQ(vlrs[0].description, "described");
    EXPECT_EQ(vlrs[0].data, (std::vector<uint8_t>{9, 8}));
    // Broken rules: the whole field is the text, NULs included.
    std::string with_nul("ab\0c", 4);
    with_nul.append(12, '\0');
    EXPECT_EQ(vlrs[1].user_id, with_nul);
    // The invalid byte becomes the three-byte UTF-8 replacement character instead of failing the
    // open, and the 13 zero bytes after a, 0xFF and b stay in the text.
    EXPECT_EQ(vlrs[2].user_id, "a\xEF\xBF\xBD" "b" + std::string(13, '\0'));
    // The description breaks only the ASCII rule, yet it too is kept whole: its two bytes plus 30
    // zero bytes fill the 32-byte field.
    EXPECT_EQ(vlrs[2].description, "\xC3\xA9" + std::string(30, '\0'));
}

TEST(Reader, PointCounts) {
    struct Case {
        const char* name;
        uint8_t minor;
        uint32_t legacy;
        uint64_t count_64;
        std::array<uint32_t, 5> legacy_by_return;
        std::array<uint64_t, 15> by_return_64;
        uint64_t expected;
        std::map<uint8_t, uint64_t> expected_by_return;
    };
    // In the first case legacy 2 beats the 64-bit 3; in the second, legacy 0 falls back to 3, and
    // by_return_64 slots 0 and 6 become returns 1 and 7; before 1.4 the 64-bit fields are not
    // read; and zero slots in the legacy array are omitted from the map.
    const Case cases[] = {
        {"legacy wins when non-zero", 4, 2, 3, {2}, {0, 3}, 2, {{1, 2}}},
        {"64-bit when legacy is zero", 4, 0, 3, {}, {1, 0, 0, 0, 0, 0, 2}, 3, {{1, 1}, {7, 2}}},
        {"no 64-bit fields before 1.4", 3, 0, 0, {}, {}, 0, {}},
        {"zero counters are left out", 2, 3, 0, {1, 0, 2}, {}, 3, {{1, 1}, {3, 2}}},
    };
    for (const auto& c : cases) {
        RawLas raw;
        raw.minor = c.minor;
        raw.legacy_count = c.legacy;
        raw.count_64 = c.count_64;
        raw.legacy_by_return = c.legacy_by_return;
        raw.by_return_64 = c.by_return_64;
        raw.points = points(3);  // the file holds 3 records whatever the header says
        auto reader = open_bytes(raw);
        ASSERT_TRUE(reader) << c.name << ": " << reader.error().message;
        EXPECT_EQ(reader->header().number_of_points, c.expected) << c.name;
        EXPECT_EQ(reader->header().number_of_points_by_return, c.expected_by_return) << c.name;
        // read_all yields exactly number_of_points records and ignores any further records in the
        // file, so the header count decides how much is read.
        auto records = reader->read_all();
        ASSERT_TRUE(records) << c.name;
        EXPECT_EQ(records->size(), c.expected) << c.name;
    }
}

TEST(Reader, PointDataCutShortDeliversNothing) {
    // Claimed counts far beyond the file must fail by the bytes present, not allocate.
    struct Case {
        uint8_t minor;
        uint32_t legacy;
        uint64_t count_64;
        size_t cut;
    };
    // The cases claim three records with the last one 5 bytes short, four billion records in 1.2,
    // and 2^62 records through the 1.4 64-bit field; in the last two, all three records are
    // present and only the claimed count exceeds them.
    const Case cases[] = {{2, 3, 0, 5}, {2, 4'000'000'000u, 0, 0}, {4, 0, uint64_t{1} << 62, 0}};
    for (const auto& c : cases) {
        RawLas raw;
        raw.minor = c.minor;
        raw.legacy_count = c.legacy;
        raw.count_64 = c.count_64;
        raw.points = points(3);
        raw.points.resize(raw.points.size() - c.cut);
        auto reader = open_bytes(raw);
        // Opening still succeeds, since the point data is only checked against the count when it
        // is read.
        ASSERT_TRUE(reader) << reader.error().message;
        std::vector<uint8_t> chunk;
        // Reading the very first chunk already fails, so no partial chunk is handed out.
        EXPECT_EQ(reader->read_chunk(0, chunk).error().message, "failed to fill whole buffer") << c.legacy;
        auto records = reader->read_all();
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().message, "failed to fill whole buffer");
    }
}

TEST(Reader, DecodesRecordsAndExtraBytes) {
    RawLas raw;
    raw.format_byte = 0;
    // A format 0 record is 20 bytes, so a length of 23 leaves 3 extra bytes per record, which the
    // header reports as extra_bytes.
    raw.record_length = 23;
    raw.scale = {0.5, 0.25, 2};
    raw.offset = {100, 0, -1};
    raw.legacy_count = 1;
    raw.points = testing::format0_record(3, -4, 5, 2);
    raw.points.insert(raw.points.end(), {0xAA, 0xBB, 0xCC});
    raw.header_padding = {1, 2, 3};
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->header().point_format.extra_bytes, 3);
    EXPECT_EQ(reader->header().padding, (std::vector<uint8_t>{1, 2, 3}));
    auto records = reader->read_all();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    const Vector3 xyz = records->xyz(0);
    // Each coordinate is the stored integer times scale plus offset: 3 * 0.5 + 100 = 101.5, -4 *
    // 0.25 + 0 = -1, 5 * 2 - 1 = 9.
    EXPECT_EQ(xyz, (Vector3{101.5, -1.0, 9.0}));
    const Point point = Point::decode(records->record(0), records->format, records->transforms);
    EXPECT_EQ(point.return_number, 2);
    EXPECT_EQ(point.number_of_returns, 1);
    EXPECT_EQ(point.extra_bytes, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    // Format 0 carries no GPS time, so the field stays empty rather than holding zero.
    EXPECT_FALSE(point.gps_time.has_value());
}

TEST(Reader, VersionRaiseLeavesOneWarning) {
    RawLas raw;
    raw.minor = 2;
    // Format 6 cannot be stored in a 1.2 file, so the reader raises the version to 1.4 and records
    // one warning that names both versions.
    raw.format_byte = 6;
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->header().version, (Version{1, 4}));
    EXPECT_EQ(reader->warnings(), std::vector<std::string>{"upgrading las version to 1.4 (from 1.2)"});

    RawLas plain;
    auto unchanged = open_bytes(plain, "plain.las");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->header().version, (Version{1, 2}));
    EXPECT_TRUE(unchanged->warnings().empty());
}

TEST(Reader, Version10GainsTheSignatureBytes) {
    RawLas raw;
    raw.minor = 0;
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader) << reader.error().message;
    // For this 1.0 file, the reader reports these two bytes as vlr_padding instead of dropping
    // them.
    EXPECT_EQ(reader->header().vlr_padding, (std::vector<uint8_t>{0xCC, 0xDD}));
}

TEST(Reader, EvlrsAndPointPadding) {
    RawLas raw;
    raw.minor = 4;
    raw.legacy_count = 2;
    raw.points = points(2);
    raw.point_padding = {5, 6, 7};
    raw.vlr_padding = {1, 2};
    // The second EVLR's 70000 bytes exceed what a VLR's 16-bit length field can hold, so it
    // exercises the wider EVLR length.
    raw.evlrs = {RawVlr{"one", 1, "first", {1}}, RawVlr{"two", 2, "", std::vector<uint8_t>(70000, 2)},
                 RawVlr{"three", 3, "", {}}};
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader) << reader.error().message;
    const Header& h = reader->header();
    ASSERT_EQ(h.evlrs.size(), 3u);
    EXPECT_EQ(h.evlrs[0].user_id, "one");
    EXPECT_EQ(h.evlrs[0].description, "first");
    EXPECT_EQ(h.evlrs[1].data.size(), 70000u);
    EXPECT_EQ(h.evlrs[2].record_id, 3);
    // Both paddings are kept byte for byte, while read_all below still returns only the record
    // bytes, so neither padding leaks into the points.
    EXPECT_EQ(h.point_padding, (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(h.vlr_padding, (std::vector<uint8_t>{1, 2}));
    auto records = reader->read_all();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->bytes, raw.points);
}

// Two format 6 records with GPS times 4.5 and 9.
std::vector<uint8_t> extended_points() {
    // Format 6 records are 30 bytes: x at offset 0, the return byte at 14, and the GPS time double
    // at 22.
    std::vector<uint8_t> out(60, 0);
    for (int i = 0; i < 2; ++i) {
        testing::put_at(out, 30 * i, int32_t{100 * i});
        // 0x11 sets return number 1 of 1, one value in each nibble of the format 6 return byte.
        out[30 * i + 14] = 0x11;
        testing::put_at(out, 30 * i + 22, 4.5 * (i + 1));
    }
    return out;
}

TEST(Reader, Version15HeaderFields) {
    struct Case {
        const char* name;
        uint16_t global_encoding;
        std::optional<uint16_t> offset;
        GpsTimeType type;
    };
    // A stored offset counts only under bit 6; without it the field must be zero and is
    // not carried.
    const Case cases[] = {
        {"offset GPS time", 0x51, 1500, GpsTimeType::Standard},
        {"adjusted standard time", 0x11, std::nullopt, GpsTimeType::Standard},
        {"week time", 0x10, std::nullopt, GpsTimeType::Week},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLas raw;
        raw.minor = 5;
        raw.format_byte = 6;
        // 0x51 sets bits 0, 4 and 6; 0x11 drops bit 6; 0x10 keeps only bit 4. Bit 4 is set in
        // every case, and has_wkt_crs holds in each.
        raw.global_encoding = c.global_encoding;
        raw.count_64 = 2;
        raw.by_return_64[0] = 2;
        raw.points = extended_points();
        raw.max_gps_time = 9.0;
        raw.min_gps_time = 4.5;
        raw.gps_time_offset = 1500;
        raw.evlrs = {RawVlr{"LASF_Projection", 2112, "", {'W', 'K', 'T', 0}}};
        auto reader = open_bytes(raw);
        ASSERT_TRUE(reader) << reader.error().message;
        const Header& h = reader->header();
        EXPECT_EQ(h.version, (Version{1, 5}));
        // Format 6 is native to 1.5, so no version raise happens and no warning is left.
        EXPECT_TRUE(reader->warnings().empty());
        EXPECT_EQ(h.gps_time_type, c.type);
        EXPECT_EQ(h.gps_time_offset, c.offset);
        EXPECT_EQ(h.gps_time_bounds, (GpsTimeBounds{4.5, 9.0}));
        EXPECT_TRUE(h.has_wkt_crs);
        EXPECT_EQ(h.number_of_points, 2u);
        EXPECT_EQ(h.number_of_points_by_return, (std::map<uint8_t, uint64_t>{{1, 2}}));
        ASSERT_EQ(h.evlrs.size(), 1u);
        EXPECT_EQ(h.evlrs[0].record_id, 2112);
        EXPECT_TRUE(h.padding.empty());
        auto records = reader->read_all();
        ASSERT_TRUE(records);
        EXPECT_EQ(records->bytes, raw.points);
    }
}

TEST(Reader, Version15Refusals) {
    struct Case {
        const char* name;
        void (*change)(RawLas&);
        std::string expected;
    };
    const Case cases[] = {
        {"legacy format", [](RawLas& r) { r.format_byte = 1; }, "version 1.5 does not support point format 1"},
        {"offset without standard time", [](RawLas& r) { r.global_encoding = 0x50; },
         "the GPS time offset flag is set without the standard GPS time flag"},
    };
    for (const Case& c : cases) {
        RawLas raw;
        raw.minor = 5;
        raw.format_byte = 6;
        // Each change is applied to an otherwise valid 1.5 format 6 file, so the one edit is what
        // the refusal reports.
        c.change(raw);
        auto reader = open_bytes(raw);
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().message, c.expected) << c.name;
    }
}

TEST(Reader, ZeroPointsGiveAnEmptySequence) {
    RawLas raw;
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader);
    // With no points there are no chunks, and read_all returns an empty sequence rather than an
    // error.
    EXPECT_EQ(reader->chunk_count(), 0u);
    auto records = reader->read_all();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

TEST(Reader, PlainFileNamedLazIsReadPlain) {
    RawLas raw;
    raw.legacy_count = 2;
    raw.points = points(2);
    // The .laz name does not make the reader decompress: the format byte has no compression flag,
    // so the records are read as plain bytes.
    auto reader = open_bytes(raw, "plain.laz");
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_FALSE(reader->header().point_format.is_compressed);
    EXPECT_EQ(reader->read_all()->bytes, raw.points);
}

TEST(Reader, ChunksReadConcurrentlyMatchTheWhole) {
    RawLas raw;
    // With 50000 points per chunk, 120001 points split into 50000, 50000 and 20001, the last chunk
    // taking the remainder.
    raw.legacy_count = 120001;
    raw.points = points(120001);
    auto reader = open_bytes(raw);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->chunk_count(), 3u);
    EXPECT_EQ(reader->chunk_point_count(0), 50000u);
    EXPECT_EQ(reader->chunk_point_count(1), 50000u);
    EXPECT_EQ(reader->chunk_point_count(2), 20001u);
    std::vector<std::vector<uint8_t>> chunks(3);
    std::vector<char> ok(3);  // not vector<bool>: its elements share words, so writes from threads race
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 3; ++i) {
        // All three threads call read_chunk on the same reader at once, each into its own buffer;
        // the joined results must still equal a sequential read_all.
        threads.emplace_back([&, i] { ok[i] = bool(reader->read_chunk(i, chunks[i])); });
    }
    for (auto& t : threads) t.join();
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ok[i]);
        joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
    }
    EXPECT_EQ(joined, raw.points);
    EXPECT_EQ(reader->read_all()->bytes, raw.points);
}

// One ChunkDecoding serving the chunks of several layered files in turn, as a reader
// thread does: the chunks alternate in size and format, and each one's records are
// those read_chunk gives, whatever was read into the decoding before.
TEST(Reader, OneChunkDecodingServesTheChunksOfManyFiles) {
    std::vector<Reader> readers;
    for (const char* name : {"simple.copc.laz", "fullwave.laz", "append-bug.laz"}) {
        const auto path = std::filesystem::path(VANTREL_SHARED_DATA) / "laz" / name;
        // Without the shared files, the whole test is skipped rather than failed.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data file " << path << " is absent";
        auto reader = Reader::open(path);
        ASSERT_TRUE(reader) << reader.error().message;
        ASSERT_TRUE(reader->reads_positions_apart()) << name;
        readers.push_back(std::move(*reader));
    }
    // Rounds alternate between decoding no layers up front and decoding z and GPS time first, so
    // the same decoding sees both orders.
    const LayerSet early[] = {LayerSet{}, LayerSet{}.with(Layer::z).with(Layer::gps_time)};
    ChunkDecoding decoding;
    std::size_t compared = 0;
    for (std::size_t chunk = 0; chunk < readers.front().chunk_count(); ++chunk) {
        for (Reader& reader : readers) {
            // Files with fewer chunks than the first wrap around with chunk % count, so every file
            // takes part in every round.
            const std::size_t i = chunk % reader.chunk_count();
            SCOPED_TRACE("chunk " + std::to_string(i) + " of format " + std::to_string(*reader.header().point_format.number()));
            std::vector<uint8_t> expected;
            ASSERT_TRUE(reader.read_chunk(i, expected));
            ASSERT_TRUE(reader.read_chunk_layers(i, decoding, early[chunk % 2]));
            // records() already has the chunk's full byte size before read_rest fills the
            // remaining layers.
            ASSERT_EQ(decoding.records().size(), expected.size());
            ASSERT_TRUE(decoding.read_rest());
            EXPECT_TRUE(std::ranges::equal(decoding.records(), expected));
            ++compared;
        }
    }
    // compared is rounds times files, so it exceeds the file count only when the first file has at
    // least two chunks, which ensures the decoding was reused across rounds.
    EXPECT_GT(compared, readers.size());

    // Handing the records over leaves the decoding ready for the next chunk.
    std::vector<uint8_t> expected;
    ASSERT_TRUE(readers.front().read_chunk(0, expected));
    ASSERT_TRUE(readers.front().read_chunk_layers(0, decoding, LayerSet{}));
    ASSERT_TRUE(decoding.read_rest());
    // take_records moves the decoded bytes out and leaves records empty; the next
    // read_chunk_layers must still refill it to the same bytes.
    EXPECT_EQ(decoding.take_records(), expected);
    EXPECT_TRUE(decoding.records().empty());
    ASSERT_TRUE(readers.front().read_chunk_layers(0, decoding, LayerSet{}));
    ASSERT_TRUE(decoding.read_rest());
    EXPECT_TRUE(std::ranges::equal(decoding.records(), expected));
}

}  // namespace
}  // namespace las
