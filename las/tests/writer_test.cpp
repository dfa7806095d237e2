// The writer: output kind by name, record conversion rules and their failures, the
// final header (counts, bounds on the grid), implicit close, and LAZ output.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <sys/stat.h>

#include <cmath>

#include "las/point.hpp"
#include "las/reader.hpp"
#include "las/writer.hpp"
#include "las/vlr.hpp"
#include "las_fixtures.hpp"

namespace las {
namespace {

using testing::get_at;
using testing::put_at;

// Builds a header with only version, point format, transforms and system identifier set; every
// other field keeps the Header defaults, and tests change fields on the result before handing it
// to Writer::create.
Header header_for(uint8_t format, Version version, Transforms transforms = {}) {
    Header header;
    header.version = version;
    header.point_format = *PointFormat::from_number(format);
    header.transforms = transforms;
    header.system_identifier = "vantrel test";
    return header;
}

// Gives x, y and z the same scale and offset; with uniform(0.01), a stored integer 1234 stands for
// 12.34, and 12.34 is written back as 1234.
Transforms uniform(double scale, double offset = 0) {
    return {{scale, offset}, {scale, offset}, {scale, offset}};
}

// A raw format 6 record (30 bytes).
struct Extended {
    // The defaults make a valid single-return ground point with a non-zero time (1.5), so a record
    // built from them counts toward the GPS-time bounds.
    int32_t x = 0, y = 0, z = 0;
    uint8_t return_number = 1, number_of_returns = 1;
    uint8_t classification = 2, scanner_channel = 0;
    bool overlap = false;
    int16_t scan_angle = 0;
    double gps_time = 1.5;

    // Lays the fields out at their format 6 offsets: x, y and z at 0, 4 and 8, leaving intensity
    // (12–13) zero. Byte 14 packs return number into the low nibble and number of returns into the
    // high one, so return 3 of 5 gives 0x53. Byte 15 holds the overlap bit 0x08 and the scanner
    // channel from bit 4. Classification is at 16, the scan angle at 18 with user data (17) left
    // zero, and the double time fills 22–29.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> r(30, 0);
        put_at(r, 0, x);
        put_at(r, 4, y);
        put_at(r, 8, z);
        r[14] = static_cast<uint8_t>(return_number | (number_of_returns << 4));
        r[15] = static_cast<uint8_t>((overlap ? 0x08 : 0) | (scanner_channel << 4));
        r[16] = classification;
        put_at(r, 18, scan_angle);
        put_at(r, 22, gps_time);
        return r;
    }
};

// A raw format 1 record (28 bytes).
std::vector<uint8_t> legacy_record(int32_t x, uint8_t return_number = 1, int8_t rank = 0, uint8_t classification = 2) {
    // Starts from a format 0 record holding x and the return number. It puts the classification at
    // byte 15 and the scan angle rank, a signed byte stored as unsigned, at 16. It adds GPS time
    // 2.5 at byte 20, which the later tests read as the format 1 layout.
    auto r = testing::format0_record(x, 0, 0, return_number);
    r[15] = classification;
    r[16] = static_cast<uint8_t>(rank);
    put_at(r, 20, 2.5);
    return r;
}

// Packs raw records of one format under one set of transforms; when these differ from the writer's
// header, the writer has to decode and re-encode each record instead of copying it.
PointRecords records(uint8_t format, Transforms transforms, const std::vector<std::vector<uint8_t>>& list) {
    PointRecords out{*PointFormat::from_number(format), transforms, {}};
    for (const auto& r : list) out.append(r);
    return out;
}

// Copies the header out only when a destination is given, and forwards an open failure as the
// error of the returned Result.
Result<PointRecords> read_back(const std::filesystem::path& path, Header* header = nullptr) {
    auto reader = Reader::open(path);
    if (!reader) return fail(std::move(reader).error());
    if (header) *header = reader->header();
    return reader->read_all();
}

// The cases show the test is a case-insensitive "laz" extension on the last path component only. A
// directory named .las does not matter, "archive.laz.tmp" ends in "tmp", and a bare ".laz" counts
// as a name with no extension while "..laz" has one.
TEST(Writer, OutputKindFromTheName) {
    const std::pair<const char*, bool> cases[] = {
        {"out.LaZ", true},   {"OUT.LAZ", true},  {"dir.las/out.laz", true}, {"..laz", true},
        {"out.las", false},  {"out", false},     {"archive.laz.tmp", false}, {".laz", false},
        {"out.lazz", false}, {"out.la", false},  {"laz", false},
    };
    for (const auto& [name, laz] : cases) EXPECT_EQ(is_laz_path(name), laz) << name;
}

// For each format 0 to 10 with two extra bytes, sets every field the format can carry and compares
// the whole decoded Point, so any field dropped or altered by write_point fails the test.
TEST(Writer, EveryFormatRoundTripsThroughWritePoint) {
    for (uint8_t number = 0; number <= 10; ++number) {
        const auto path = testing::scratch_dir() / ("f" + std::to_string(number) + ".las");
        // Scale 0.001 with offset 10 stores 10.5, -3.25 and 100.125 as exactly 500, -13250 and
        // 90125, so decoding gives back equal doubles.
        Header header = header_for(number, {1, 4}, uniform(0.001, 10));
        header.point_format.extra_bytes = 2;
        const PointFormat& f = header.point_format;
        Point p;
        p.x = 10.5, p.y = -3.25, p.z = 100.125;
        p.intensity = 4000, p.return_number = 3, p.number_of_returns = 5;
        p.scan_direction = true, p.is_edge_of_flight_line = true;
        // 31 is the largest value five legacy classification bits hold; extended formats store a
        // full byte, so 200 is used there.
        p.classification = f.is_extended ? 200 : 31;
        // Overlap is only set for extended formats because a legacy output turns an overlap point
        // into class 12, which would change the decoded point.
        p.is_synthetic = true, p.is_key_point = false, p.is_withheld = true, p.is_overlap = f.is_extended;
        // A non-zero scanner channel is rejected when writing a legacy format, so it is only set
        // where the format has the field.
        p.scanner_channel = f.is_extended ? 3 : 0;
        p.user_data = 77, p.point_source_id = 65000;
        if (f.has_gps_time) p.gps_time = 123456.789;
        if (f.has_color) p.color = Color{1, 65535, 300};
        if (f.has_nir) p.nir = 4242;
        // The 2^40 byte offset needs more than 32 bits, so a truncated waveform offset would show
        // up as a mismatch.
        if (f.has_waveform) p.waveform = WavePacket{3, uint64_t{1} << 40, 1000, 0.5f, 1.25f, -2.0f, 3.5f};
        p.extra_bytes = {0xAB, 0xCD};
        {
            auto writer = Writer::create(path, header);
            ASSERT_TRUE(writer) << writer.error().message;
            ASSERT_TRUE(writer->write_point(p)) << int(number);
            ASSERT_TRUE(writer->close());
        }
        auto back = read_back(path);
        ASSERT_TRUE(back) << back.error().message;
        ASSERT_EQ(back->size(), 1u);
        // Decodes with the format and transforms read from the file, so the comparison also covers
        // how the header was written.
        EXPECT_EQ(Point::decode(back->record(0), back->format, back->transforms), p) << int(number);
    }
}

// At scale 0.01, 10.004 is stored as 1000 and 12.996 as 1300, so the header bounds must come from
// the stored grid values (10.0 to 13.0), not from the doubles passed in; y mirrors x.
TEST(Writer, FinalHeaderCountsAndGridBounds) {
    const auto path = testing::scratch_dir() / "out.las";
    auto writer = Writer::create(path, header_for(6, {1, 4}, uniform(0.01)));
    ASSERT_TRUE(writer);
    const double xs[] = {10.004, 12.996, 11.0};
    // Return 0 is outside every counter slot, return 1 fits the legacy slots, and return 7 fits
    // only the fifteen 64-bit slots.
    const uint8_t returns[] = {0, 1, 7};
    for (int i = 0; i < 3; ++i) {
        Point p;
        p.x = xs[i], p.y = -xs[i], p.z = 0.5;
        p.return_number = returns[i];
        p.number_of_returns = 7;
        p.gps_time = 0.0;
        ASSERT_TRUE(writer->write_point(p));
    }
    ASSERT_TRUE(writer->close());
    Header header;
    ASSERT_TRUE(read_back(path, &header));
    EXPECT_EQ(header.bounds.min, (Vector3{10.0, -13.0, 0.5}));
    EXPECT_EQ(header.bounds.max, (Vector3{13.0, -10.0, 0.5}));
    EXPECT_EQ(header.number_of_points, 3u);
    // Return number 0 is counted in the total only. Reading takes the legacy counters
    // when any is non-zero, so return 7 shows only in the 64-bit ones.
    EXPECT_EQ(header.number_of_points_by_return, (std::map<uint8_t, uint64_t>{{1, 1}}));
    const auto bytes = testing::read_file(path);
    // 107 is the legacy point count and 247 the 64-bit count. 111 is the first legacy by-return
    // counter, and 255 + 6 * 8 = 303 is slot index 6, which is return 7, in the 64-bit array. Byte
    // 6 is the low byte of the global encoding.
    EXPECT_EQ(get_at<uint32_t>(bytes, 107), 3u);  // legacy count, even for format 6
    EXPECT_EQ(get_at<uint64_t>(bytes, 247), 3u);
    EXPECT_EQ(get_at<uint32_t>(bytes, 111), 1u);  // legacy return 1
    EXPECT_EQ(get_at<uint64_t>(bytes, 255 + 6 * 8), 1u);  // 64-bit return 7
    EXPECT_EQ(bytes[6] & 0x10, 0x10);  // WKT bit for an extended format
}

// A 1.5 header carries its time encoding and states the GPS-time bounds of the points
// written, whatever the source header said; zero times (none recorded) do not count.
TEST(Writer, Version15HeaderDescribesThePointsWritten) {
    struct Case {
        const char* name;
        std::vector<double> times;
        GpsTimeBounds expected;
    };
    // Expected bounds are the min and max over times that are neither zero nor NaN. For example,
    // {0, 7.5, 3.25, 2.0, 0} keeps 7.5, 3.25 and 2.0, giving {2.0, 7.5}. With no such time the
    // bounds are {0, 0}.
    const Case cases[] = {
        {"zeros below positive times", {0.0, 7.5, 3.25, 2.0, 0.0}, {2.0, 7.5}},
        {"zeros above negative times", {-4.0, 0.0, -1.5}, {-4.0, -1.5}},
        {"NaN never counts", {std::nan(""), 5.0, 1.0}, {1.0, 5.0}},
        {"all zero", {0.0, 0.0}, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = testing::scratch_dir() / "out.las";
        Header header = header_for(6, {1, 5}, uniform(0.01));
        header.gps_time_type = GpsTimeType::Standard;
        header.gps_time_offset = 1500;
        // If the writer copied these bounds, the checks below would see -1e9 and 1e9 instead of
        // the written times.
        header.gps_time_bounds = {-1e9, 1e9};  // the source's, not the output's
        // The stale count of 99 must be replaced by the number of records actually written.
        header.number_of_points = 99;
        std::vector<std::vector<uint8_t>> list;
        for (double t : c.times) {
            // Each record gets its index as x so the points differ; all other fields keep the
            // Extended defaults.
            list.push_back(Extended{.x = static_cast<int32_t>(list.size()), .gps_time = t}.bytes());
        }
        {
            auto writer = Writer::create(path, header);
            ASSERT_TRUE(writer) << writer.error().message;
            ASSERT_TRUE(writer->write(records(6, uniform(0.01), list)));
            ASSERT_TRUE(writer->close());
        }
        const auto bytes = testing::read_file(path);
        // A 1.5 header is 393 bytes, and offset 94 holds that size.
        EXPECT_EQ(get_at<uint16_t>(bytes, 94), 393u);
        // 0x51 is 0x01 + 0x10 + 0x40.
        EXPECT_EQ(get_at<uint16_t>(bytes, 6), 0x51u);  // standard time, WKT, offset
        EXPECT_EQ(get_at<uint32_t>(bytes, 107), 0u);  // legacy counts stay zero in 1.5
        for (int i = 0; i < 5; ++i) EXPECT_EQ(get_at<uint32_t>(bytes, 111 + 4 * i), 0u);
        // Every record is return 1 of 1, so both the total and the first 64-bit by-return counter
        // equal the number of times.
        EXPECT_EQ(get_at<uint64_t>(bytes, 247), c.times.size());
        EXPECT_EQ(get_at<uint64_t>(bytes, 255), c.times.size());
        // The file stores the maximum at 375 before the minimum at 383.
        EXPECT_EQ(get_at<double>(bytes, 375), c.expected.max);
        EXPECT_EQ(get_at<double>(bytes, 383), c.expected.min);
        EXPECT_EQ(get_at<uint16_t>(bytes, 391), 1500u);

        Header back_header;
        auto back = read_back(path, &back_header);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->size(), c.times.size());
        EXPECT_EQ(back_header.gps_time_bounds, c.expected);
        EXPECT_EQ(back_header.gps_time_offset, std::optional<uint16_t>(1500));
    }
}

// Records of another version's format go out under the 1.5 header, as between any
// versions: a format 1 tile's points become format 6 points, and their times count.
TEST(Writer, Version15OutputTakesLegacyRecordsAndSinglePoints) {
    // The .laz name makes this a compressed output.
    const auto path = testing::scratch_dir() / "out.laz";
    auto writer = Writer::create(path, header_for(6, {1, 5}, uniform(0.01)));
    ASSERT_TRUE(writer);
    // The format 1 records must be converted to format 6 for this header, and their stored time
    // 2.5 enters the bounds.
    ASSERT_TRUE(writer->write(records(1, uniform(0.01), {legacy_record(5), legacy_record(6)})));  // 2.5 each
    Point p;
    p.x = 1.0;
    p.return_number = p.number_of_returns = 1;
    p.gps_time = 40.25;
    ASSERT_TRUE(writer->write_point(p));
    ASSERT_TRUE(writer->close());
    Header header;
    auto back = read_back(path, &header);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->size(), 3u);
    EXPECT_EQ(header.version, (Version{1, 5}));
    // Bounds span both the batch write (2.5) and the single point (40.25).
    EXPECT_EQ(header.gps_time_bounds, (GpsTimeBounds{2.5, 40.25}));
    // The source header set no time type and no offset, so only the WKT bit 0x10 is set and the
    // offset field at 391 stays zero.
    EXPECT_FALSE(header.gps_time_offset.has_value());
    const auto bytes = testing::read_file(path);
    EXPECT_EQ(get_at<uint16_t>(bytes, 6), 0x10u);
    EXPECT_EQ(get_at<uint16_t>(bytes, 391), 0u);
}

TEST(Writer, EmptyOutputKeepsInfiniteBounds) {
    const auto path = testing::scratch_dir() / "empty.las";
    // Creates and closes at once, writing no points.
    ASSERT_TRUE(Writer::create(path, header_for(0, {1, 2}))->close());
    Header header;
    auto back = read_back(path, &header);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
    // With no points the bounds stay Bounds::empty() instead of collapsing to a zero-size box at
    // the origin.
    EXPECT_EQ(header.bounds, Bounds::empty());
}

// Each case breaks one header field that has to fit a fixed binary slot, and Writer::create must
// report it before any point is written.
TEST(Writer, HeaderBlockFailuresAtCreate) {
    struct Case {
        const char* name;
        void (*change)(Header&);
        std::string expected;
    };
    // 33 characters overflow the 32-byte system identifier, and 17 overflow a 16-byte VLR user ID.
    // The 227-byte 1.2 header plus 65535 - 227 + 1 = 65309 padding bytes gives 65536, one more
    // than the 16-bit header size field holds. NIR without color has no format number.
    const Case cases[] = {
        {"system identifier", [](Header& h) { h.system_identifier = std::string(33, 'a'); },
         "string is too long for a slice of length 32: " + std::string(33, 'a')},
        {"vlr user id", [](Header& h) { h.vlrs.push_back(Vlr{std::string(17, 'u'), 1, "", {}}); },
         "string is too long for a slice of length 16: " + std::string(17, 'u')},
        {"header size", [](Header& h) { h.padding.resize(65535 - 227 + 1); },
         "the header is too large (65536 bytes) to convert to a raw header"},
        {"format without a number", [](Header& h) { h.point_format.has_nir = true; },
         "invalid format: PointFormat { has_gps_time: true, has_color: false, is_extended: false, has_waveform: false, "
         "has_nir: true, extra_bytes: 0, is_compressed: false }"},
    };
    for (const auto& c : cases) {
        Header header = header_for(1, {1, 2});
        c.change(header);
        auto writer = Writer::create(testing::scratch_dir() / "out.las", header);
        ASSERT_FALSE(writer) << c.name;
        EXPECT_EQ(writer.error().message, c.expected) << c.name;
    }
}

TEST(Writer, CreatesWithMode0666LessTheUmask) {
    const auto path = testing::scratch_dir() / "mode.las";
    // umask can only be read by setting it, so a value is set and the previous mask is put back
    // right away. With a mask of 0022 the file mode should be 0644.
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    ASSERT_TRUE(Writer::create(path, header_for(0, {1, 2}))->close());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Runs the same checks for plain and compressed output.
TEST(Writer, EvlrsAndPointPaddingFollowThePoints) {
    for (const char* name : {"out.las", "out.laz"}) {
        const auto path = testing::scratch_dir() / name;
        Header header = header_for(6, {1, 4}, uniform(0.01));
        // The second EVLR holds 70000 bytes, more than the 16-bit length of a VLR allows, so only
        // an extended record can carry it.
        header.evlrs = {Vlr{"first", 1, "one", {1, 2, 3}}, Vlr{"second", 2, "", std::vector<uint8_t>(70000, 5)}};
        header.point_padding = {9, 9};
        header.vlr_padding = {7};
        auto writer = Writer::create(path, header);
        ASSERT_TRUE(writer);
        const Extended point;
        ASSERT_TRUE(writer->write(records(6, uniform(0.01), {point.bytes(), point.bytes()})));
        ASSERT_TRUE(writer->close());

        Header back_header;
        auto back = read_back(path, &back_header);
        ASSERT_TRUE(back) << name << ": " << back.error().message;
        EXPECT_EQ(back->size(), 2u) << name;
        EXPECT_EQ(back_header.evlrs, header.evlrs) << name;
        EXPECT_EQ(back_header.vlr_padding, header.vlr_padding) << name;
        // A compressed file has no point padding when read.
        EXPECT_EQ(back_header.point_padding, is_laz_path(name) ? std::vector<uint8_t>{} : header.point_padding);
        const auto bytes = testing::read_file(path);
        // 235 holds the offset of the first EVLR and 243 their count.
        const uint64_t evlr_start = get_at<uint64_t>(bytes, 235);
        EXPECT_EQ(get_at<uint32_t>(bytes, 243), 2u);
        // Two 60-byte EVLR heads plus 3 + 70000 data bytes end the file exactly, so nothing
        // follows the EVLRs.
        EXPECT_EQ(bytes.size(), evlr_start + 2 * 60 + 3 + 70000) << name;
        EXPECT_EQ(bytes[evlr_start - 1], 9) << name;  // the point padding ends right before
    }
}

// Return 6 is beyond the five returns a 1.2 file allows; write accepts it and the check fails only
// at close.
TEST(Writer, ReturnNumberBeyondTheVersionFailsAtClose) {
    const auto path = testing::scratch_dir() / "out.las";
    auto writer = Writer::create(path, header_for(1, {1, 2}));
    ASSERT_TRUE(writer);
    // Source and output formats match, and the output header's transforms are left at their
    // default.
    ASSERT_TRUE(writer->write(records(1, uniform(0.001), {legacy_record(1, 6)})));
    auto closed = writer->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "invalid return number 6 for version Version { major: 1, minor: 2 }");
    // A writer closes once.
    EXPECT_EQ(writer->close().error().message, "the writer is closed");
    EXPECT_EQ(writer->write(records(1, uniform(0.001), {legacy_record(1)})).error().message,
              "the writer is closed");
}

// The bad record is third of four. The write must fail with that record's error yet keep the two
// records before it, and close must still produce a readable file counting exactly 2 points, in
// both LAS and LAZ output.
TEST(Writer, ConversionFailuresKeepThePointsBefore) {
    struct Case {
        const char* name;
        uint8_t output_format;
        Extended bad;
        std::string expected;
    };
    // 40 does not fit five legacy classification bits, and channel 1 has no legacy field. Nine and
    // eight returns exceed the 1.2 limit; the second still reports a return number. x = 2000000000
    // at source scale 0.01 is 20000000, which at 0.001 needs 2e10, beyond int32.
    const Case cases[] = {
        {"classification", 1, {.classification = 40}, "invalid classification: 40"},
        {"scanner channel", 1, {.scanner_channel = 1}, "invalid scanner channel: 1"},
        {"return number", 1, {.return_number = 9, .number_of_returns = 9},
         "invalid return number 9 for version Version { major: 1, minor: 2 }"},
        {"number of returns", 1, {.number_of_returns = 8},
         "invalid return number 8 for version Version { major: 1, minor: 2 }"},
        {"coordinate", 1, {.x = 2000000000},
         "the transform `0.001 * x + 0` cannot be inversely applied to 20000000"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"out.las", "out.laz"}) {
            const auto path = testing::scratch_dir() / name;
            auto writer = Writer::create(path, header_for(c.output_format, {1, 2}, uniform(0.001)));
            ASSERT_TRUE(writer);
            const Extended good;
            // The source scale 0.01 differs from the output's 0.001, so every record goes through
            // conversion.
            auto written = writer->write(records(6, uniform(0.01), {good.bytes(), good.bytes(), c.bad.bytes(),
                                                                     good.bytes()}));
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().message, c.expected) << c.name;
            ASSERT_TRUE(writer->close()) << c.name;
            Header header;
            auto back = read_back(path, &header);
            ASSERT_TRUE(back) << c.name << " " << name << ": " << back.error().message;
            EXPECT_EQ(back->size(), 2u) << c.name << " " << name;
            EXPECT_EQ(header.number_of_points, 2u) << c.name << " " << name;
        }
    }
}

TEST(Writer, TransformThatCannotHoldACoordinate) {
    const auto path = testing::scratch_dir() / "out.las";
    auto writer = Writer::create(path, header_for(1, {1, 2}, uniform(0.001)));
    ASSERT_TRUE(writer);
    // 300000000 at scale 0.01 is 3000000, which at 0.001 would be 3e9, above the int32 maximum of
    // 2147483647.
    auto written = writer->write(records(1, uniform(0.01), {legacy_record(300000000)}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "the transform `0.001 * x + 0` cannot be inversely applied to 3000000");
}

// A batch whose format has attributes the output lacks is refused, and so is a point missing a
// required attribute; neither affects the two records already written.
TEST(Writer, MismatchedAttributesLeaveAValidFile) {
    const auto path = testing::scratch_dir() / "out.las";
    {
        auto writer = Writer::create(path, header_for(1, {1, 2}));
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(records(1, uniform(0.001), {legacy_record(1), legacy_record(2)})));
        std::vector<uint8_t> colored = legacy_record(3);
        // 28 format 1 bytes plus three 16-bit color channels give the 34-byte format 3 record.
        colored.resize(34, 0);  // format 3: format 1 plus color
        auto written = writer->write(records(3, uniform(0.001), {colored}));
        ASSERT_FALSE(written);
        // The message starts with the format and the decoded point; x 0.003 is the stored 3 at
        // scale 0.001.
        EXPECT_EQ(written.error().message.rfind("the attributes of the point format (point format 1) do not match "
                                                "the point: Point { x: 0.003, ",
                                                0),
                  0u)
            << written.error().message;
        EXPECT_NE(written.error().message.find("color: Some(Color { red: 0, green: 0, blue: 0 })"), std::string::npos);
        Point missing_time;
        // A default Point has no GPS time, which format 1 requires.
        EXPECT_EQ(writer->write_point(missing_time).error().kind, ErrorKind::Point);
        // Discarded without close: closed implicitly.
    }
    Header header;
    auto back = read_back(path, &header);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(header.number_of_points, 2u);
}

// The return-number check that fails at close also runs when a writer is destroyed unclosed; the
// error goes to the handler passed to create, and exactly one message arrives.
TEST(Writer, ImplicitCloseFailureReachesTheHandler) {
    std::vector<std::string> failures;
    {
        auto writer = Writer::create(testing::scratch_dir() / "out.las", header_for(1, {1, 2}),
                                     [&](const Error& e) { failures.push_back(e.message); });
        ASSERT_TRUE(writer);
        // Return 7 passes write and fails only when the writer's scope ends.
        ASSERT_TRUE(writer->write(records(1, uniform(0.001), {legacy_record(1, 7)})));
    }
    EXPECT_EQ(failures, std::vector<std::string>{"invalid return number 7 for version Version { major: 1, minor: 2 }"});
}

TEST(Writer, ScanAnglesKeepTheirStoredValueWithinAFamily) {
    // Other transforms force the converting path rather than the raw copy.
    const Transforms source = uniform(0.01), target = uniform(0.001);
    std::vector<std::vector<uint8_t>> extended, legacy;
    // Covers every stored 16-bit angle and every rank, so record i holds i - 32768 (extended) or i
    // - 128 (legacy).
    for (int v = -32768; v <= 32767; ++v) {
        Extended e;
        e.scan_angle = static_cast<int16_t>(v);
        extended.push_back(e.bytes());
    }
    for (int rank = -128; rank <= 127; ++rank) legacy.push_back(legacy_record(0, 1, static_cast<int8_t>(rank)));

    // Each call reuses the same path and fully closes the writer before reading, so the previous
    // file is overwritten.
    auto write_and_read = [&](uint8_t from, uint8_t to, const std::vector<std::vector<uint8_t>>& list) {
        const auto path = testing::scratch_dir() / "angles.las";
        auto writer = Writer::create(path, header_for(to, {1, 4}, target));
        EXPECT_TRUE(writer->write(records(from, source, list)));
        EXPECT_TRUE(writer->close());
        return *read_back(path);
    };
    // The angle sits at byte 18 of each 30-byte format 6 record, and the rank at byte 16 of each
    // 28-byte format 1 record.
    auto angle16 = [](const PointRecords& r, size_t i) { return get_at<int16_t>(r.bytes, i * 30 + 18); };
    auto rank = [](const PointRecords& r, size_t i) { return static_cast<int8_t>(r.bytes[i * 28 + 16]); };

    const PointRecords same_extended = write_and_read(6, 6, extended);
    for (size_t i = 0; i < extended.size(); ++i) ASSERT_EQ(angle16(same_extended, i), int(i) - 32768);
    const PointRecords same_legacy = write_and_read(1, 1, legacy);
    for (size_t i = 0; i < legacy.size(); ++i) ASSERT_EQ(rank(same_legacy, i), int(i) - 128);

    // Across families: 16-bit = trunc(rank / 0.006); rank = round(16-bit * 0.006), clamped.
    const PointRecords widened = write_and_read(1, 6, legacy);
    // Rank 1 gives 1 / 0.006 = 166.67, truncated to 166; rank -90 gives -15000; rank -128 gives
    // -21333.33, truncated to -21333.
    EXPECT_EQ(angle16(widened, 128 + 1), 166);
    EXPECT_EQ(angle16(widened, 128 - 90), -15000);
    EXPECT_EQ(angle16(widened, 0), -21333);
    const PointRecords narrowed = write_and_read(6, 1, extended);
    // 15000 * 0.006 = 90. 83 gives 0.498, which rounds to 0, and 84 gives 0.504, which rounds to
    // 1. The extremes, about ±196.6, clamp to -128 and 127.
    EXPECT_EQ(rank(narrowed, 32768 + 15000), 90);
    EXPECT_EQ(rank(narrowed, 32768 + 83), 0);
    EXPECT_EQ(rank(narrowed, 32768 + 84), 1);
    EXPECT_EQ(rank(narrowed, 32768 - 84), -1);
    EXPECT_EQ(rank(narrowed, 0), -128);
    EXPECT_EQ(rank(narrowed, 65535), 127);
}

TEST(Writer, ScanAngleFromDegrees) {
    // 16-bit = trunc(clamp(degrees / 0.006)); legacy rank = round(16-bit * 0.006), clamped.
    struct Case {
        double degrees;
        int16_t extended;
        int8_t rank;
    };
    // 90 / 0.006 = 15000. -200 / 0.006 = -33333 clamps to -32768, whose rank -196.6 clamps to
    // -128. 0.3 gives 50 and rank 0.3, which rounds to 0. -0.5 gives -83.33, truncated to -83,
    // rank -0.498, which rounds to 0. NaN gives 0 in both.
    const Case cases[] = {{90.0, 15000, 90}, {-200.0, -32768, -128}, {0.3, 50, 0}, {-0.5, -83, 0}, {NAN, 0, 0}};
    for (const auto& c : cases) {
        for (uint8_t format : {1, 6}) {
            const auto path = testing::scratch_dir() / "angle.las";
            auto writer = Writer::create(path, header_for(format, {1, 4}));
            Point p;
            // Both formats carry GPS time, so a point without it would be refused.
            p.gps_time = 0.0;
            p.scan_angle = c.degrees;
            ASSERT_TRUE(writer->write_point(p));
            ASSERT_TRUE(writer->close());
            auto back = read_back(path);
            if (format == 6) {
                EXPECT_EQ(get_at<int16_t>(back->bytes, 18), c.extended) << c.degrees;
            } else {
                EXPECT_EQ(static_cast<int8_t>(back->bytes[16]), c.rank) << c.degrees;
            }
        }
    }
}

TEST(Writer, OverlapBecomesClass12InLegacyFormats) {
    const auto path = testing::scratch_dir() / "out.las";
    auto writer = Writer::create(path, header_for(1, {1, 2}, uniform(0.01)));
    Extended overlap;
    overlap.overlap = true;
    overlap.classification = 5;
    // Source and output transforms match, but the format differs, so the overlap flag has to be
    // converted.
    ASSERT_TRUE(writer->write(records(6, uniform(0.01), {overlap.bytes()})));
    ASSERT_TRUE(writer->close());
    auto back = read_back(path);
    // The low five bits of byte 15 are the legacy classification; class 5 is replaced by 12
    // because format 1 has no overlap bit.
    EXPECT_EQ(back->bytes[15] & 0x1F, 12);
}

TEST(Writer, ConvertsCoordinatesToTheOutputTransforms) {
    const auto path = testing::scratch_dir() / "out.las";
    // Each axis has its own scale and offset, so x is re-gridded with an offset, y keeps its
    // stored value at the same scale, and z moves to a coarse unit grid.
    auto writer = Writer::create(path, header_for(1, {1, 2}, {{0.001, 5}, {0.01, 0}, {1, 0}}));
    auto r = legacy_record(1234);
    put_at(r, 4, int32_t{-15});
    put_at(r, 8, int32_t{-5});  // -0.05: halves round away from zero
    ASSERT_TRUE(writer->write(records(1, uniform(0.01), {r})));
    ASSERT_TRUE(writer->close());
    auto back = read_back(path);
    EXPECT_EQ(get_at<int32_t>(back->bytes, 0), 7340);   // (12.34 - 5) / 0.001
    EXPECT_EQ(get_at<int32_t>(back->bytes, 4), -15);
    EXPECT_EQ(get_at<int32_t>(back->bytes, 8), 0);      // -0.05 / 1 rounds to -0
    // 28 bytes shows the output record is format 1 with no extra bytes.
    EXPECT_EQ(back->bytes.size(), 28u);
}

// Marks the format compressed and carries an old LASzip VLR ahead of an unrelated VLR, the shape
// of a header read from a compressed file.
Header compressed_source_header() {
    Header header = header_for(1, {1, 2});
    header.point_format.is_compressed = true;
    header.vlrs = {Vlr{kLaszipUserId, kLaszipRecordId, "old", {1, 2, 3}}, Vlr{"other", 7, "kept", {9}}};
    return header;
}

// Other readers take a LAS file that holds a LASzip VLR for a compressed one.
TEST(Writer, LasOutputDropsAnOldLaszipVlr) {
    // The output is uncompressed even though the source header says compressed.
    const auto path = testing::scratch_dir() / "out.las";
    ASSERT_TRUE(Writer::create(path, compressed_source_header())->close());
    const auto bytes = testing::read_file(path);
    EXPECT_EQ(bytes[104], 1);  // bit 7 clear
    Header header;
    ASSERT_TRUE(read_back(path, &header));
    ASSERT_EQ(header.vlrs.size(), 1u);
    // Only the unrelated VLR remains, unchanged.
    EXPECT_EQ(header.vlrs[0], compressed_source_header().vlrs[1]);
}

std::vector<std::string> user_ids(const std::vector<Vlr>& records) {
    std::vector<std::string> out;
    for (const Vlr& record : records) out.push_back(record.user_id);
    return out;
}

// A COPC index describes the chunks of the file it came from, never those of an output.
TEST(Writer, CopcRecordsAreLeftOutAndTheOthersKeepTheirOrder) {
    // Every VLR and EVLR whose user ID is exactly "copc" is dropped, whatever its record id.
    // "copcx" stays because the match is on the full ID, and the survivors keep their relative
    // order.
    Header source = header_for(6, {1, 4}, uniform(0.01));
    source.vlrs = {Vlr{"copc", 1, "info", std::vector<uint8_t>(160, 1)}, Vlr{"first", 7, "", {1}},
                   Vlr{"copc", 10000, "extents", {2}}, Vlr{"copcx", 1, "not copc", {3}}, Vlr{"last", 8, "", {4}}};
    source.evlrs = {Vlr{"copc", 1000, "hierarchy", {5}}, Vlr{"kept", 3, "", {6}}};
    for (const char* name : {"copc.las", "copc.laz"}) {
        const auto path = testing::scratch_dir() / name;
        auto writer = Writer::create(path, source);
        ASSERT_TRUE(writer) << writer.error().message;
        ASSERT_TRUE(writer->write(records(6, uniform(0.01), {Extended{}.bytes()})));
        ASSERT_TRUE(writer->close());
        Header header;
        auto back = read_back(path, &header);
        ASSERT_TRUE(back) << name << ": " << back.error().message;
        std::vector<std::string> expected = {"first", "copcx", "last"};
        // Compressed output appends its own LASzip VLR after the kept records.
        if (is_laz_path(path)) expected.push_back(kLaszipUserId);
        EXPECT_EQ(user_ids(header.vlrs), expected) << name;
        // Checks by content that the "copcx" record is the one kept in second place.
        EXPECT_EQ(header.vlrs[1].data, std::vector<uint8_t>{3}) << name;
        EXPECT_EQ(user_ids(header.evlrs), std::vector<std::string>{"kept"}) << name;
        EXPECT_EQ(back->size(), 1u) << name;
    }
}

// Texts whose bytes the text form cannot hold: bytes after a NUL, an invalid UTF-8
// byte, a full 16-byte user ID; and a reserved field that is not zero. A copy writes the
// stored bytes back as they were, in LAS and LAZ output, VLRs and EVLRs alike; a text
// changed in code is written as text.
TEST(Writer, VlrTextsReadFromAFileAreWrittenBackAsStored) {
    // The file bytes are built directly, so texts hold byte sequences that a Vlr built in code
    // could not produce.
    testing::RawLas raw;
    raw.minor = 4;
    raw.vlrs = {testing::RawVlr{std::string("LeicaGeo\0\x01xyz", 13), 1, std::string("made\0by\xFF\0\0", 10), {1}},
                testing::RawVlr{"a\xFF" "b", 2, std::string(32, 'd'), {}},
                testing::RawVlr{std::string(16, 'u'), 3, "plain", {2, 3}}};
    raw.evlrs = {testing::RawVlr{std::string("ev\0\x02", 4), 4, std::string("\xC3\xA9\0\x7F", 4), {9}}};
    const auto source_path = testing::scratch_dir() / "stored_texts.las";
    std::vector<uint8_t> source_bytes = raw.bytes();
    // The 1.4 header is 375 bytes, so the first VLR starts there, and its first two bytes are the
    // reserved field.
    put_at(source_bytes, 375, uint16_t{0xAABB});  // the first VLR's reserved field
    testing::write_file(source_path, source_bytes);
    auto reader = Reader::open(source_path);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_EQ(reader->header().vlrs.size(), 3u);
    // The invalid 0xFF becomes the three-byte U+FFFD, and the 13 NUL fill bytes stay. That makes 1
    // + 3 + 1 + 13 = 18 bytes, more than the 16-byte slot, so the text alone cannot say what to
    // write.
    ASSERT_EQ(reader->header().vlrs[1].user_id, "a\xEF\xBF\xBD" "b" + std::string(13, '\0'));  // 18 bytes as text

    // Walks the VLRs from the header size at offset 94, taking each 54-byte head and skipping its
    // 16-bit data length at +20. It then walks the EVLRs from the offset at 235, for the count at
    // 243, with 60-byte heads and a 64-bit length at +20.
    auto record_heads = [](const std::vector<uint8_t>& file, size_t vlrs, bool with_evlrs) {
        std::vector<std::vector<uint8_t>> heads;
        size_t at = get_at<uint16_t>(file, 94);
        for (size_t i = 0; i < vlrs; ++i) {
            heads.emplace_back(file.begin() + at, file.begin() + at + 54);
            at += 54 + get_at<uint16_t>(file, at + 20);
        }
        if (with_evlrs) {
            size_t evlr = get_at<uint64_t>(file, 235);
            for (uint32_t i = 0; i < get_at<uint32_t>(file, 243); ++i) {
                heads.emplace_back(file.begin() + evlr, file.begin() + evlr + 60);
                evlr += 60 + get_at<uint64_t>(file, evlr + 20);
            }
        }
        return heads;
    };
    const auto expected = record_heads(source_bytes, 3, true);
    for (const char* name : {"stored_texts_out.las", "stored_texts_out.laz"}) {
        const auto path = testing::scratch_dir() / name;
        auto writer = Writer::create(path, reader->header());
        ASSERT_TRUE(writer) << name << ": " << writer.error().message;
        ASSERT_TRUE(writer->close());
        const auto written = testing::read_file(path);
        // Offset 100 is the VLR count; compressed output adds the LASzip VLR.
        EXPECT_EQ(get_at<uint32_t>(written, 100), is_laz_path(path) ? 4u : 3u) << name;
        // Heads, reserved field included, must match the source byte for byte.
        EXPECT_EQ(record_heads(written, 3, true), expected) << name;
        Header back;
        ASSERT_TRUE(read_back(path, &back)) << name;
        EXPECT_EQ(std::vector<Vlr>(back.vlrs.begin(), back.vlrs.begin() + 3), reader->header().vlrs) << name;
    }

    Header renamed = reader->header();
    renamed.vlrs[0].user_id = "renamed";
    renamed.vlrs[1].description = "new";
    const auto path = testing::scratch_dir() / "renamed.las";
    ASSERT_TRUE(Writer::create(path, renamed)->close());
    const auto heads = record_heads(testing::read_file(path), 3, false);
    // Bytes 2 to 18 are the user ID: the changed text is written as text and padded with 9 NULs to
    // 16 bytes.
    EXPECT_EQ(std::string(heads[0].begin() + 2, heads[0].begin() + 18), std::string("renamed") + std::string(9, '\0'));
    // The description (from byte 22) was not changed, so its stored bytes are kept.
    EXPECT_EQ(std::vector<uint8_t>(heads[0].begin() + 22, heads[0].end()),
              std::vector<uint8_t>(expected[0].begin() + 22, expected[0].end()));
    // The changed description is padded with 29 NULs to 32 bytes.
    EXPECT_EQ(std::string(heads[1].begin() + 22, heads[1].end()), std::string("new") + std::string(29, '\0'));

    // A text that no longer fits fails as a text built in code does.
    renamed.vlrs[2].user_id += "!";
    auto too_long = Writer::create(testing::scratch_dir() / "too_long.las", renamed);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "string is too long for a slice of length 16: " + renamed.vlrs[2].user_id);
}

TEST(Writer, LazOutputHasOneLaszipVlrLast) {
    const auto path = testing::scratch_dir() / "out.laz";
    Header source = compressed_source_header();
    // Clearing the flag shows that the output kind comes from the .laz name.
    source.point_format.is_compressed = false;
    auto writer = Writer::create(path, source);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(records(1, uniform(0.001), {legacy_record(5), legacy_record(6)})));
    ASSERT_TRUE(writer->close());
    Header header;
    auto back = read_back(path, &header);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(header.point_format.is_compressed);
    // The old LASzip VLR is not kept: the unrelated VLR comes first and a single fresh LASzip VLR
    // comes last.
    ASSERT_EQ(header.vlrs.size(), 2u);
    EXPECT_EQ(header.vlrs[0].user_id, "other");
    EXPECT_TRUE(is_laszip_vlr(header.vlrs[1]));
    EXPECT_EQ(header.vlrs[1].description.size(), 18u);
    // Decompressing must give back the input records byte for byte.
    EXPECT_EQ(back->bytes, records(1, uniform(0.001), {legacy_record(5), legacy_record(6)}).bytes);
}

TEST(Writer, LazBytesDoNotDependOnTheThreadCount) {
    std::vector<std::vector<uint8_t>> list;
    // 230001 records with x spread by i * 7 % 100003 and returns cycling 1 to 5 give enough points
    // to fill several chunks.
    for (int i = 0; i < 230001; ++i) list.push_back(legacy_record(i * 7 % 100003, 1 + i % 5));
    const PointRecords input = records(1, uniform(0.001), list);
    auto write = [&](const char* name, size_t threads) {
        // The cap lasts only while limit lives, so both write and close run under it.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const auto path = testing::scratch_dir() / name;
        auto writer = Writer::create(path, header_for(1, {1, 2}));
        EXPECT_TRUE(writer->write(input));
        EXPECT_TRUE(writer->close());
        return path;
    };
    const auto one = write("one.laz", 1);
    const auto many = write("many.laz", 4);
    // Compressed output must be byte-identical with one thread and with four.
    EXPECT_EQ(testing::read_file(one), testing::read_file(many));
    auto reader = Reader::open(many);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->chunk_count(), 5u);
    auto back = reader->read_all();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->bytes, input.bytes);
}

}  // namespace
}  // namespace las
