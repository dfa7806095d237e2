#pragma once
// Layered chunks (compressor 3, point formats 6-10).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"
#include "las/record_layers.hpp"

namespace las::laz {

Result<void> decode_layered_chunk(const std::vector<LazItem>& items, const PointFormat& format,
                                  std::span<const uint8_t> chunk, uint64_t point_count,
                                  std::span<uint8_t> out);

// One layered chunk decoded in two steps, for readers that test some attributes before
// they need the rest: first x, y, returns and channel, and the layers asked for, of
// every record, then, only if the caller asks, every other attribute. Both steps
// together give the same records as decode_layered_chunk; the layers of a step never
// taken are never read, so their corruption goes unnoticed.
class LayeredChunkDecoder {
public:
    // `chunk` must outlive the decoder.
    static Result<std::unique_ptr<LayeredChunkDecoder>> open(const std::vector<LazItem>& items,
                                                             const PointFormat& format,
                                                             std::span<const uint8_t> chunk);
    // The same into `decoder`, which is reused (with the buffers it has grown) when it
    // was opened for a record of the same items, and replaced otherwise: a thread that
    // reads chunk after chunk then allocates nothing per chunk for them.
    static Result<void> open(const std::vector<LazItem>& items, const PointFormat& format,
                             std::span<const uint8_t> chunk, std::unique_ptr<LayeredChunkDecoder>& decoder);
    ~LayeredChunkDecoder();

    // Decodes the first `point_count` records' x, y, return numbers and channel, and the
    // fields of the Point14 layers in `early` (z through gps_time; others are ignored),
    // into `out`, which must hold point_count records; their other bytes are
    // unspecified. May be called again (with a larger count), starting over.
    Result<void> decode_positions(uint64_t point_count, LayerSet early, std::span<uint8_t> out);
    // Completes the first `through` records (all by default) of those the last
    // decode_positions left in `out`. The later records stay as they were, and the
    // layers' bytes past the last completed record are never read (nor checked).
    Result<void> decode_rest(std::span<uint8_t> out, uint64_t through = UINT64_MAX);

    // The layers decoded so far, of those the chunk's items have: after
    // decode_positions the positions and the early layers, after decode_rest all.
    LayerSet decoded_layers() const noexcept;

private:
    struct State;
    explicit LayeredChunkDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

Result<std::vector<uint8_t>> encode_layered_chunk(const PointFormat& format,
                                                  std::span<const uint8_t> records);

}  // namespace las::laz
