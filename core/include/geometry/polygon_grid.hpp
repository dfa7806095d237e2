#pragma once
// The prepared form of a polygon: its edges, oriented so that exteriors turn
// counterclockwise and holes clockwise, and a grid of cells over its bounds. A point's
// winding number is counted along the ray from it towards +x. Each cell holds what the
// edges wholly to its right give that count for every point of the cell (a constant,
// and a few steps at the heights where a chain of such edges turns back within the
// cell's row), and the few edges passing through the cell, which each point tests
// exactly. A cell with neither steps nor edges is settled, wholly inside or outside.
//
// A point is inside when it lies on an edge or its winding number is positive, so
// overlapping parts count as their union. Every decision rests on comparisons and
// the exact orientation test, so the answer on an edge or a vertex never depends on
// rounding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/orientation.hpp"
#include "geometry/traits.hpp"

namespace vantrel::core {

struct PlanePoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const PlanePoint&, const PlanePoint&) = default;
};

// From a to b; never of zero length.
struct DirectedEdge {
    double ax = 0.0;
    double ay = 0.0;
    double bx = 0.0;
    double by = 0.0;
};

class PolygonGrid {
public:
    PolygonGrid() = default;
    // `edges` oriented as above, at least three, bounds finite and of positive size.
    explicit PolygonGrid(std::vector<DirectedEdge> edges);

    bool contains(double x, double y) const noexcept {
        // Written so that NaN coordinates are outside.
        if (!(x >= bounds_.min_x && x <= bounds_.max_x && y >= bounds_.min_y && y <= bounds_.max_y)) return false;
        const Cell& cell = cells_[cell_index(x, y)];
        int winding = cell.winding;
        for (std::uint32_t i = cell.steps_begin; i != cell.steps_end; ++i) {
            if (y >= steps_[i].y) winding += steps_[i].change;
        }
        // Upward edges count +1 where they cross the ray, downward ones -1.
        int upward = 0;
        int downward = 0;
        if (crosses(cell.edges_begin, cell.edges_split, x, y, upward)) return true;
        if (crosses(cell.edges_split, cell.edges_end, x, y, downward)) return true;
        winding += upward - downward;
        return winding > 0;
    }

    const Rect& bounds() const noexcept { return bounds_; }
    const std::vector<DirectedEdge>& edges() const noexcept { return edges_; }
    // Exact: whether any edge shares a point with the closed rectangle.
    bool any_edge_meets(const Rect& rect) const noexcept;

    // How the grid came out, for benchmarks and tests.
    struct Layout {
        std::size_t columns = 0;
        std::size_t rows = 0;
        std::size_t settled_cells = 0;  // neither steps nor edges
        std::size_t cell_edges = 0;     // entries over all cells
        std::size_t steps = 0;
    };
    Layout layout() const noexcept;

private:
    // An edge as a cell holds it: from its lower end to its upper end.
    struct CellEdge {
        double low_x = 0.0;
        double low_y = 0.0;
        double high_x = 0.0;
        double high_y = 0.0;
    };
    // Edges [begin, split) ran upward in the ring, [split, end) downward.
    struct Cell {
        std::uint32_t edges_begin = 0;
        std::uint32_t edges_split = 0;
        std::uint32_t edges_end = 0;
        std::uint32_t steps_begin = 0;
        std::uint32_t steps_end = 0;
        std::int32_t winding = 0;
    };
    // The winding count changes by `change` for points at or above `y`.
    struct Step {
        double y = 0.0;
        std::int32_t change = 0;
    };

    // Adds to `count` the edges of [begin, end) that the ray from (x, y) towards +x
    // crosses, counting an edge whose y range, closed below and open above, holds y
    // where it passes to the right of the point. True when the point lies on one.
    bool crosses(std::uint32_t begin, std::uint32_t end, double x, double y, int& count) const noexcept {
        for (std::uint32_t i = begin; i != end; ++i) {
            const CellEdge& e = cell_edges_[i];
            if (y < e.low_y || y > e.high_y) continue;
            const double low_x = e.low_x < e.high_x ? e.low_x : e.high_x;
            const double high_x = e.low_x < e.high_x ? e.high_x : e.low_x;
            if (x > high_x) continue;  // wholly to the left of the point
            if (x < low_x) {           // wholly to the right
                count += y < e.high_y;
                continue;
            }
            const int side = orientation(e.low_x, e.low_y, e.high_x, e.high_y, x, y);
            if (side == 0) return true;  // inside the edge's box and on its line: on the edge
            count += side > 0 && y < e.high_y;
        }
        return false;
    }

    std::size_t cell_index(double x, double y) const noexcept {
        const double column = (x - bounds_.min_x) * columns_per_unit_;
        const double row = (y - bounds_.min_y) * rows_per_unit_;
        const std::uint32_t i = column < last_column_ ? static_cast<std::uint32_t>(column) : last_column_;
        const std::uint32_t j = row < last_row_ ? static_cast<std::uint32_t>(row) : last_row_;
        return static_cast<std::size_t>(j) * (last_column_ + 1) + i;
    }

    Rect bounds_{};
    double columns_per_unit_ = 0.0;
    double rows_per_unit_ = 0.0;
    std::uint32_t last_column_ = 0;
    std::uint32_t last_row_ = 0;
    std::vector<Cell> cells_;
    std::vector<CellEdge> cell_edges_;
    std::vector<Step> steps_;
    std::vector<DirectedEdge> edges_;
};

}  // namespace vantrel::core
