#pragma once
// The chunks of LAZ point data: where each lies, how many points it holds, and
// decoding/encoding one chunk on its own, so that chunks can be spread over threads.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/byte_source.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"

namespace las::laz {

struct ChunkEntry {
    uint64_t offset = 0;       // absolute file offset of the chunk's first byte
    uint64_t byte_size = 0;
    uint64_t point_count = 0;
};

// Locates every chunk of the point data that starts at `point_data_offset`.
// Compressor 1 (one stream) yields a single chunk holding every point.
// The chunk point counts are capped so that they add up to `number_of_points`.
// "laszip error: The chunk table could not be found" when a chunked layout has none.
Result<std::vector<ChunkEntry>> locate_chunks(const ByteSource& file, uint64_t point_data_offset,
                                              uint64_t number_of_points, const LaszipVlr& vlr);

class LayeredChunkDecoder;  // laz/layered.hpp
namespace pointwise {
struct DecodePlan;  // laz/pointwise/pointwise_chunk.hpp
}

// Decodes chunks of one file. Holds no file and no per-chunk state between calls:
// one decoder may serve several threads at once.
class ChunkDecoder {
public:
    // Fails with "laszip error: ..." for item lists that this format cannot decode.
    static Result<ChunkDecoder> create(const LaszipVlr& vlr, const PointFormat& format);

    // Decodes `point_count` records of `format` (uncompressed LAS layout) from one
    // chunk's bytes into `out`, which must hold point_count * record_length bytes.
    // Corrupt or short input fails; it never reads or writes outside the spans.
    Result<void> decode(std::span<const uint8_t> chunk, uint64_t point_count,
                        std::span<uint8_t> out) const;

    // Layered chunks (compressor 3) can be decoded positions first, see
    // LayeredChunkDecoder; the others only whole.
    bool layered() const noexcept { return vlr_.compressor == 3; }
    // A two-step decoder over one layered chunk's bytes, which must outlive it.
    Result<std::unique_ptr<LayeredChunkDecoder>> open_layered(std::span<const uint8_t> chunk) const;
    // The same into `decoder`, reusing it when it decodes records of these items.
    Result<void> open_layered(std::span<const uint8_t> chunk, std::unique_ptr<LayeredChunkDecoder>& decoder) const;

private:
    ChunkDecoder() = default;
    LaszipVlr vlr_;
    PointFormat format_;
    // Pointwise chunks: the item plan settled once by create(). It never changes
    // afterwards, so the threads decoding chunks of one file share it as it is.
    std::shared_ptr<const pointwise::DecodePlan> pointwise_plan_;
};

// Compresses one chunk of records with the items of LaszipVlr::for_format(format).
Result<std::vector<uint8_t>> encode_chunk(const PointFormat& format, std::span<const uint8_t> records);

// The chunk table as written after the last chunk (fixed-size chunks: byte sizes only).
std::vector<uint8_t> serialize_chunk_table(std::span<const ChunkEntry> chunks, bool variable_size);

}  // namespace las::laz
