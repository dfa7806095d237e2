#pragma once
// A layered LAZ chunk being read in two steps (see Reader::read_chunk_layers): it
// keeps the chunk's bytes and the decoding state the positions left, so that the other
// attributes can follow only for the chunks that need them.
#include <cstdint>
#include <memory>
#include <vector>

#include "las/error.hpp"
#include "las/record_layers.hpp"

namespace las {

namespace laz {
class LayeredChunkDecoder;
}

class ChunkDecoding {
public:
    ChunkDecoding(ChunkDecoding&&) noexcept;
    ChunkDecoding& operator=(ChunkDecoding&&) noexcept;
    ~ChunkDecoding();

    // Decodes every attribute the positions step left out into `records`, the vector
    // read_chunk_layers filled, unchanged in size and order. Afterwards the records
    // are those read_chunk delivers. Fails as read_chunk does on corrupt layers.
    // With `through`, only the first `through` records are completed: the others keep
    // their unspecified bytes, and the layers past them are neither read nor checked.
    Result<void> read_rest(std::vector<uint8_t>& records, uint64_t through = UINT64_MAX);

    // The layers decoded so far (see laz::LayeredChunkDecoder::decoded_layers): the
    // decoder's own account, so that a test can see which layers a chunk left alone.
    LayerSet decoded_layers() const noexcept;

private:
    friend class Reader;
    ChunkDecoding(std::vector<uint8_t> compressed, std::unique_ptr<laz::LayeredChunkDecoder> decoder);

    // The decoder reads from these bytes; a moved vector keeps its buffer.
    std::vector<uint8_t> compressed_;
    std::unique_ptr<laz::LayeredChunkDecoder> decoder_;
};

}  // namespace las
