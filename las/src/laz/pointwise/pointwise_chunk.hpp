#pragma once
// Chunks of the pointwise compressors (1 and 2, point formats 0-5): the first record
// raw, then every further record item by item through one arithmetic-coded stream.
#include <cstdint>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/laz/laszip_vlr.hpp"
#include "las/point_format.hpp"

namespace las::laz::pointwise {

// How a chunk's records are decoded, settled once per file.
struct DecodePlan {
    enum class Kind : uint8_t { Canonical, Generic };
    Kind kind = Kind::Generic;
    // Canonical lists: version 2 items in record order, optional parts flagged.
    bool gps_time = false;
    bool rgb = false;
    bool wave_packet = false;
    uint32_t extra_bytes = 0;
    uint32_t record_length = 0;
};

// "laszip error: ..." when the items are unknown, of a version without a pointwise
// codec, or do not add up to the records of `format`.
Result<DecodePlan> plan_decoding(const std::vector<LazItem>& items, const PointFormat& format);

// Decodes `point_count` records from `chunk` into `out` (point_count * record_length bytes).
// `items` are those the plan was made from.
Result<void> decode_chunk(const DecodePlan& plan, const std::vector<LazItem>& items, std::span<const uint8_t> chunk,
                          uint64_t point_count, std::span<uint8_t> out);

// Encodes records of a format 0-5 with the version 2 items (wave packets: version 1).
std::vector<uint8_t> encode_chunk(const PointFormat& format, std::span<const uint8_t> records);

}  // namespace las::laz::pointwise
