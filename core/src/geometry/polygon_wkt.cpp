/*
 * Parses polygon and multipolygon well-known text into lists of PolygonPart, and holds the
 * ring-closure check that the binary reader also calls. WktReader walks the text with a single
 * position_. read takes the type word and an optional Z, M or ZM tag, then EMPTY, one polygon, or
 * a parenthesised list of polygons, and after that allows only whitespace. Each ring is read as a
 * comma-separated list of coordinates, checked for closure, and stored as the exterior when it
 * comes first and as a hole otherwise. Keywords match regardless of case.
 */
#include <cctype>
#include <charconv>
#include <cstddef>
#include <string>

#include "geometry/polygon_text.hpp"
#include "number_format.hpp"

namespace vantrel::core {

namespace {

class WktReader {
public:
    explicit WktReader(std::string_view text) : text_(text) {}

    las::Expected<std::vector<PolygonPart>, std::string> read() {
        const std::string type = word();
        if (type.empty()) return error("expected a geometry type");
        if (type != "POLYGON" && type != "MULTIPOLYGON") {
            return las::fail("unknown geometry type '" + type + "' (expected POLYGON or MULTIPOLYGON)");
        }
        skip_dimension_tag();
        std::vector<PolygonPart> parts;
        // EMPTY gives zero parts for either type.
        if (peek_word() == "EMPTY") {
            word();
        } else if (type == "POLYGON") {
            PolygonPart part;
            if (auto ok = polygon(part, 1); !ok) return las::fail(std::move(ok).error());
            parts.push_back(std::move(part));
        } else {
            if (!expect('(')) return error("expected '('");
            do {
                PolygonPart part;
                // Parts are numbered from 1 for the ring messages.
                if (auto ok = polygon(part, parts.size() + 1); !ok) return las::fail(std::move(ok).error());
                parts.push_back(std::move(part));
            } while (accept(','));
            if (!expect(')')) return error("expected ',' or ')'");
        }
        skip_space();
        if (position_ != text_.size()) return error("unexpected text after the geometry");
        return parts;
    }

private:
    las::Unexpected<std::string> error(const std::string& what) const {
        // The position is counted from 1 and marks where reading stopped.
        return las::fail("invalid WKT at character " + std::to_string(position_ + 1) + ": " + what);
    }

    void skip_space() {
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    }
    bool accept(char c) {
        skip_space();
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool expect(char c) { return accept(c); }

    std::string peek_word() {
        skip_space();
        std::string upper;
        // Only letters are collected, so in "POLYGON((" the word stops at the parenthesis. Each
        // letter maps to one uppercase letter, so word can advance by the length of the result.
        for (std::size_t i = position_; i < text_.size() && std::isalpha(static_cast<unsigned char>(text_[i])); ++i) {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i])));
        }
        return upper;
    }
    std::string word() {
        std::string upper = peek_word();
        position_ += upper.size();
        return upper;
    }
    void skip_dimension_tag() {
        const std::string tag = peek_word();
        // The tag is not checked against the coordinates: ring accepts two to four numbers per
        // point either way.
        if (tag == "Z" || tag == "M" || tag == "ZM") word();
    }

    bool number(double& value) {
        skip_space();
        const char* begin = text_.data() + position_;
        const char* end = text_.data() + text_.size();
        if (begin != end && *begin == '+') ++begin;  // from_chars takes no plus sign
        // A value outside the double range reports an error and fails here, as does a bare '+'. In
        // both cases position_ stays just after the skipped space.
        const auto [stop, failure] = std::from_chars(begin, end, value);
        if (failure != std::errc()) return false;
        position_ = static_cast<std::size_t>(stop - text_.data());
        return true;
    }

    las::Expected<void, std::string> ring(std::vector<PlanePoint>& points) {
        if (!expect('(')) return error("expected '('");
        do {
            PlanePoint p;
            if (!number(p.x) || !number(p.y)) return error("expected a coordinate");
            double extra = 0.0;
            // Up to two further numbers (z and m) are read and dropped. The loop stops at the
            // first text that is not a number, such as ',' or ')'.
            for (int ordinate = 0; ordinate < 2 && number(extra); ++ordinate) {
            }
            points.push_back(p);
        } while (accept(','));
        if (!expect(')')) return error("expected ',' or ')'");
        return {};
    }

    las::Expected<void, std::string> polygon(PolygonPart& part, std::size_t polygon_number) {
        // This is reached for EMPTY only inside a MULTIPOLYGON, because read consumes a top-level
        // EMPTY before it calls here.
        if (peek_word() == "EMPTY") return error("an empty polygon cannot be part of a multipolygon");
        if (!expect('(')) return error("expected '('");
        std::size_t ring_number = 0;
        do {
            std::vector<PlanePoint> points;
            if (auto ok = ring(points); !ok) return ok;
            if (auto ok = check_ring_closed(points, polygon_number, ++ring_number); !ok) return ok;
            if (ring_number == 1) {
                part.exterior = std::move(points);
            } else {
                part.holes.push_back(std::move(points));
            }
        } while (accept(','));
        if (!expect(')')) return error("expected ',' or ')'");
        return {};
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

las::Expected<void, std::string> check_ring_closed(const std::vector<PlanePoint>& ring, std::size_t polygon,
                                                   std::size_t ring_number) {
    // A ring counts as closed when it has at least two points and its last point equals its first.
    // An empty ring or a single-point ring fails.
    if (!ring.empty() && ring.front() == ring.back() && ring.size() > 1) return {};
    auto point = [](const PlanePoint& p) { return "(" + format_number(p.x) + " " + format_number(p.y) + ")"; };
    std::string text = "ring " + std::to_string(ring_number) + " of polygon " + std::to_string(polygon) + " is not closed";
    // The message gives the ring and polygon numbers, both counted from 1. For a non-empty ring it
    // also gives the first and last points.
    if (!ring.empty()) text += ": it starts at " + point(ring.front()) + " and ends at " + point(ring.back());
    return las::fail(std::move(text));
}

las::Expected<std::vector<PolygonPart>, std::string> parse_polygon_wkt(std::string_view text) {
    return WktReader(text).read();
}

}  // namespace vantrel::core
