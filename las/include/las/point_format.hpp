#pragma once
// A point data format described by its attributes, as the LAS standard numbers them 0-10.
#include <cstdint>
#include <optional>
#include <string>

#include "las/error.hpp"

namespace las {

struct PointFormat {
    bool has_gps_time = false;
    bool has_color = false;
    bool is_extended = false;  // formats 6-10
    bool has_waveform = false;
    bool has_nir = false;
    uint16_t extra_bytes = 0;
    bool is_compressed = false;

    // Format 0-10 with no extra bytes, uncompressed; "invalid format number: {}" above 10.
    static Result<PointFormat> from_number(uint8_t number);

    // The LAS format number these attributes describe, or none (e.g. NIR without color).
    std::optional<uint8_t> number() const;

    // 20, +2 extended, +8 GPS time, +6 color, +2 NIR, +29 wave packet.
    uint16_t base_record_length() const;
    uint16_t record_length() const { return static_cast<uint16_t>(base_record_length() + extra_bytes); }

    // Same attributes; compression is not an attribute of the records.
    bool same_layout(const PointFormat& other) const {
        return has_gps_time == other.has_gps_time && has_color == other.has_color &&
               is_extended == other.is_extended && has_waveform == other.has_waveform &&
               has_nir == other.has_nir && extra_bytes == other.extra_bytes;
    }
};

// "point format N" (the form every failure text uses).
std::string to_string(const PointFormat& format);

// Every attribute by name, for "invalid format: {}".
std::string debug_string(const PointFormat& format);

}  // namespace las
