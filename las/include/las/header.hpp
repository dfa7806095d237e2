#pragma once
// The LAS header as a value: what the reader delivers and the writer takes.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "las/error.hpp"
#include "las/point_format.hpp"
#include "las/vlr.hpp"

namespace las {

struct Version {
    uint8_t major = 1;
    uint8_t minor = 2;
    friend auto operator<=>(const Version&, const Version&) = default;
};
std::string to_string(const Version& version);     // "1.4"
std::string debug_string(const Version& version);  // "Version { major: 1, minor: 4 }"

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

// stored integer * scale + offset
struct Transform {
    double scale = 0.001;
    double offset = 0.0;
    double apply(int32_t stored) const { return static_cast<double>(stored) * scale + offset; }
    friend bool operator==(const Transform&, const Transform&) = default;
};
std::string to_string(const Transform& transform);  // "`0.01 * x + 0`"

struct Transforms {
    Transform x, y, z;
    friend bool operator==(const Transforms&, const Transforms&) = default;
};

struct Bounds {
    Vector3 min;
    Vector3 max;
    // Empty: +inf minima, -inf maxima.
    static Bounds empty();
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

enum class GpsTimeType : uint8_t { Week, Standard };

// The highest and lowest non-zero GPS time of a file's points (header fields from 1.5
// on), in the file's own time encoding; both 0 when no point has a non-zero time.
struct GpsTimeBounds {
    double min = 0.0;
    double max = 0.0;
    friend bool operator==(const GpsTimeBounds&, const GpsTimeBounds&) = default;
};

struct Date {
    uint16_t day_of_year = 0;
    uint16_t year = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

struct Header {
    Version version;
    PointFormat point_format;
    Transforms transforms;
    Bounds bounds;
    uint64_t number_of_points = 0;
    std::map<uint8_t, uint64_t> number_of_points_by_return;
    uint16_t file_source_id = 0;
    GpsTimeType gps_time_type = GpsTimeType::Week;
    // From 1.5 on, with standard GPS time only (global encoding bit 6 and the header's
    // time offset field): the points' GPS times are standard GPS time minus this many
    // millions of seconds, instead of minus 10^9. None when the bit is clear.
    std::optional<uint16_t> gps_time_offset;
    // As stored in a 1.5 header; the writer stores the bounds of the points it wrote.
    GpsTimeBounds gps_time_bounds;
    bool has_synthetic_return_numbers = false;
    bool has_wkt_crs = false;
    std::array<uint8_t, 16> guid{};
    std::string system_identifier;
    std::string generating_software;
    std::optional<Date> date;
    std::vector<uint8_t> padding;
    std::vector<Vlr> vlrs;
    std::vector<uint8_t> vlr_padding;
    std::vector<uint8_t> point_padding;
    // As read by las::Reader, a COPC hierarchy record ("copc", 1000) comes without its
    // data: its pages are read where a query needs them. Writers drop it anyway.
    std::vector<Vlr> evlrs;
};

// Applies the header assembly rules under header.version (signature bytes for 1.0,
// feature/version checks, format support, VLR/EVLR redistribution, padding rule).
// Returns the assembled header or the failing rule's text.
Result<Header> assemble(Header header);

// The lowest version (1.0..1.5) under which assemble() succeeds, if any.
std::optional<Version> minimum_version(const Header& header);

}  // namespace las
