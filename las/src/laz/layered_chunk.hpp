#pragma once
// The frame of a layered chunk: the first record uncompressed, the number of points
// (32-bit), the byte size of every layer (32-bit each, in item order), then the layers'
// bytes in the same order. Layers are separate so that a reader can skip attributes,
// and a layer of size 0 means its attribute never changed within the chunk.
#include <cstdint>
#include <span>
#include <vector>

#include "las/error.hpp"

namespace las::laz {

struct LayeredChunk {
    std::span<const uint8_t> first_record;
    uint32_t point_count = 0;
    std::vector<std::span<const uint8_t>> layers;
};

// "failed to fill whole buffer" when the chunk ends inside the frame or inside a layer.
Result<LayeredChunk> split_layered_chunk(std::span<const uint8_t> chunk, size_t record_length,
                                         size_t layer_count);

// Appends the frame around already encoded layers.
void append_layered_chunk(std::vector<uint8_t>& out, std::span<const uint8_t> first_record,
                          uint32_t point_count, std::span<const std::vector<uint8_t>> layers);

}  // namespace las::laz
