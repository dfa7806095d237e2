#pragma once
// Layered LAZ tiles (formats 6-8) our writer makes, every attribute varying, for the
// tests of the per-chunk step; and where to damage one of their layers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "las/header.hpp"
#include "las/point_records.hpp"
#include "las/writer.hpp"

namespace vantrel::core {

// Formats 6, 7, 8 with extra bytes over several chunks, every attribute varying and the
// scanner channel switching, so that the later layers' contexts must follow the
// channel switches the positions recorded.
inline std::filesystem::path write_varied_tile(const std::filesystem::path& path, uint8_t format_number, uint16_t extra_bytes, size_t count) {
    las::Header header;
    header.version = {1, 4};
    header.point_format = las::PointFormat::from_number(format_number).value();
    header.point_format.extra_bytes = extra_bytes;
    header.transforms = {{0.01, 0.0}, {0.01, 0.0}, {0.01, 0.0}};
    las::PointRecords records;
    records.format = header.point_format;
    records.transforms = header.transforms;
    const size_t length = records.record_length();
    records.bytes.assign(count * length, 0);
    std::mt19937 random(7);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    int32_t x = 0, y = 0;
    uint8_t channel = 0;
    uint16_t source = 1;
    double gps = 1000.0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = records.bytes.data() + i * length;
        x += static_cast<int32_t>(below(201)) - 100;
        y += static_cast<int32_t>(below(201)) - 100;
        const int32_t z = static_cast<int32_t>(below(5000));
        std::memcpy(r + 0, &x, 4);
        std::memcpy(r + 4, &y, 4);
        std::memcpy(r + 8, &z, 4);
        const auto intensity = static_cast<uint16_t>(below(4000));
        std::memcpy(r + 12, &intensity, 2);
        const uint8_t returns = static_cast<uint8_t>(1 + below(4));
        r[14] = static_cast<uint8_t>((returns << 4) | (1 + below(returns)));
        if (below(40) == 0) channel = static_cast<uint8_t>(below(4));
        r[15] = static_cast<uint8_t>(below(16) | (channel << 4) | (below(2) << 6) | (below(8) == 0 ? 0x80 : 0));
        r[16] = static_cast<uint8_t>(below(3) == 0 ? below(32) : 2);
        r[17] = static_cast<uint8_t>(below(4));
        const auto angle = static_cast<int16_t>(static_cast<int>(below(2000)) - 1000);
        std::memcpy(r + 18, &angle, 2);
        if (below(500) == 0) ++source;
        std::memcpy(r + 20, &source, 2);
        if (below(3) != 0) gps += below(50) == 0 ? 1000.0 : 0.00001 * (1 + below(10));
        std::memcpy(r + 22, &gps, 8);
        for (size_t b = 30; b < length; ++b)  // colour, NIR, extra bytes
            r[b] = static_cast<uint8_t>(below(3) == 0 ? below(256) : 0);
    }
    auto writer = las::Writer::create(path, header);
    EXPECT_TRUE(writer) << (writer ? "" : writer.error().message);
    if (!writer) return path;
    EXPECT_TRUE(writer->write(records));
    EXPECT_TRUE(writer->close());
    return path;
}

// Byte offset of the first chunk's layer sizes in a LAZ file our writer made: the
// point data starts with the chunk table's offset (8 bytes), then the first record
// and the point count.
inline uint64_t first_chunk_layer_sizes(const std::filesystem::path& file, size_t record_length) {
    std::ifstream in(file, std::ios::binary);
    uint8_t offset_bytes[4];
    in.seekg(96);
    in.read(reinterpret_cast<char*>(offset_bytes), 4);
    uint32_t point_data;
    std::memcpy(&point_data, offset_bytes, 4);
    return point_data + 8 + record_length + 4;
}

}  // namespace vantrel::core
