#pragma once
// Points as raw, uncompressed LAS records beside the format and transforms that give
// them meaning. Keeping records raw lets a pipeline filter on x, y, z alone and copy
// everything else untouched.
#include <cstdint>
#include <span>
#include <vector>

#include "las/header.hpp"
#include "las/point_format.hpp"

namespace las {

struct PointRecords {
    PointFormat format;
    Transforms transforms;
    std::vector<uint8_t> bytes;  // record_length() bytes per record

    size_t record_length() const { return format.record_length(); }
    size_t size() const { return bytes.size() / record_length(); }
    bool empty() const { return bytes.empty(); }

    std::span<const uint8_t> record(size_t i) const {
        return std::span<const uint8_t>(bytes).subspan(i * record_length(), record_length());
    }

    // x, y, z of record i, scaled (the first 12 bytes of every format).
    Vector3 xyz(size_t i) const;

    // Appends one record of this format.
    void append(std::span<const uint8_t> record) { bytes.insert(bytes.end(), record.begin(), record.end()); }
};

}  // namespace las
