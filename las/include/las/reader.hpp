#pragma once
// Reads one LAS or LAZ file: its header at open, its points as raw records, chunk by
// chunk. Compression is decided by the point format byte, never by the file name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "las/chunk_decoding.hpp"
#include "las/copc.hpp"
#include "las/error.hpp"
#include "las/header.hpp"
#include "las/byte_source.hpp"
#include "las/laz/chunks.hpp"
#include "las/point_records.hpp"

namespace las {

class Reader {
public:
    // Opens `path` and decodes its header, VLRs and EVLRs. The header is raised to the
    // lowest version that can hold it; each raise leaves a text in warnings().
    static Result<Reader> open(const std::filesystem::path& path);
    // The same, from any source of the file's bytes (a remote object, say).
    static Result<Reader> open(std::unique_ptr<const ByteSource> source);

    const Header& header() const noexcept { return header_; }
    // "upgrading las version to {} (from {})": las/ has no logger, callers log these.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

    // The point data as independent chunks: runs of 50 000 records in plain files,
    // LASzip chunks in compressed ones. Together they hold exactly the header's
    // number of points.
    size_t chunk_count() const noexcept;
    uint64_t chunk_point_count(size_t i) const { return chunk(i).point_count; }

    // Replaces `records` with the uncompressed records of chunk i. Safe to call from
    // several threads at once, for different or equal chunks. Memory follows the bytes
    // the file holds, not the counts its header claims.
    Result<void> read_chunk(size_t i, std::vector<uint8_t>& records) const;

    // Layered LAZ chunks (point formats 6-10) store each attribute apart, so a caller
    // that tests positions first can skip the rest of chunks it drops.
    bool reads_positions_apart() const noexcept { return decoder_ && decoder_->layered(); }
    // Only where reads_positions_apart(): replaces `records` with the records of chunk i
    // in which only x, y, return numbers, scanner channel and the fields of the layers
    // in `early` are decoded; their other bytes are unspecified. The result's read_rest
    // completes them. Layers never decoded are never checked.
    Result<ChunkDecoding> read_chunk_layers(size_t i, std::vector<uint8_t>& records, LayerSet early) const;
    // The same into `decoding`, which holds the records (decoding.records()) and keeps
    // its buffers and decoder for the next chunk read into it. Safe from several threads
    // at once, each with its own `decoding`.
    Result<void> read_chunk_layers(size_t i, ChunkDecoding& decoding, LayerSet early) const;
    // Cloud-optimised files whose octree agrees with the chunk table as far as it is
    // read: per chunk, the cube of its node, or none for a chunk whose node lies in a
    // hierarchy page `reaches` kept the walk out of (see copc::chunk_cubes). Only the
    // pages reached are read, a level's pages fetched together. Nothing for every other
    // file, which is then read whole. Reads the hierarchy afresh at each call.
    std::optional<std::vector<std::optional<copc::Cube>>> chunk_cubes(const copc::CubeTest& reaches) const;

    // A hint that the chunks listed (ascending) are the ones about to be read: a remote
    // source fetches their bytes ahead, many at a time. Changes nothing else.
    void will_read_chunks(std::span<const size_t> chunks) const;

    // Every point in file order; the first failure discards everything read.
    Result<PointRecords> read_all() const;

    // The format of the records that read_chunk delivers (never compressed).
    PointFormat record_format() const;

private:
    Reader(std::unique_ptr<const ByteSource> file, Header header, uint64_t point_data_offset)
        : file_(std::move(file)), header_(std::move(header)), point_data_offset_(point_data_offset) {}
    laz::ChunkEntry chunk(size_t i) const;
    uint64_t records_in_file() const;  // whole plain records between the point data offset and the end
    Result<void> decode_chunk(const laz::ChunkEntry& chunk, std::vector<uint8_t>& records) const;

    std::unique_ptr<const ByteSource> file_;  // never null
    Header header_;
    uint64_t point_data_offset_ = 0;
    std::vector<std::string> warnings_;
    // Compressed files: the LASzip chunks and their decoder. Plain files are cut into
    // runs computed on demand, so that no claimed count turns into a table.
    std::vector<laz::ChunkEntry> laz_chunks_;
    std::optional<laz::ChunkDecoder> decoder_;
};

}  // namespace las
