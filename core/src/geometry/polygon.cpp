#include "geometry/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "geometry/polygon_checks.hpp"

namespace vantrel::core {

namespace {

// Exteriors counterclockwise and holes clockwise, so that the winding number counts
// one inside a part and zero in its holes.
void append_edges(const std::vector<PlanePoint>& ring, bool counterclockwise, std::vector<DirectedEdge>& edges) {
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) {
        const PlanePoint& a = counterclockwise ? ring[k] : ring[(k + 1) % n];
        const PlanePoint& b = counterclockwise ? ring[(k + 1) % n] : ring[k];
        edges.push_back({a.x, a.y, b.x, b.y});
    }
}

}  // namespace

las::Expected<Polygon, std::string> Polygon::create(std::vector<PolygonPart> parts, std::optional<double> min_z,
                                                    std::optional<double> max_z) {
    // As the box's: NaN bounds pass, and bound nothing.
    if (min_z && max_z && *min_z >= *max_z) return las::fail(std::string("min_z must be less than max_z"));
    if (parts.empty()) return las::fail(std::string("the polygon is empty: it has no parts"));

    std::vector<DirectedEdge> edges;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        PolygonPart& part = parts[p];
        const std::string prefix = parts.size() > 1 ? "part " + std::to_string(p + 1) + ": " : "";
        las::Expected<CheckedPart, std::string> checked = check_part(part, prefix);
        if (!checked) return las::fail(std::move(checked).error());
        append_edges(checked->exterior, checked->exterior_counterclockwise, edges);
        for (std::size_t h = 0; h < checked->holes.size(); ++h) {
            append_edges(checked->holes[h], !checked->holes_counterclockwise[h], edges);
        }
    }
    auto prepared = std::make_shared<Prepared>(Prepared{std::move(parts), PolygonGrid(std::move(edges))});
    return Polygon(std::move(prepared), min_z, max_z);
}

namespace {

// The part of `rect` within `bounds`, or none. Clipping first keeps every corner the
// orientation test sees finite and within the polygon's bounds.
std::optional<Rect> clip(const Rect& rect, const Rect& bounds) {
    // Written so that a NaN bound clips to nothing.
    if (!(rect.min_x <= rect.max_x && rect.min_y <= rect.max_y)) return std::nullopt;
    const Rect clipped{std::max(rect.min_x, bounds.min_x), std::max(rect.min_y, bounds.min_y),
                       std::min(rect.max_x, bounds.max_x), std::min(rect.max_y, bounds.max_y)};
    if (!(clipped.min_x <= clipped.max_x && clipped.min_y <= clipped.max_y)) return std::nullopt;
    return clipped;
}

}  // namespace

bool Polygon::intersects_rect(const Rect& rect) const noexcept {
    const std::optional<Rect> clipped = clip(rect, bounds());
    if (!clipped) return false;
    if (prepared_->grid.any_edge_meets(*clipped)) return true;
    // No edge meets it: the rectangle lies wholly inside or wholly outside.
    return contains_xy(clipped->min_x, clipped->min_y);
}

bool Polygon::covers_rect(const Rect& rect) const noexcept {
    const std::optional<Rect> clipped = clip(rect, bounds());
    if (!clipped || !(*clipped == rect)) return false;
    return !prepared_->grid.any_edge_meets(rect) && contains_xy(rect.min_x, rect.min_y);
}

std::size_t Polygon::vertex_count() const noexcept {
    std::size_t count = 0;
    for (const PolygonPart& part : parts()) {
        count += part.exterior.size();
        for (const auto& hole : part.holes) count += hole.size();
    }
    return count;
}

}  // namespace vantrel::core
