/*
 * Builds small LAS files byte by byte for tests and gives each test its own scratch folder. RawLas
 * holds the header fields, VLRs, point bytes, paddings and EVLRs, and bytes() lays them out in
 * file order. It derives the header size, the point data offset and the first EVLR start from the
 * sizes of what comes before them, and the shift fields let a test store a wrong offset on
 * purpose. put_at and get_at read and write raw values at byte positions, and format0_record and
 * text32 build records and 32-byte text fields. scratch_dir, write_file and read_file carry the
 * bytes through a folder named by process id and test.
 */
#pragma once
// Small LAS files built byte by byte for tests, independent of the writer, and a
// per-test scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace las::testing {

// Gives the same path on every call within one test, and the folder exists when it returns.
inline std::filesystem::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // A '/' in a parameterised suite or test name would add a folder level, so each one becomes
    // '_'.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    auto dir = std::filesystem::temp_directory_path() / ("vantrel_las_" + std::to_string(::getpid())) / name;
    // A test's folder starts empty: an earlier process with the same id (ids are reused)
    // may have left files there, and a test that creates a file exclusively would fail.
    static std::string emptied;  // the test whose folder this process emptied last
    // Only the first call of each test clears the folder. A second call in the same test keeps the
    // files the first one left there.
    if (emptied != name) {
        std::filesystem::remove_all(dir);
        emptied = name;
    }
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
void put_at(std::vector<uint8_t>& bytes, size_t at, T value) {
    // Grows the buffer with zeros when the value would end past it. For example, a uint32_t put at
    // 18 into 20 bytes resizes the buffer to 22.
    if (bytes.size() < at + sizeof value) bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T get_at(const std::vector<uint8_t>& bytes, size_t at) {
    T value;
    // Precondition: at + sizeof(T) must lie within bytes, because nothing here checks it.
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

struct RawVlr {
    std::string user_id;
    uint16_t record_id = 0;
    std::string description;
    std::vector<uint8_t> data;
};

inline uint16_t standard_record_length(uint8_t format) {
    static constexpr uint16_t lengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    // The table is indexed by format number 0..10. Any larger number falls back to 20 bytes.
    return format <= 10 ? lengths[format] : 20;
}

// A LAS file as its bytes: fields default to a valid file of the given version/format.
struct RawLas {
    uint8_t minor = 2;
    uint8_t format_byte = 0;
    uint16_t record_length = 0;  // 0: the standard length of the format
    uint16_t file_source_id = 0;
    uint16_t global_encoding = 0;
    std::array<uint8_t, 32> system_identifier{};
    std::array<uint8_t, 32> generating_software{};
    uint32_t legacy_count = 0;
    std::array<uint32_t, 5> legacy_by_return{};
    uint64_t count_64 = 0;
    std::array<uint64_t, 15> by_return_64{};
    std::array<double, 3> scale{0.01, 0.01, 0.01};
    std::array<double, 3> offset{0, 0, 0};
    std::vector<uint8_t> header_padding;
    std::vector<RawVlr> vlrs;
    std::vector<uint8_t> vlr_padding;
    std::vector<uint8_t> points;
    std::vector<uint8_t> point_padding;
    std::vector<RawVlr> evlrs;
    int64_t point_offset_shift = 0;  // moves the stored point data offset
    int64_t evlr_offset_shift = 0;   // moves the stored start of the first EVLR
    double max_gps_time = 0;         // 1.5 on
    double min_gps_time = 0;
    uint16_t gps_time_offset = 0;

    // Header sizes by minor version: 227 up to 1.2, 235 for 1.3, 375 for 1.4 and 393 from 1.5 on.
    size_t standard_size() const { return minor <= 2 ? 227 : minor == 3 ? 235 : minor == 4 ? 375 : 393; }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(standard_size(), 0);
        std::memcpy(out.data(), "LASF", 4);
        put_at(out, 4, file_source_id);
        put_at(out, 6, global_encoding);
        out[24] = 1;
        out[25] = minor;
        std::memcpy(out.data() + 26, system_identifier.data(), 32);
        std::memcpy(out.data() + 58, generating_software.data(), 32);
        // The stored header size includes header_padding, so a reader treats the padding as part
        // of the header.
        const uint16_t header_size = static_cast<uint16_t>(standard_size() + header_padding.size());
        put_at(out, 94, header_size);
        size_t vlr_bytes = 0;
        // Each VLR takes a 54-byte header plus its data.
        for (const auto& v : vlrs) vlr_bytes += 54 + v.data.size();
        // For example, with minor 2, no padding and one VLR of 10 data bytes, the offset is 227 +
        // 64 = 291.
        const uint64_t point_offset = header_size + vlr_bytes + vlr_padding.size();
        put_at(out, 96, static_cast<uint32_t>(static_cast<int64_t>(point_offset) + point_offset_shift));
        put_at(out, 100, static_cast<uint32_t>(vlrs.size()));
        out[104] = format_byte;
        // The top two bits of the format byte play no part in choosing the standard record length.
        put_at(out, 105, record_length ? record_length : standard_record_length(format_byte & 0x3F));
        put_at(out, 107, legacy_count);
        for (int i = 0; i < 5; ++i) put_at(out, 111 + 4 * i, legacy_by_return[i]);
        for (int i = 0; i < 3; ++i) put_at(out, 131 + 8 * i, scale[i]);
        for (int i = 0; i < 3; ++i) put_at(out, 155 + 8 * i, offset[i]);
        if (minor >= 4) {
            const uint64_t evlr_start = point_offset + points.size() + point_padding.size();
            // With no EVLRs the stored start is 0, and evlr_offset_shift is ignored.
            put_at(out, 235, evlrs.empty() ? uint64_t{0} : static_cast<uint64_t>(evlr_start + evlr_offset_shift));
            put_at(out, 243, static_cast<uint32_t>(evlrs.size()));
            put_at(out, 247, count_64);
            for (int i = 0; i < 15; ++i) put_at(out, 255 + 8 * i, by_return_64[i]);
        }
        if (minor >= 5) {
            put_at(out, 375, max_gps_time);
            put_at(out, 383, min_gps_time);
            put_at(out, 391, gps_time_offset);
        }
        out.insert(out.end(), header_padding.begin(), header_padding.end());
        // The sections go out in the same order that point_offset and evlr_start were summed, so
        // the stored offsets match the layout unless they are shifted.
        for (const auto& v : vlrs) append_record(out, v, false);
        out.insert(out.end(), vlr_padding.begin(), vlr_padding.end());
        out.insert(out.end(), points.begin(), points.end());
        out.insert(out.end(), point_padding.begin(), point_padding.end());
        for (const auto& v : evlrs) append_record(out, v, true);
        return out;
    }

    static void append_record(std::vector<uint8_t>& out, const RawVlr& v, bool extended) {
        const size_t at = out.size();
        // The first two bytes of the record header stay zero. The data length is 16 bits for a VLR
        // and 64 bits for an EVLR, which moves the description from 22 to 28.
        out.resize(at + (extended ? 60 : 54), 0);
        // A user id longer than 16 bytes or a description longer than 32 bytes is cut, and shorter
        // ones stay zero-padded.
        std::memcpy(out.data() + at + 2, v.user_id.data(), std::min<size_t>(v.user_id.size(), 16));
        put_at(out, at + 18, v.record_id);
        size_t description = at + 22;
        if (extended) {
            put_at(out, at + 20, static_cast<uint64_t>(v.data.size()));
            description = at + 28;
        } else {
            put_at(out, at + 20, static_cast<uint16_t>(v.data.size()));
        }
        std::memcpy(out.data() + description, v.description.data(), std::min<size_t>(v.description.size(), 32));
        out.insert(out.end(), v.data.begin(), v.data.end());
    }
};

// One format 0 record at stored coordinates (x, y, z) with the given return number.
inline std::vector<uint8_t> format0_record(int32_t x, int32_t y, int32_t z, uint8_t return_number = 1) {
    std::vector<uint8_t> r(20, 0);
    put_at(r, 0, x);
    put_at(r, 4, y);
    put_at(r, 8, z);
    // Byte 14 holds the return number in its low three bits, and 1 << 3 sets the number of returns
    // to 1.
    r[14] = static_cast<uint8_t>(return_number | (1 << 3));
    return r;
}

inline std::array<uint8_t, 32> text32(const std::vector<uint8_t>& bytes) {
    std::array<uint8_t, 32> out{};
    // Precondition: bytes holds at most 32 values. Any bytes after them stay zero.
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace las::testing
