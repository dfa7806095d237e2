#pragma once
// The LASzip VLR ("laszip encoded", 22204): how the point data of a LAZ file are compressed.
#include <cstdint>
#include <span>
#include <vector>

#include "las/error.hpp"
#include "las/point_format.hpp"

namespace las::laz {

struct LazItem {
    uint16_t type = 0;
    uint16_t size = 0;
    uint16_t version = 0;
    friend bool operator==(const LazItem&, const LazItem&) = default;
};

struct LaszipVlr {
    uint16_t compressor = 0;  // 1 pointwise, 2 pointwise chunked, 3 layered chunked
    uint16_t coder = 0;
    uint8_t version_major = 2;
    uint8_t version_minor = 2;
    uint16_t version_revision = 0;
    uint32_t options = 0;
    uint32_t chunk_size = 50000;  // 0xFFFFFFFF: variable-size chunks, sizes in the chunk table
    int64_t number_of_special_evlrs = -1;
    int64_t offset_to_special_evlrs = -1;
    std::vector<LazItem> items;

    // "laszip error: ..." when the record is malformed.
    static Result<LaszipVlr> parse(std::span<const uint8_t> data);
    std::vector<uint8_t> serialize() const;

    // The VLR that vantrel writes for LAZ output of `format`.
    static LaszipVlr for_format(const PointFormat& format);
};

}  // namespace las::laz
