#pragma once
// PointCloudReader: one LAS/LAZ tile opened for the extraction. Every failure of the
// LAS library becomes Error::PointCloudIO carrying that failure whole.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"
#include "las/header.hpp"
#include "las/point_records.hpp"
#include "las/reader.hpp"
#include "las/record_layers.hpp"

namespace vantrel::core {

class PointCloudReader {
public:
    // Opens the tile at `path`, used exactly as given: a local file, or an http://,
    // https:// or s3:// location read by ranges (see vantrel_io/remote_source.hpp), whose
    // requests in flight end once `cancel` is set. A header that needs a newer version
    // than the file states is raised to it, and the raise is logged as a warning.
    static Result<PointCloudReader> open(const std::filesystem::path& path,
                                         const std::atomic<bool>* cancel = nullptr);
    // The same over a source already opened for the tile at `path` (which messages name).
    static Result<PointCloudReader> open(const std::filesystem::path& path,
                                         std::unique_ptr<const las::ByteSource> source);
    // The same over the tile's reader, opened already (its warnings are logged now).
    static Result<PointCloudReader> open(const std::filesystem::path& path, las::Result<las::Reader> reader);

    // Valid while the reader lives.
    const las::Header& header() const noexcept { return reader_.header(); }

    // Every point record of the tile, in file order, as raw records in the tile's
    // format and transforms. A failure discards whatever was decoded.
    Result<las::PointRecords> points() const;

    // The point data as independent chunks, for callers that decode a tile piece by
    // piece. Different chunks may be read concurrently from several threads.
    // The format of the records that points() and read_chunk deliver: the header's,
    // uncompressed.
    las::PointFormat record_format() const { return reader_.record_format(); }
    std::size_t chunk_count() const noexcept { return reader_.chunk_count(); }
    uint64_t chunk_point_count(std::size_t chunk) const { return reader_.chunk_point_count(chunk); }
    // Per chunk, the octree cube holding its points, in scaled coordinates, for a
    // cloud-optimised tile whose octree agrees with its chunk table as far as it is read;
    // none for a chunk in a part of the octree `reaches` refused (its hierarchy pages are
    // never read); nothing for every other tile (see las::Reader::chunk_cubes).
    std::optional<std::vector<std::optional<las::copc::Cube>>> chunk_cubes(
        const las::copc::CubeTest& reaches) const;
    // Logs (debug) that the octree of a cloud-optimised tile disagrees with its chunks
    // when `cubes`, its chunk_cubes (possibly found before the tile was handed over),
    // are none.
    void note_octree(const std::optional<std::vector<std::optional<las::copc::Cube>>>& cubes) const;
    // Replaces `records` with the raw records of `chunk`.
    Result<void> read_chunk(std::size_t chunk, std::vector<uint8_t>& records) const;

    // Layered LAZ tiles (point formats 6-10) can be read some layers first, and the
    // rest of a chunk only when it is needed: see las::Reader::read_chunk_layers.
    bool reads_positions_apart() const noexcept { return reader_.reads_positions_apart(); }
    Result<las::ChunkDecoding> read_chunk_layers(std::size_t chunk, std::vector<uint8_t>& records,
                                                 las::LayerSet early) const;
    // `through`: see las::ChunkDecoding::read_rest.
    Result<void> read_chunk_rest(las::ChunkDecoding& decoding, std::vector<uint8_t>& records,
                                 uint64_t through = UINT64_MAX) const;
    // The same with the records held by `decoding`, which a thread reuses chunk after
    // chunk (see las::Reader::read_chunk_layers).
    Result<void> read_chunk_layers(std::size_t chunk, las::ChunkDecoding& decoding, las::LayerSet early) const;
    Result<void> read_chunk_rest(las::ChunkDecoding& decoding, uint64_t through = UINT64_MAX) const;
    // The chunks about to be read, ascending: a remote tile fetches them ahead.
    void will_read_chunks(std::span<const std::size_t> chunks) const { reader_.will_read_chunks(chunks); }

    // How many chunks of this reader decoded `layer` through read_chunk_layers and
    // read_chunk_rest: the decoder's account of the layers it left alone.
    uint64_t chunks_decoding(las::Layer layer) const noexcept {
        return layer_counts_->at(static_cast<std::size_t>(layer)).load(std::memory_order_relaxed);
    }

private:
    using LayerCounts = std::array<std::atomic<uint64_t>, las::kLayerKinds>;
    PointCloudReader(las::Reader reader, std::string shown)
        : reader_(std::move(reader)), shown_(std::move(shown)), layer_counts_(std::make_unique<LayerCounts>()) {}
    // Adds one chunk to the count of each layer in `layers`.
    void count(las::LayerSet layers) const noexcept;

    las::Reader reader_;
    std::string shown_;  // the location as messages show it
    // Chunks are read from several threads at once; a pointer keeps the reader movable.
    std::unique_ptr<LayerCounts> layer_counts_;
};

}  // namespace vantrel::core
