// The envelope in a GeoPackage geometry header. The WKB body is never parsed: the
// header's envelope is all tile selection needs.
#include <bit>
#include <cstring>

#include "index/reader.hpp"

namespace vantrel::core {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kXyEnvelopeEnd = 40;

// Always little-endian: the header's byte-order bit is deliberately not honoured.
double read_f64_le(const uint8_t* bytes) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    return std::bit_cast<double>(bits);
}

// Written with `<` so that a pair holding NaN comes out exchanged, as the index
// has always delivered it; the geometries then select nothing for it.
std::pair<double, double> ordered(double a, double b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

}  // namespace

Result<Rect> TileIndexReader::extract_bounds_from_blob(std::span<const uint8_t> blob) {
    if (blob.size() < kHeaderSize) return fail(TileIndexError::invalid_geometry("Geometry blob too short"));
    if (blob[0] != 0x47 || blob[1] != 0x50) {
        return fail(TileIndexError::invalid_geometry("Invalid GeoPackage geometry magic bytes"));
    }
    const int indicator = (blob[3] >> 1) & 0x07;
    if (indicator == 0) {
        return fail(TileIndexError::invalid_geometry("Geometry has no envelope - WKB parsing not yet implemented"));
    }
    if (indicator > 4) {
        return fail(TileIndexError::invalid_geometry("Unknown envelope type: " + std::to_string(indicator)));
    }
    // xy, xyz, xym and xyzm envelopes all begin with the four xy values.
    if (blob.size() < kXyEnvelopeEnd) {
        return fail(TileIndexError::invalid_geometry("Geometry blob too short for envelope"));
    }
    const auto [min_x, max_x] = ordered(read_f64_le(&blob[8]), read_f64_le(&blob[16]));
    const auto [min_y, max_y] = ordered(read_f64_le(&blob[24]), read_f64_le(&blob[32]));
    return Rect{min_x, min_y, max_x, max_y};
}

}  // namespace vantrel::core
