#pragma once
// A polygon, or several (a multipolygon): the exterior of each part with its holes.
// Every point of the boundary (edges and vertices of exteriors and holes) is inside,
// as a box's faces are. Without z bounds it is an infinite vertical prism; with them
// it is limited in z as a box is.
//
// The value is immutable and cheap to copy: the rings and the prepared structure
// that answers a point in about constant time are shared between copies and threads.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/polygon_grid.hpp"
#include "geometry/traits.hpp"
#include "las/expected.hpp"

namespace vantrel::core {

// One part: an exterior ring and the holes cut from it. Rings are lists of vertices,
// closed implicitly (a last vertex equal to the first is accepted and dropped).
struct PolygonPart {
    std::vector<PlanePoint> exterior;
    std::vector<std::vector<PlanePoint>> holes;
};

class Polygon {
public:
    // Validates `parts` and prepares them. Fails with a sentence naming the check and
    // the ring, e.g. "hole 2 has fewer than 3 distinct points", "exterior intersects
    // itself (edges 3 and 7)", "part 2: hole 1 lies outside the exterior",
    // "min_z must be less than max_z". Parts may overlap or touch: the polygon is their
    // union.
    static las::Expected<Polygon, std::string> create(std::vector<PolygonPart> parts, std::optional<double> min_z,
                                                      std::optional<double> max_z);

    // A NaN x or y is outside; a NaN z passes the z bounds, as with a box.
    bool contains_xy(double x, double y) const noexcept { return prepared_->grid.contains(x, y); }
    bool contains_xyz(double x, double y, double z) const noexcept {
        if (min_z_ && z < *min_z_) return false;
        if (max_z_ && z > *max_z_) return false;
        return contains_xy(x, y);
    }

    // Exact: whether the closed rectangle and the polygon share a point. A rectangle
    // with a NaN bound meets nothing.
    bool intersects_rect(const Rect& rect) const noexcept;
    // Exact in one direction: true only when every point of the closed rectangle is
    // inside (a rectangle touching the boundary may be answered false).
    bool covers_rect(const Rect& rect) const noexcept;
    // The polygon's bounds: intersects_rect accepts no rectangle outside them.
    IndexWindow index_window() const noexcept { return prepared_->grid.bounds(); }

    Rect bounds() const noexcept { return prepared_->grid.bounds(); }
    const std::optional<double>& min_z() const noexcept { return min_z_; }
    const std::optional<double>& max_z() const noexcept { return max_z_; }
    // The parts as given, each ring without its closing vertex.
    const std::vector<PolygonPart>& parts() const noexcept { return prepared_->parts; }
    std::size_t vertex_count() const noexcept;
    PolygonGrid::Layout grid_layout() const noexcept { return prepared_->grid.layout(); }

private:
    struct Prepared {
        std::vector<PolygonPart> parts;
        PolygonGrid grid;
    };
    Polygon(std::shared_ptr<const Prepared> prepared, std::optional<double> min_z, std::optional<double> max_z)
        : prepared_(std::move(prepared)), min_z_(min_z), max_z_(max_z) {}

    std::shared_ptr<const Prepared> prepared_;
    std::optional<double> min_z_;
    std::optional<double> max_z_;
};

static_assert(ExtractGeometry<Polygon>);

}  // namespace vantrel::core
