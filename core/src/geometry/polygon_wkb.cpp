/*
 * Converts polygon and multipolygon geometry between well-known binary and lists of PolygonPart.
 * WkbReader walks the input span with a single offset_: read takes a header, then either one
 * polygon body or a count followed by that many polygon headers and bodies, and at the end
 * requires the offset to have reached the end of the input. Every ring goes through
 * check_ring_closed before it is stored, the first ring as the exterior and the others as holes.
 * Writing always produces little-endian output with two ordinates, a Polygon for exactly one part
 * and a MultiPolygon otherwise.
 */
#include <bit>
#include <cstring>
#include <string>

#include "geometry/polygon_text.hpp"

namespace vantrel::core {

namespace {

constexpr std::uint32_t kPolygon = 3;
constexpr std::uint32_t kMultiPolygon = 6;
// These are the high flag bits of extended WKB. Z and M each add one ordinate per point, and the
// SRID flag places a four-byte SRID after the type; that SRID is read and then dropped.
constexpr std::uint32_t kExtendedZ = 0x80000000u;
constexpr std::uint32_t kExtendedM = 0x40000000u;
constexpr std::uint32_t kExtendedSrid = 0x20000000u;

class WkbReader {
public:
    explicit WkbReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    las::Expected<std::vector<PolygonPart>, std::string> read() {
        Header header;
        if (auto ok = read_header(header); !ok) return las::fail(std::move(ok).error());
        std::vector<PolygonPart> parts;
        if (header.type == kPolygon) {
            PolygonPart part;
            if (auto ok = polygon_body(header, part, 1); !ok) return las::fail(std::move(ok).error());
            // A top-level polygon with zero rings gives an empty list, not an error. The same case
            // fails inside a multipolygon below.
            if (!part.exterior.empty()) parts.push_back(std::move(part));
        } else if (header.type == kMultiPolygon) {
            std::uint32_t count = 0;
            if (!read_u32(header.little, count)) return truncated();
            // Each part carries its own byte-order byte and type, so the parts are read with their
            // own order. Parts are numbered from 1 in ring messages.
            for (std::uint32_t p = 0; p < count; ++p) {
                Header inner;
                if (auto ok = read_header(inner); !ok) return las::fail(std::move(ok).error());
                if (inner.type != kPolygon) return las::fail(std::string("invalid WKB: a multipolygon holds a geometry that is not a polygon"));
                PolygonPart part;
                if (auto ok = polygon_body(inner, part, p + 1); !ok) return las::fail(std::move(ok).error());
                if (part.exterior.empty()) return las::fail(std::string("invalid WKB: an empty polygon cannot be part of a multipolygon"));
                parts.push_back(std::move(part));
            }
        } else {
            return las::fail("unknown geometry type " + std::to_string(header.type) +
                             " in WKB (expected 3, Polygon, or 6, MultiPolygon)");
        }
        // Bytes left after a complete geometry still fail.
        if (offset_ != bytes_.size()) return las::fail(std::string("invalid WKB: unexpected bytes after the geometry"));
        return parts;
    }

private:
    struct Header {
        bool little = true;
        std::uint32_t type = 0;
        // This is how many numbers each point holds. Only the first two become x and y; the reader
        // steps past the rest.
        std::size_t ordinates = 2;
    };

    static las::Unexpected<std::string> truncated() { return las::fail(std::string("invalid WKB: truncated")); }

    bool read_bytes(void* out, std::size_t size) {
        // offset_ never passes the span size, so the subtraction cannot wrap. A short read fails
        // without moving offset_.
        if (bytes_.size() - offset_ < size) return false;
        std::memcpy(out, bytes_.data() + offset_, size);
        offset_ += size;
        return true;
    }
    bool read_u32(bool little, std::uint32_t& value) {
        if (!read_bytes(&value, 4)) return false;
        // The value is swapped only when the declared order differs from the host's, for example a
        // big-endian value read on a little-endian machine.
        if (little != (std::endian::native == std::endian::little)) value = __builtin_bswap32(value);
        return true;
    }
    bool read_f64(bool little, double& value) {
        std::uint64_t bits = 0;
        if (!read_bytes(&bits, 8)) return false;
        if (little != (std::endian::native == std::endian::little)) bits = __builtin_bswap64(bits);
        value = std::bit_cast<double>(bits);
        return true;
    }

    las::Expected<void, std::string> read_header(Header& header) {
        std::uint8_t order = 0;
        if (!read_bytes(&order, 1)) return truncated();
        if (order > 1) return las::fail(std::string("invalid WKB: the byte order must be 0 or 1"));
        header.little = order == 1;
        std::uint32_t type = 0;
        if (!read_u32(header.little, type)) return truncated();
        std::size_t ordinates = 2;
        if (type & kExtendedZ) ++ordinates;
        if (type & kExtendedM) ++ordinates;
        if (type & kExtendedSrid) {
            std::uint32_t srid = 0;
            if (!read_u32(header.little, srid)) return truncated();
        }
        type &= ~(kExtendedZ | kExtendedM | kExtendedSrid);
        // ISO codes: 1000 adds Z, 2000 adds M, 3000 both.
        const std::uint32_t iso = type / 1000;
        // Examples: 1003 gives iso 1, three ordinates and type 3. 3006 gives four ordinates and
        // type 6. 4003 fails here.
        if (iso > 3) return las::fail("unknown geometry type " + std::to_string(type) + " in WKB (expected 3, Polygon, or 6, MultiPolygon)");
        if (iso == 1 || iso == 2) ++ordinates;
        if (iso == 3) ordinates += 2;
        header.type = type % 1000;
        header.ordinates = ordinates;
        return {};
    }

    las::Expected<void, std::string> polygon_body(const Header& header, PolygonPart& part, std::size_t polygon) {
        std::uint32_t rings = 0;
        if (!read_u32(header.little, rings)) return truncated();
        for (std::uint32_t r = 0; r < rings; ++r) {
            std::uint32_t count = 0;
            if (!read_u32(header.little, count)) return truncated();
            // Checked before reserving, so a corrupt count cannot ask for memory.
            if (count > (bytes_.size() - offset_) / (8 * header.ordinates)) return truncated();
            // With two ordinates a point takes 16 bytes, so 100 remaining bytes allow at most 6
            // points.
            std::vector<PlanePoint> points(count);
            for (PlanePoint& p : points) {
                double extra = 0.0;
                if (!read_f64(header.little, p.x) || !read_f64(header.little, p.y)) return truncated();
                for (std::size_t o = 2; o < header.ordinates; ++o) {
                    if (!read_f64(header.little, extra)) return truncated();
                }
            }
            // Rings keep their closing vertex at this stage. The check requires the first point to
            // equal the last.
            if (auto ok = check_ring_closed(points, polygon, r + 1); !ok) return ok;
            if (r == 0) {
                part.exterior = std::move(points);
            } else {
                part.holes.push_back(std::move(points));
            }
        }
        return {};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// The value is written low byte first whatever the host, which matches the byte-order byte 1 that
// put_polygon writes.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put_f64(std::vector<std::uint8_t>& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}
void put_ring(std::vector<std::uint8_t>& out, const std::vector<PlanePoint>& ring) {
    // The count includes the first point written again at the end, so the ring needs at least one
    // point and always comes out closed.
    put_u32(out, static_cast<std::uint32_t>(ring.size() + 1));
    for (const PlanePoint& p : ring) {
        put_f64(out, p.x);
        put_f64(out, p.y);
    }
    put_f64(out, ring.front().x);
    put_f64(out, ring.front().y);
}
void put_polygon(std::vector<std::uint8_t>& out, const PolygonPart& part) {
    out.push_back(1);
    put_u32(out, kPolygon);
    put_u32(out, static_cast<std::uint32_t>(1 + part.holes.size()));
    put_ring(out, part.exterior);
    for (const auto& hole : part.holes) put_ring(out, hole);
}

}  // namespace

las::Expected<std::vector<PolygonPart>, std::string> parse_polygon_wkb(std::span<const std::uint8_t> bytes) {
    return WkbReader(bytes).read();
}

std::vector<std::uint8_t> polygon_wkb(const std::vector<PolygonPart>& parts) {
    std::vector<std::uint8_t> out;
    // Any other count, zero included, becomes a MultiPolygon, and each of its parts carries a full
    // Polygon header.
    if (parts.size() == 1) {
        put_polygon(out, parts.front());
        return out;
    }
    out.push_back(1);
    put_u32(out, kMultiPolygon);
    put_u32(out, static_cast<std::uint32_t>(parts.size()));
    for (const PolygonPart& part : parts) put_polygon(out, part);
    return out;
}

}  // namespace vantrel::core
