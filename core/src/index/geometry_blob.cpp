#include "index/geometry_blob.hpp"

#include <array>
#include <bit>
#include <string>
#include <utility>

namespace vantrel::core::geometry_blob {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kXyEnvelopeEnd = 40;
constexpr uint8_t kLittleEndian = 0x01;
constexpr uint8_t kXyEnvelope = 0x01 << 1;
constexpr uint8_t kEmptyFlag = 0x10;
constexpr uint32_t kWkbPolygon = 3;

// Always little-endian: the header's byte-order bit is deliberately not honoured.
double read_f64_le(const uint8_t* bytes) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    return std::bit_cast<double>(bits);
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_f64(std::vector<uint8_t>& out, double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Written with `<` so that a pair holding NaN comes out exchanged, as the index
// has always delivered it; the geometries then select nothing for it.
std::pair<double, double> ordered(double a, double b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

}  // namespace

Result<Rect> decode_envelope(std::span<const uint8_t> blob) {
    if (blob.size() < kHeaderSize) return fail(Error::invalid_geometry("Geometry blob too short"));
    if (blob[0] != 0x47 || blob[1] != 0x50) {
        return fail(Error::invalid_geometry("Invalid GeoPackage geometry magic bytes"));
    }
    const int indicator = (blob[3] >> 1) & 0x07;
    if (indicator == 0) {
        return fail(Error::invalid_geometry("Geometry has no envelope - WKB parsing not yet implemented"));
    }
    if (indicator > 4) {
        return fail(Error::invalid_geometry("Unknown envelope type: " + std::to_string(indicator)));
    }
    // xy, xyz, xym and xyzm envelopes all begin with the four xy values.
    if (blob.size() < kXyEnvelopeEnd) {
        return fail(Error::invalid_geometry("Geometry blob too short for envelope"));
    }
    const auto [min_x, max_x] = ordered(read_f64_le(&blob[8]), read_f64_le(&blob[16]));
    const auto [min_y, max_y] = ordered(read_f64_le(&blob[24]), read_f64_le(&blob[32]));
    return Rect{min_x, min_y, max_x, max_y};
}

bool is_empty(std::span<const uint8_t> blob) {
    return blob.size() >= 4 && blob[0] == 0x47 && blob[1] == 0x50 && (blob[3] & kEmptyFlag) != 0;
}

std::vector<uint8_t> encode_footprint(const Rect& r, int srs_id) {
    std::vector<uint8_t> blob = {'G', 'P', 0, kLittleEndian | kXyEnvelope};
    put_u32(blob, static_cast<uint32_t>(srs_id));
    for (double value : {r.min_x, r.max_x, r.min_y, r.max_y}) put_f64(blob, value);
    blob.push_back(kLittleEndian);  // the WKB's own byte order
    put_u32(blob, kWkbPolygon);
    put_u32(blob, 1);  // rings
    const std::array<std::array<double, 2>, 5> ring = {
        {{r.min_x, r.min_y}, {r.max_x, r.min_y}, {r.max_x, r.max_y}, {r.min_x, r.max_y}, {r.min_x, r.min_y}}};
    put_u32(blob, static_cast<uint32_t>(ring.size()));
    for (const auto& [x, y] : ring) {
        put_f64(blob, x);
        put_f64(blob, y);
    }
    return blob;
}

}  // namespace vantrel::core::geometry_blob
