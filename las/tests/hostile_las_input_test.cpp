// Hostile LAS/LAZ files and hostile output conditions. Every case must end with its
// exact failure text, keep memory bounded by the bytes actually present rather than
// by the counts a header claims, and leave no corrupt output behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hostile_child.hpp"
#include "las/reader.hpp"
#include "las/writer.hpp"

namespace fs = std::filesystem;
using vantrel::test::ChildOutcome;
using vantrel::test::kPeakLimitKb;
using vantrel::test::run_in_child;

namespace {

// A unique directory made by mkdtemp and removed with everything in it on destruction, with errors
// ignored; if mkdtemp fails, path_ stays empty.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
        std::string pattern = (fs::temp_directory_path() / "vantrel-hostile-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Grows the vector with zero bytes whenever the field lies past the current end, so fields can be
// placed in any order.
void put(std::vector<uint8_t>& out, size_t at, const void* value, size_t size) {
    if (out.size() < at + size) out.resize(at + size);
    std::memcpy(out.data() + at, value, size);
}
template <typename T>
void put(std::vector<uint8_t>& out, size_t at, T value) {
    // Copies the value's in-memory bytes as they are.
    put(out, at, &value, sizeof value);
}

// A 54-byte VLR header with user id "hostile" and the length field at offset 20, followed by
// actual_length zero data bytes. The length field may lie: vlr_bytes(65535, 10) is 64 bytes but
// claims 65535.
std::vector<uint8_t> vlr_bytes(uint16_t declared_length, size_t actual_length) {
    std::vector<uint8_t> v(54 + actual_length, 0);
    std::memcpy(v.data() + 2, "hostile", 7);
    put<uint16_t>(v, 20, declared_length);
    return v;
}

// A LAS file laid out by hand, so that each field can lie.
struct LasSpec {
    uint8_t minor = 2;
    uint8_t format = 0;
    uint16_t record_length = 20;
    uint32_t legacy_points = 0;
    uint64_t points64 = 0;  // 1.4 only
    uint32_t number_of_vlrs = 0;
    std::vector<uint8_t> vlrs;
    std::optional<uint32_t> offset_to_point_data;  // default: right after the VLRs
    uint32_t records_present = 0;
    uint64_t evlr_start = 0;  // 1.4 only
    uint32_t evlr_count = 0;
    std::vector<uint8_t> tail;  // after the records
    std::optional<uint16_t> header_size;  // default: the version's standard size
    std::optional<size_t> cut_to;         // the file ends here
};

std::vector<uint8_t> las_bytes(const LasSpec& spec) {
    // The standard header size for each minor version: 227 for 1.0 to 1.2, 235 for 1.3, 375 for
    // 1.4 and 393 for 1.5 and later.
    const uint16_t standard = spec.minor >= 5 ? 393 : spec.minor == 4 ? 375 : spec.minor == 3 ? 235 : 227;
    const uint16_t header_size = spec.header_size.value_or(standard);
    // At least the standard size, so every field below fits even when header_size claims less.
    // With header_size 100 in 1.5 the buffer is still 393 bytes, and the VLRs follow at 393.
    std::vector<uint8_t> b(std::max(header_size, standard), 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = spec.minor;
    // Header size, offset to the point data and VLR count sit at bytes 94, 96 and 100 of the
    // header.
    put<uint16_t>(b, 94, header_size);
    // The default offset is computed from the claimed header size, not from the buffer length.
    put<uint32_t>(b, 96, spec.offset_to_point_data.value_or(header_size + static_cast<uint32_t>(spec.vlrs.size())));
    put<uint32_t>(b, 100, spec.number_of_vlrs);
    // Format byte at 104, record length at 105 and the 32-bit point count at 107.
    b[104] = spec.format;
    put<uint16_t>(b, 105, spec.record_length);
    put<uint32_t>(b, 107, spec.legacy_points);
    // Scale factors of 0.01 for x, y and z; the offsets stay zero.
    for (int axis = 0; axis < 3; ++axis) put<double>(b, 131 + 8 * axis, 0.01);
    if (spec.minor >= 4) {
        // The EVLR start, the EVLR count and the 64-bit point count are written only for 1.4 and
        // later.
        put<uint64_t>(b, 235, spec.evlr_start);
        put<uint32_t>(b, 243, spec.evlr_count);
        put<uint64_t>(b, 247, spec.points64);
    }
    b.insert(b.end(), spec.vlrs.begin(), spec.vlrs.end());
    // Only records_present zeroed records are appended, which can be far fewer than the point
    // count claims.
    b.resize(b.size() + size_t{spec.records_present} * spec.record_length, 0);
    b.insert(b.end(), spec.tail.begin(), spec.tail.end());
    // cut_to only shortens the file; a value past the end changes nothing.
    if (spec.cut_to) b.resize(std::min(b.size(), *spec.cut_to));
    return b;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Writes all bytes in binary mode, replacing any earlier file at the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// "open: <text>", "read: <text>" or "read <n> points", as a tile reader meets them:
// the header first, then the points chunk by chunk.
std::string open_and_read(const fs::path& path) {
    // Each stage returns at its first failure with its own prefix, so the expected text shows
    // whether open, a chunk read or read_all refused the file.
    auto reader = las::Reader::open(path);
    if (!reader) return "open: " + reader.error().message;
    std::vector<uint8_t> records;
    uint64_t total = 0;
    // Reads every chunk into one reused buffer and then calls read_all, so claimed counts are
    // exercised by both read paths.
    for (size_t i = 0; i < reader->chunk_count(); ++i) {
        auto read = reader->read_chunk(i, records);
        if (!read) return "read: " + read.error().message;
        total += reader->chunk_point_count(i);
    }
    auto all = reader->read_all();
    if (!all) return "read_all: " + all.error().message;
    // The total comes from the chunk point counts the reader reports, not from the bytes read.
    return "read " + std::to_string(total) + " points";
}

// The child must exit with status 0 and stay below kPeakLimitKb (512 MiB); a crash or a refused
// allocation shows up as an unclean exit.
void expect_bounded(const ChildOutcome& outcome, const std::string& expected) {
    EXPECT_TRUE(outcome.exited_cleanly) << outcome.describe();
    EXPECT_LT(outcome.peak_rss_kb, kPeakLimitKb) << outcome.describe();
    EXPECT_EQ(outcome.text, expected) << outcome.describe();
}

struct FileCase {
    const char* name;
    LasSpec spec;
    std::string expected;
};

// A 60-byte EVLR header with user id "hostile" and a 64-bit length field at offset 20.
std::vector<uint8_t> evlr_header(uint64_t declared_length) {
    std::vector<uint8_t> v(60, 0);
    std::memcpy(v.data() + 2, "hostile", 7);
    put<uint64_t>(v, 20, declared_length);
    return v;
}

TEST(HostileLasFile, ClaimsBeyondTheFileFailWithoutAllocatingThem) {
    const std::string eof = "failed to fill whole buffer";
    // Where the VLRs, and with none the points, begin after the standard header of 1.2, 1.4 and
    // 1.5.
    const uint32_t after_header_12 = 227;
    const uint32_t after_header_14 = 375;
    const uint32_t after_header_15 = 393;
    // Worked offsets: one VLR of 54 + 8 bytes puts the points at 289, so 227 + 10 = 237 is too
    // small; in 1.4 two 20-byte records fill 375 to 415, so an EVLR start of 385 lies inside them;
    // in 1.5 the same with 30-byte records gives 403.
    const std::vector<FileCase> cases = {
        {"4e9 points claimed, 3 present", {.legacy_points = 4'000'000'000u, .records_present = 3}, "read: " + eof},
        {"2^62 points in the 64-bit count, 3 present",
         {.minor = 4, .points64 = uint64_t{1} << 62, .records_present = 3},
         "read: " + eof},
        {"2^64-1 points in the 64-bit count, 3 present",
         {.minor = 4, .points64 = ~uint64_t{0}, .records_present = 3},
         "read: " + eof},
        {"50000 records of 65535 bytes claimed, 1 present",
         {.record_length = 65535, .legacy_points = 50000, .records_present = 1},
         "read: " + eof},
        {"4e9 VLRs declared, none present", {.number_of_vlrs = 4'000'000'000u}, "open: " + eof},
        {"VLR longer than the file", {.number_of_vlrs = 1, .vlrs = vlr_bytes(65535, 10)}, "open: " + eof},
        {"point data offset past the end", {.legacy_points = 1, .offset_to_point_data = 2'000'000'000u}, "open: " + eof},
        {"point data offset inside the header",
         {.legacy_points = 1, .offset_to_point_data = 100, .records_present = 1},
         "open: offset to the point data is too small: 100"},
        {"point data offset inside the VLRs",
         {.legacy_points = 1, .number_of_vlrs = 1, .vlrs = vlr_bytes(8, 8), .offset_to_point_data = after_header_12 + 10,
          .records_present = 1},
         "open: offset to the point data is too small: 237"},
        {"4e9 EVLRs declared, none present",
         {.minor = 4, .legacy_points = 2, .records_present = 2, .evlr_start = after_header_14 + 40,
          .evlr_count = 4'000'000'000u},
         "open: " + eof},
        {"EVLRs start past the end",
         {.minor = 4, .legacy_points = 2, .records_present = 2, .evlr_start = uint64_t{1} << 40, .evlr_count = 1},
         "open: " + eof},
        {"EVLR longer than the file",
         {.minor = 4, .legacy_points = 2, .records_present = 2, .evlr_start = after_header_14 + 40, .evlr_count = 1,
          .tail = evlr_header(uint64_t{1} << 60)},
         "open: " + eof},
        {"EVLRs start inside the point data",
         {.minor = 4, .legacy_points = 2, .records_present = 2, .evlr_start = after_header_14 + 10, .evlr_count = 1,
          .tail = evlr_header(0)},
         "open: offset to the start of the evlrs is too small: 385"},
        // 1.5: the header is 393 bytes, formats 6-10 only.
        {"1.5: 2^64-1 points in the 64-bit count, 3 present",
         {.minor = 5, .format = 6, .record_length = 30, .points64 = ~uint64_t{0}, .records_present = 3},
         "read: " + eof},
        {"1.5: 4e9 points in the legacy count, 3 present",
         {.minor = 5, .format = 6, .record_length = 30, .legacy_points = 4'000'000'000u, .records_present = 3},
         "read: " + eof},
        {"1.5: 4e9 EVLRs declared, none present",
         {.minor = 5, .format = 6, .record_length = 30, .points64 = 2, .records_present = 2,
          .evlr_start = after_header_15 + 60, .evlr_count = 4'000'000'000u},
         "open: " + eof},
        {"1.5: EVLR longer than the file",
         {.minor = 5, .format = 6, .record_length = 30, .points64 = 2, .records_present = 2,
          .evlr_start = after_header_15 + 60, .evlr_count = 1, .tail = evlr_header(uint64_t{1} << 60)},
         "open: " + eof},
        {"1.5: EVLRs start inside the point data",
         {.minor = 5, .format = 6, .record_length = 30, .points64 = 2, .records_present = 2,
          .evlr_start = after_header_15 + 10, .evlr_count = 1, .tail = evlr_header(0)},
         "open: offset to the start of the evlrs is too small: 403"},
        {"1.5: file ends inside the 393-byte header", {.minor = 5, .format = 6, .record_length = 30, .cut_to = 380},
         "open: " + eof},
        {"1.5: file ends before the GPS-time fields", {.minor = 5, .format = 6, .record_length = 30, .cut_to = 375},
         "open: " + eof},
        {"1.5: header size of 1.4", {.minor = 5, .format = 6, .record_length = 30, .header_size = 375},
         "open: the header size 375 is smaller than the 393 bytes of version 1.5"},
        {"1.5: header size below the 1.0 header", {.minor = 5, .format = 6, .record_length = 30, .header_size = 100},
         "open: the header size 100 is smaller than the 393 bytes of version 1.5"},
        {"1.5: legacy format 1", {.minor = 5, .format = 1, .record_length = 28},
         "open: version 1.5 does not support point format 1"},
        {"1.5: record length too short for format 6", {.minor = 5, .format = 6, .record_length = 28},
         "open: the point data record length 28 is too small for point format 6"},
    };
    // One directory for all cases, and each case overwrites the same tile.las.
    TempDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "tile.las";
        write_file(path, las_bytes(c.spec));
        // Run in a child so that an allocation sized by a claimed count fails, or shows up in the
        // peak RSS, there rather than in the test process.
        expect_bounded(run_in_child([&] { return open_and_read(path); }), c.expected);
    }
}

// --- LAZ: real files from the shared data with one field made to lie --------------

const fs::path kLazDir = fs::path(VANTREL_SHARED_DATA) / "laz";

// Where the patches below find their fields in a real LAZ file.
struct LazLayout {
    uint32_t point_data_offset = 0;
    size_t laszip_vlr_data = 0;  // offset of the LASzip VLR's data
};

// Walks the VLRs from the claimed header size and records the data position of the VLR with user
// id "laszip encoded" and record id 22204. It returns nullopt for files under 227 bytes or without
// that VLR, and stops once a 54-byte VLR header no longer fits.
std::optional<LazLayout> laz_layout(const std::vector<uint8_t>& b) {
    if (b.size() < 227) return std::nullopt;
    LazLayout layout;
    uint16_t header_size;
    uint32_t vlr_count;
    std::memcpy(&header_size, b.data() + 94, 2);
    std::memcpy(&layout.point_data_offset, b.data() + 96, 4);
    std::memcpy(&vlr_count, b.data() + 100, 4);
    size_t at = header_size;
    for (uint32_t i = 0; i < vlr_count && at + 54 <= b.size(); ++i) {
        uint16_t record_id, length;
        std::memcpy(&record_id, b.data() + at + 18, 2);
        std::memcpy(&length, b.data() + at + 20, 2);
        // Builds the string from the user id field up to its first NUL byte.
        if (std::string(reinterpret_cast<const char*>(b.data() + at + 2)) == "laszip encoded" && record_id == 22204)
            layout.laszip_vlr_data = at + 54;
        // Steps over the 54-byte VLR header and the VLR's declared data length.
        at += 54 + length;
    }
    // A real data position is at least the header size plus 54, so 0 means the VLR was not found.
    if (layout.laszip_vlr_data == 0) return std::nullopt;
    return layout;
}

struct LazCase {
    const char* name;
    const char* file;
    // Patches the copy; gets the file's layout.
    void (*patch)(std::vector<uint8_t>&, const LazLayout&);
    std::string expected;
};

TEST(HostileLazFile, ChunkTablesAndCountsBeyondTheFileFailWithoutAllocatingThem) {
    // Skipped rather than failed when the shared data is not present.
    if (!fs::is_directory(kLazDir)) GTEST_SKIP() << "shared LAZ files absent: " << kLazDir;
    const std::string eof = "failed to fill whole buffer";
    const std::string no_table = "laszip error: The chunk table could not be found";
    const std::vector<LazCase> cases = {
        {"4e9 points claimed", "simple.laz",
         [](std::vector<uint8_t>& b, const LazLayout&) { put<uint32_t>(b, 107, 4'000'000'000u); }, "open: " + eof},
        {"chunk table counts 2^32-1 chunks", "simple.laz",
         [](std::vector<uint8_t>& b, const LazLayout& l) {
             // Reads the first 8 bytes of the point data as the position of the chunk table, then
             // overwrites the 4 bytes at that position + 4 with 2^32-1.
             int64_t table;
             std::memcpy(&table, b.data() + l.point_data_offset, 8);
             put<uint32_t>(b, static_cast<size_t>(table) + 4, 0xFFFFFFFFu);
         },
         "open: " + no_table},
        {"chunk table placed past the end", "simple.laz",
         [](std::vector<uint8_t>& b, const LazLayout& l) { put<int64_t>(b, l.point_data_offset, int64_t{1} << 40); },
         "open: " + no_table},
        {"chunk table placed before the point data", "simple.laz",
         [](std::vector<uint8_t>& b, const LazLayout& l) { put<int64_t>(b, l.point_data_offset, 100); },
         "open: " + no_table},
        {"4e9 points in one chunk of 2^32-2 points", "simple.laz",
         [](std::vector<uint8_t>& b, const LazLayout& l) {
             // With a chunk size of 2^32-2, all 4e9 claimed points fall into a single chunk.
             put<uint32_t>(b, 107, 4'000'000'000u);
             put<uint32_t>(b, l.laszip_vlr_data + 12, 0xFFFFFFFEu);  // chunk size
         },
         "open: " + eof},
        {"4e9 points in the single stream of an early file", "simple-laszip-compressor-version-1.2r0.laz",
         [](std::vector<uint8_t>& b, const LazLayout&) { put<uint32_t>(b, 107, 4'000'000'000u); },
         "open: " + eof},
    };
    TempDir dir;
    for (const LazCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the in-memory copy is patched; the shared file stays as it was.
        std::vector<uint8_t> bytes = read_file(kLazDir / c.file);
        auto layout = laz_layout(bytes);
        // ASSERT ends the test when a shared file lacks the LASzip VLR, since the patches need its
        // position.
        ASSERT_TRUE(layout.has_value()) << c.file;
        c.patch(bytes, *layout);
        const fs::path path = dir.path() / "tile.laz";
        write_file(path, bytes);
        expect_bounded(run_in_child([&] { return open_and_read(path); }), c.expected);
    }
}

// --- output ---------------------------------------------------------------------------

las::Header small_header(uint8_t format) {
    // The requested format with a scale of 0.01 and offset 0 on every axis; every other field
    // keeps its default.
    las::Header header;
    header.point_format = las::PointFormat::from_number(format).value();
    header.transforms = {{0.01, 0.0}, {0.01, 0.0}, {0.01, 0.0}};
    return header;
}

// Point i gets x = i % 1000, y = i / 1000 and z = i % 7, with all other bytes zero apart from the
// return byte. For example, i = 1234 gives x 234, y 1, z 2.
las::PointRecords grid_records(uint8_t format, size_t count) {
    las::PointRecords records;
    records.format = las::PointFormat::from_number(format).value();
    records.transforms = {{0.01, 0.0}, {0.01, 0.0}, {0.01, 0.0}};
    // 28 bytes for format 1, so count points take count * 28 bytes.
    const size_t length = records.record_length();
    records.bytes.assign(count * length, 0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = records.bytes.data() + i * length;
        const auto x = static_cast<int32_t>(i % 1000), y = static_cast<int32_t>(i / 1000), z = static_cast<int32_t>(i % 7);
        std::memcpy(r, &x, 4);
        std::memcpy(r + 4, &y, 4);
        std::memcpy(r + 8, &z, 4);
        r[14] = 0x09;  // return 1 of 1
    }
    return records;
}

// Returns the first stage's failure with its prefix, or "closed" only when create, write and close
// all succeed.
std::string create_write_close(const fs::path& path, size_t points) {
    auto writer = las::Writer::create(path, small_header(1));
    if (!writer) return "create: " + writer.error().message;
    auto written = writer->write(grid_records(1, points));
    if (!written) return "write: " + written.error().message;
    auto closed = writer->close();
    if (!closed) return "close: " + closed.error().message;
    return "closed";
}

// A regular file used as a parent folder gives ENOTDIR and a missing parent gives ENOENT, each
// tried with the .las, .laz and .LAZ suffixes.
TEST(HostileOutput, UnusablePathsFailAtCreateAndCreateNothing) {
    TempDir dir;
    write_file(dir.path() / "regular", {1, 2, 3});
    struct Case {
        fs::path path;
        std::string expected;
    };
    // Tests run as root, for whom a read-only folder is still writable: a path below
    // a regular file is refused for everyone.
    const std::vector<Case> cases = {
        {dir.path() / "regular" / "out.las", "create: Not a directory (os error 20)"},
        {dir.path() / "regular" / "out.laz", "create: Not a directory (os error 20)"},
        {dir.path() / "missing" / "out.las", "create: No such file or directory (os error 2)"},
        {dir.path() / "missing" / "out.LAZ", "create: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The exact text carries the system message and its error number.
        EXPECT_EQ(create_write_close(c.path, 10), c.expected);
        // A refused path must leave nothing behind, which the checks after the loop extend to the
        // regular file and to the missing folder.
        EXPECT_FALSE(fs::exists(c.path));
    }
    EXPECT_EQ(read_file(dir.path() / "regular"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(HostileOutput, FullDeviceFailsWithTheSystemMessage) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full absent";
    // Small writes sit in the buffer until close; large ones reach the device earlier.
    for (size_t points : {size_t{3}, size_t{200000}}) {
        SCOPED_TRACE(points);
        // /dev/full opens normally but refuses every write with ENOSPC; only a substring is
        // checked, because the stage prefix depends on when the write reaches the device.
        const std::string outcome = create_write_close("/dev/full", points);
        EXPECT_NE(outcome.find("No space left on device (os error 28)"), std::string::npos) << outcome;
    }
}

// A write that fails part-way: the file-size limit stops the disk from taking more,
// like a full disk would. Whatever the writer leaves must be a file that reads back
// as exactly the points its header counts, each equal to the point written.
TEST(HostileOutput, WriteFailingPartWayLeavesAConsistentFile) {
    TempDir dir;
    struct Case {
        const char* name;
        size_t limit;
        size_t points;
    };
    // A limit of 64 KiB cuts into 560,000 bytes of records, 1000 bytes falls before the first
    // buffer, and 8 KiB cuts into the compressed 120000 points.
    const std::vector<Case> cases = {
        {"out.las", 64 * 1024, 20000},      // fails inside the point records
        {"out.las", 1000, 20000},           // fails before the first buffer of records
        {"out.laz", 8 * 1024, 120000},      // fails inside the compressed chunks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        const fs::path path = dir.path() / c.name;
        fs::remove(path);
        // The size limit is set only in the child. Ignoring SIGXFSZ makes an oversized write fail
        // with EFBIG, which surfaces as "File too large", instead of killing the child.
        const ChildOutcome outcome = run_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return create_write_close(path, c.points);  // the writer is dropped on failure
        });
        // ASSERT, since the file checks below mean nothing if the child died.
        ASSERT_TRUE(outcome.exited_cleanly) << outcome.describe();
        EXPECT_NE(outcome.text.find("File too large (os error 27)"), std::string::npos) << outcome.describe();

        // A writer may leave no file at all; only a file that exists must be consistent.
        if (!fs::exists(path)) continue;  // absent is acceptable
        auto reader = las::Reader::open(path);
        ASSERT_TRUE(reader.has_value()) << "left a file that does not open: " << reader.error().message;
        // The header's point count must match the records that read_all can actually return.
        const uint64_t counted = reader->header().number_of_points;
        auto all = reader->read_all();
        ASSERT_TRUE(all.has_value()) << "header counts " << counted << " points the file does not hold: "
                                     << all.error().message;
        ASSERT_EQ(all->size(), counted);
        const las::PointRecords expected = grid_records(1, c.points);
        // The points read back must be a prefix of the points written, byte for byte.
        ASSERT_LE(all->bytes.size(), expected.bytes.size());
        EXPECT_TRUE(std::equal(all->bytes.begin(), all->bytes.end(), expected.bytes.begin()));
    }
}

}  // namespace
