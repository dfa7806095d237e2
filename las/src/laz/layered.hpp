#pragma once
// Layered chunks (compressor 3, point formats 6-10).
#include <cstdint>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"

namespace las::laz {

Result<void> decode_layered_chunk(const std::vector<LazItem>& items, const PointFormat& format,
                                  std::span<const uint8_t> chunk, uint64_t point_count,
                                  std::span<uint8_t> out);

Result<std::vector<uint8_t>> encode_layered_chunk(const PointFormat& format,
                                                  std::span<const uint8_t> records);

}  // namespace las::laz
