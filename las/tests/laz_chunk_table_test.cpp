// Locating the chunks of LAZ point data from the chunk table, and writing that table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "las/input_file.hpp"
#include "las/laz/chunks.hpp"
#include "las/laz/laszip_vlr.hpp"

namespace las::laz {
namespace {

constexpr uint64_t kPointData = 100;  // where the point data start in every test file

class ChunkTable : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path_); }

    // A file with `kPointData` bytes of header stand-in, the table position field, the
    // chunks (filled with their index) and the chunk table.
    std::vector<uint8_t> layout(const std::vector<ChunkEntry>& chunks, bool variable) {
        std::vector<uint8_t> bytes(kPointData + 8, 0);
        for (size_t i = 0; i < chunks.size(); ++i) bytes.insert(bytes.end(), chunks[i].byte_size, uint8_t(i));
        const int64_t table_at = static_cast<int64_t>(bytes.size());
        std::memcpy(bytes.data() + kPointData, &table_at, 8);
        const auto table = serialize_chunk_table(chunks, variable);
        bytes.insert(bytes.end(), table.begin(), table.end());
        return bytes;
    }

    InputFile write(const std::vector<uint8_t>& bytes) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return std::move(*InputFile::open(path_));
    }

    static LaszipVlr vlr(uint16_t compressor, uint32_t chunk_size) {
        LaszipVlr v;
        v.compressor = compressor;
        v.chunk_size = chunk_size;
        return v;
    }

    std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                  ("laz_chunk_table_" + std::to_string(::getpid()) + ".bin");
};

void expect_chunks(const std::vector<ChunkEntry>& got, const std::vector<ChunkEntry>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << "chunk " << i;
        EXPECT_EQ(got[i].byte_size, want[i].byte_size) << "chunk " << i;
        EXPECT_EQ(got[i].point_count, want[i].point_count) << "chunk " << i;
    }
}

// Fixed-size chunks: the last one holds what is left of the header's count; offsets
// follow from the sizes, starting after the position field.
TEST_F(ChunkTable, FixedSizeChunksEndWithThePartialOne) {
    const uint64_t first = kPointData + 8;
    const std::vector<ChunkEntry> chunks = {{first, 300, 100}, {first + 300, 70000, 100}, {first + 70300, 5, 100}};
    const InputFile file = write(layout(chunks, false));
    auto got = locate_chunks(file, kPointData, 207, vlr(2, 100));
    ASSERT_TRUE(got) << got.error().message;
    expect_chunks(*got, {{first, 300, 100}, {first + 300, 70000, 100}, {first + 70300, 5, 7}});

    // A header counting fewer points than the chunks hold reads no chunk beyond them.
    got = locate_chunks(file, kPointData, 150, vlr(2, 100));
    ASSERT_TRUE(got);
    expect_chunks(*got, {{first, 300, 100}, {first + 300, 70000, 50}});

    // More points than the chunks can hold: the data end early.
    EXPECT_EQ(locate_chunks(file, kPointData, 301, vlr(2, 100)).error().message, "failed to fill whole buffer");
}

TEST_F(ChunkTable, VariableSizeChunksTakeTheirCountsFromTheTable) {
    const uint64_t first = kPointData + 8;
    const std::vector<ChunkEntry> chunks = {{first, 40, 10}, {first + 40, 9000, 20000}, {first + 9040, 17, 3}};
    const InputFile file = write(layout(chunks, true));
    auto got = locate_chunks(file, kPointData, 20013, vlr(3, 0xFFFFFFFFu));
    ASSERT_TRUE(got) << got.error().message;
    expect_chunks(*got, chunks);
}

// Writers that cannot seek back leave -1 in the position field and append the
// position as the file's last 8 bytes.
TEST_F(ChunkTable, PositionFromTheFileEndWhenTheFieldHoldsMinusOne) {
    const uint64_t first = kPointData + 8;
    const std::vector<ChunkEntry> chunks = {{first, 64, 50000}, {first + 64, 32, 1}};
    std::vector<uint8_t> bytes = layout(chunks, false);
    std::vector<uint8_t> position(bytes.begin() + kPointData, bytes.begin() + kPointData + 8);
    const int64_t unknown = -1;
    std::memcpy(bytes.data() + kPointData, &unknown, 8);
    bytes.insert(bytes.end(), position.begin(), position.end());
    auto got = locate_chunks(write(bytes), kPointData, 50001, vlr(2, 50000));
    ASSERT_TRUE(got) << got.error().message;
    expect_chunks(*got, {{first, 64, 50000}, {first + 64, 32, 1}});
}

TEST_F(ChunkTable, MissingOrImplausibleTablesFail) {
    const uint64_t first = kPointData + 8;
    const std::vector<uint8_t> good = layout({{first, 64, 50000}}, false);
    auto with_position = [&](int64_t position) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + kPointData, &position, 8);
        return bytes;
    };
    auto claimed_chunks = [&](uint32_t count) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + first + 64 + 4, &count, 4);
        return bytes;
    };
    const std::vector<std::vector<uint8_t>> cases = {
        with_position(1 << 30),           // beyond the file
        with_position(int64_t(first) - 4),  // inside the position field
        with_position(-1),                // the trailing 8 bytes are no position either
        with_position(-7),
        claimed_chunks(0xFFFFFFFFu),      // more chunks than bytes: never allocated
        claimed_chunks(0),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto got = locate_chunks(write(cases[i]), kPointData, 10, vlr(2, 50000));
        ASSERT_FALSE(got) << "case " << i;
        EXPECT_EQ(got.error().message, "laszip error: The chunk table could not be found") << "case " << i;
    }
    std::vector<uint8_t> cut(good.begin(), good.begin() + kPointData + 4);
    EXPECT_EQ(locate_chunks(write(cut), kPointData, 10, vlr(2, 50000)).error().message, "failed to fill whole buffer");
}

// A chunk cannot code more than a couple of thousand points per byte, so a count
// beyond that means the data end early, before any record is allocated for it.
TEST_F(ChunkTable, CountsBeyondWhatTheBytesCanHoldEndEarly) {
    const uint64_t first = kPointData + 8;
    const InputFile fixed = write(layout({{first, 1000, 0}}, false));
    EXPECT_TRUE(locate_chunks(fixed, kPointData, 1'000'000, vlr(2, 4'000'000'000u)));
    EXPECT_EQ(locate_chunks(fixed, kPointData, 4'000'000'000u, vlr(2, 4'000'000'000u)).error().message,
              "failed to fill whole buffer");
    const InputFile stream = write(std::vector<uint8_t>(kPointData + 1000, 0));
    EXPECT_EQ(locate_chunks(stream, kPointData, 4'000'000'000u, vlr(1, 0)).error().message,
              "failed to fill whole buffer");
}

TEST_F(ChunkTable, OneStreamAndNoPointsNeedNoTable) {
    const InputFile file = write(std::vector<uint8_t>(kPointData + 500, 0));
    auto single = locate_chunks(file, kPointData, 77, vlr(1, 0));
    ASSERT_TRUE(single);
    expect_chunks(*single, {{kPointData, 500, 77}});
    auto none = locate_chunks(file, kPointData, 0, vlr(2, 50000));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ChunkTableBytes, EmptyTableIsVersionAndCountOnly) {
    EXPECT_EQ(serialize_chunk_table({}, false), std::vector<uint8_t>(8, 0));
}

}  // namespace
}  // namespace las::laz
