// Where the chunks of LAZ point data lie: the chunk table, its position, and the
// arithmetic-coded sizes it holds.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "byte_io.hpp"
#include "las/laz/chunks.hpp"
#include "laz/arithmetic_decoder.hpp"
#include "laz/arithmetic_encoder.hpp"
#include "laz/correction_coder.hpp"
#include "laz/laz_error.hpp"

namespace las::laz {
namespace {

constexpr uint32_t variable_chunk_size = std::numeric_limits<uint32_t>::max();

// The most points a chunk of `bytes` bytes can hold. Every point after the first codes
// at least a few symbols, and no model gives a symbol a probability above
// 1 - 2^-15 or a bit one above 1 - 2^-13, so a point costs more than 1/200 of a bit
// (identical points in practice cost 1/20). A chunk claiming more than this bound
// ends early; checking here keeps a reader from allocating records for the claim.
constexpr uint64_t max_points_per_byte = 2048;
uint64_t max_points(uint64_t bytes) { return 1 + bytes * max_points_per_byte; }

template <typename T>
Result<T> read_value(const ByteSource& file, uint64_t offset) {
    std::array<uint8_t, sizeof(T)> field;
    if (auto read = file.read_exact_at(offset, field); !read) return fail(std::move(read).error());
    return bytes::load<T>(field.data());
}

// The position of the chunk table: stored at the start of the point data, or, by
// writers that could not go back to fill it in (-1 there), in the last 8 bytes.
Result<uint64_t> chunk_table_position(const ByteSource& file, uint64_t point_data_offset) {
    auto stored = read_value<int64_t>(file, point_data_offset);
    if (!stored) return fail(std::move(stored).error());
    int64_t position = *stored;
    if (position == -1) {
        if (file.size() < point_data_offset + 16) return fail(chunk_table_not_found());
        auto trailing = read_value<int64_t>(file, file.size() - 8);
        if (!trailing) return fail(std::move(trailing).error());
        position = *trailing;
    }
    // The table holds at least its version and count, after the offset field.
    if (position < 0 || static_cast<uint64_t>(position) < point_data_offset + 8 ||
        static_cast<uint64_t>(position) > file.size() || file.size() - static_cast<uint64_t>(position) < 8)
        return fail(chunk_table_not_found());
    return static_cast<uint64_t>(position);
}

// The entries of a table whose coded bytes begin `coded`, as locate_chunks gives them.
// `ran_out` is set when the decoder needed bytes past `coded`.
Result<std::vector<ChunkEntry>> decode_chunk_table(std::span<const uint8_t> coded, uint32_t count,
                                                   uint64_t first_chunk, uint64_t table_at, uint64_t number_of_points,
                                                   const LaszipVlr& vlr, bool& ran_out) {
    ArithmeticDecoder dec(coded);
    dec.init();
    // Context 0 codes point counts, context 1 byte sizes, each against the entry before.
    CorrectionDecoder entry_field(32, 2);
    const bool variable = vlr.chunk_size == variable_chunk_size;
    std::vector<ChunkEntry> chunks;
    chunks.reserve(count);
    uint64_t offset = first_chunk;
    uint64_t remaining = number_of_points;
    int32_t last_points = 0;
    int32_t last_bytes = 0;
    for (uint32_t i = 0; i < count && remaining > 0; ++i) {
        uint64_t points = vlr.chunk_size;
        if (variable) {
            last_points = entry_field.decode(dec, 0, last_points);
            points = static_cast<uint32_t>(last_points);
        }
        last_bytes = entry_field.decode(dec, 1, last_bytes);
        if (dec.overrun()) {
            ran_out = true;
            return fail(Error::eof());
        }
        const uint64_t bytes = static_cast<uint32_t>(last_bytes);
        if (offset + bytes > table_at) return fail(Error::eof());
        points = std::min(points, remaining);
        if (points > max_points(bytes)) return fail(Error::eof());
        chunks.push_back({offset, bytes, points});
        offset += bytes;
        remaining -= points;
    }
    // Fewer points in the chunks than the header counts: the data end early.
    if (remaining > 0) return fail(Error::eof());
    return chunks;
}

}  // namespace

Result<std::vector<ChunkEntry>> locate_chunks(const ByteSource& file, uint64_t point_data_offset,
                                              uint64_t number_of_points, const LaszipVlr& vlr) {
    std::vector<ChunkEntry> chunks;
    if (vlr.compressor == 0) return fail(unsupported_compressor(0));
    if (vlr.compressor > 3) return fail(invalid_compressor(vlr.compressor));
    if (number_of_points == 0) return chunks;
    if (point_data_offset > file.size()) return fail(Error::eof());
    if (vlr.compressor == 1) {
        const uint64_t bytes = file.size() - point_data_offset;
        if (number_of_points > max_points(bytes)) return fail(Error::eof());
        chunks.push_back({point_data_offset, bytes, number_of_points});
        return chunks;
    }
    if (vlr.chunk_size == 0) return fail(laszip_error("The chunk size 0 is not valid"));

    auto position = chunk_table_position(file, point_data_offset);
    if (!position) return fail(std::move(position).error());
    const uint64_t table_at = *position;
    auto version = read_value<uint32_t>(file, table_at);
    auto count = read_value<uint32_t>(file, table_at + 4);
    if (!version || !count) return fail(Error::eof());
    const uint64_t first_chunk = point_data_offset + 8;
    // Every chunk holds at least one byte, so a count beyond the bytes before the table
    // is corrupt; checking it first keeps the allocation bounded by the file.
    if (*count == 0 || *count > table_at - first_chunk) return fail(chunk_table_not_found());

    // An entry codes at most two 32-bit values, each well under 16 bytes even with the
    // least likely symbols. Tables take a few bytes an entry, so a prefix is decoded
    // first and doubled while the decoder runs past it: a remote file never fetches the
    // EVLRs after the table (a COPC hierarchy, say) along with it.
    const uint64_t most_coded = std::min(file.size() - table_at - 8, uint64_t{*count} * 32 + 64);
    std::vector<uint8_t> coded;
    for (uint64_t length = std::min(most_coded, uint64_t{*count} * 4 + 256);; length = std::min(most_coded, 2 * length)) {
        coded.resize(length);
        if (auto read = file.read_exact_at(table_at + 8, coded); !read) return fail(std::move(read).error());
        bool ran_out = false;
        auto chunks = decode_chunk_table(coded, *count, first_chunk, table_at, number_of_points, vlr, ran_out);
        if (!ran_out || length == most_coded) return chunks;
    }
}

std::vector<uint8_t> serialize_chunk_table(std::span<const ChunkEntry> chunks, bool variable_size) {
    std::vector<uint8_t> out(8);
    const uint32_t version = 0;
    const auto count = static_cast<uint32_t>(chunks.size());
    bytes::store(out.data(), version);
    bytes::store(out.data() + 4, count);
    if (chunks.empty()) return out;
    ArithmeticEncoder enc;
    CorrectionEncoder entry_field(32, 2);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (variable_size)
            entry_field.encode(enc, 0, i ? static_cast<int32_t>(chunks[i - 1].point_count) : 0,
                               static_cast<int32_t>(chunks[i].point_count));
        entry_field.encode(enc, 1, i ? static_cast<int32_t>(chunks[i - 1].byte_size) : 0,
                           static_cast<int32_t>(chunks[i].byte_size));
    }
    enc.done();
    const std::span<const uint8_t> stream = enc.bytes();
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace las::laz
