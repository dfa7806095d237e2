#pragma once
// Reads one LAS or LAZ file: its header at open, its points as raw records, chunk by
// chunk. Compression is decided by the point format byte, never by the file name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "las/error.hpp"
#include "las/header.hpp"
#include "las/input_file.hpp"
#include "las/laz/chunks.hpp"
#include "las/point_records.hpp"

namespace las {

class Reader {
public:
    // Opens `path` and decodes its header, VLRs and EVLRs. The header is raised to the
    // lowest version that can hold it; each raise leaves a text in warnings().
    static Result<Reader> open(const std::filesystem::path& path);

    const Header& header() const noexcept { return header_; }
    // "upgrading las version to {} (from {})": las/ has no logger, callers log these.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

    // The point data as independent chunks: runs of 50 000 records in plain files,
    // LASzip chunks in compressed ones. Together they hold exactly the header's
    // number of points.
    size_t chunk_count() const noexcept { return chunks_.size(); }
    uint64_t chunk_point_count(size_t i) const { return chunks_[i].point_count; }

    // Replaces `records` with the uncompressed records of chunk i. Safe to call from
    // several threads at once, for different or equal chunks.
    Result<void> read_chunk(size_t i, std::vector<uint8_t>& records) const;

    // Every point in file order; the first failure discards everything read.
    Result<PointRecords> read_all() const;

    // The format of the records that read_chunk delivers (never compressed).
    PointFormat record_format() const;

private:
    Reader(InputFile file, Header header) : file_(std::move(file)), header_(std::move(header)) {}
    Result<void> read_chunk_into(size_t i, std::span<uint8_t> out) const;

    InputFile file_;
    Header header_;
    std::vector<std::string> warnings_;
    std::vector<laz::ChunkEntry> chunks_;
    std::optional<laz::ChunkDecoder> decoder_;  // compressed files only
};

}  // namespace las
