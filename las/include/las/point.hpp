#pragma once
// One point with every attribute decoded, as callers that need more than x, y, z see it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "las/header.hpp"
#include "las/point_format.hpp"

namespace las {

struct Color {
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct WavePacket {
    uint8_t descriptor_index = 0;
    uint64_t byte_offset = 0;
    uint32_t size = 0;
    float return_point = 0.0f;
    float x_t = 0.0f;
    float y_t = 0.0f;
    float z_t = 0.0f;
    friend bool operator==(const WavePacket&, const WavePacket&) = default;
};

struct Point {
    double x = 0.0;  // stored integer * scale + offset
    double y = 0.0;
    double z = 0.0;
    uint16_t intensity = 0;
    uint8_t return_number = 0;
    uint8_t number_of_returns = 0;
    bool scan_direction = false;  // set: positive scan direction
    bool is_edge_of_flight_line = false;
    uint8_t classification = 0;
    bool is_synthetic = false;
    bool is_key_point = false;
    bool is_withheld = false;
    bool is_overlap = false;
    uint8_t scanner_channel = 0;
    double scan_angle = 0.0;  // degrees
    uint8_t user_data = 0;
    uint16_t point_source_id = 0;
    std::optional<double> gps_time;
    std::optional<Color> color;
    std::optional<WavePacket> waveform;
    std::optional<uint16_t> nir;
    std::vector<uint8_t> extra_bytes;

    // Decodes one raw record (format.record_length() bytes) of `format`.
    static Point decode(std::span<const uint8_t> record, const PointFormat& format,
                        const Transforms& transforms);

    // Whether the optional attributes and extra bytes are exactly those of `format`.
    bool matches(const PointFormat& format) const;

    friend bool operator==(const Point&, const Point&) = default;
};

// Every attribute by name: "Point { x: 1.5, ..., extra_bytes: [] }".
std::string debug_string(const Point& point);

}  // namespace las
