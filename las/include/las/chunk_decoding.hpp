#pragma once
// A layered LAZ chunk being read in two steps (see Reader::read_chunk_layers): it
// keeps the chunk's bytes and the decoding state the positions left, so that the other
// attributes can follow only for the chunks that need them.
//
// One object may also serve a thread chunk after chunk, of any reader, holding the
// decoded records itself: its buffers and decoder are kept from one chunk to the next,
// so that once they have grown to the largest chunk, reading one allocates and clears
// no buffer (small cloud-optimised queries read many small chunks, where that setup
// weighed as much as a tenth of the work).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/record_layers.hpp"

namespace las {

namespace laz {
class LayeredChunkDecoder;
}

class ChunkDecoding {
public:
    // Holds nothing yet: to be filled by Reader::read_chunk_layers(i, decoding, early).
    ChunkDecoding();
    ChunkDecoding(ChunkDecoding&&) noexcept;
    ChunkDecoding& operator=(ChunkDecoding&&) noexcept;
    ~ChunkDecoding();

    // The records the last Reader::read_chunk_layers into this object decoded, in file
    // order: their positions and early layers, and the rest once read_rest completed
    // them. Valid until the next read into this object.
    std::span<uint8_t> records() noexcept { return {records_.data(), record_bytes_}; }

    // Hands over the buffer of records(), sized to them, for a caller that keeps them
    // all: the next read into this object takes a new buffer.
    std::vector<uint8_t> take_records() noexcept;

    // Decodes every attribute the positions step left out into records(), in place.
    // Afterwards the records are those read_chunk delivers. Fails as read_chunk does on
    // corrupt layers. With `through`, only the first `through` records are completed:
    // the others keep their unspecified bytes, and the layers past them are neither
    // read nor checked. Only after a read into this object that succeeded.
    Result<void> read_rest(uint64_t through = UINT64_MAX);

    // The same for a chunk whose records the caller holds (the vector
    // Reader::read_chunk_layers(i, records, early) filled, unchanged in size and order).
    Result<void> read_rest(std::vector<uint8_t>& records, uint64_t through = UINT64_MAX);

    // The layers decoded so far (see laz::LayeredChunkDecoder::decoded_layers): the
    // decoder's own account, so that a test can see which layers a chunk left alone.
    LayerSet decoded_layers() const noexcept;

private:
    friend class Reader;

    // The decoder reads from these bytes. Grown, never shrunk: the chunk's bytes lie at
    // the front.
    std::vector<uint8_t> compressed_;
    // Grown, never shrunk or cleared: the chunk's records are the first record_bytes_.
    std::vector<uint8_t> records_;
    std::size_t record_bytes_ = 0;
    bool positions_read_ = false;  // the last read succeeded: read_rest may follow
    std::unique_ptr<laz::LayeredChunkDecoder> decoder_;
};

}  // namespace las
