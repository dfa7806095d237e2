#pragma once
// The prepared form of a polygon: its edges, oriented so that exteriors turn
// counterclockwise and holes clockwise, and a grid of cells over its bounds. A point's
// winding number is counted along the ray from it towards +x. Each cell holds what the
// edges wholly to its right give that count for every point of the cell (a constant,
// and a few steps at the heights where a chain of such edges turns back within the
// cell's row, held as vertical edges right of the polygon), and the few edges passing
// through the cell, which each point tests. A cell with neither steps nor edges is
// settled, wholly inside or outside: one lookup answers its points.
//
// The cells are two arrays read without pointer chasing: a table of 8-byte cells and
// every cell's edges stored contiguously in cell order. A point tests each edge of its
// cell without a branch, with the orientation test's floating-point estimate and its
// proven bound; only when some estimate cannot decide (the point on or next to an
// edge's line) are the cell's edges tested again exactly.
//
// A point is inside when it lies on an edge or its winding number is positive, so
// overlapping parts count as their union. Every decision rests on comparisons and
// the exact orientation test, so the answer on an edge or a vertex never depends on
// rounding.
#include <algorithm>
#include <cmath>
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
        const std::size_t c = cell_index(x, y);
        const std::uint32_t begin = cells_[c].first_edge;
        const std::uint32_t end = cells_[c + 1].first_edge;
        int winding = cells_[c].winding;
        // Every edge of the cell is tested without a branch; the rare point whose side
        // of some edge the estimate cannot settle is decided again exactly.
        bool undecided = false;
        for (std::uint32_t i = begin; i != end; ++i) winding += estimated_crossing(cell_edges_[i], x, y, undecided);
        if (undecided) [[unlikely]]
            return contains_exactly(c, x, y);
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
        std::size_t settled_cells = 0;  // holding no edge
        std::size_t cell_edges = 0;     // entries over all cells, steps among them
        std::size_t steps = 0;
        std::size_t bytes = 0;          // the prepared structure, edges included
    };
    Layout layout() const noexcept;

private:
    // A cell's edges are cell_edges_[first_edge, next cell's first_edge); `winding` is
    // what the edges wholly to the cell's right give the count, below any step.
    struct Cell {
        std::uint32_t first_edge = 0;
        std::int32_t winding = 0;
    };

    // What the edge from a to b adds to the winding count of (x, y): +1 when it runs
    // upward and passes to the right of the point, -1 when it runs downward and does,
    // counting an edge whose y range, closed below and open above, holds y. Sets
    // `undecided` when the point lies within the edge's closed y range and the
    // floating-point estimate of its side is within its rounding bound of zero (as on
    // the edge's line); the count is then not to be used.
    static int estimated_crossing(const DirectedEdge& e, double x, double y, bool& undecided) noexcept {
        // Written with masks rather than conditions: a point's cell mixes edges of both
        // directions and points on both sides, which no branch predictor follows.
        const double low_y = std::min(e.ay, e.by);
        const double high_y = std::max(e.ay, e.by);
        const int from_low = y >= low_y;
        const int within = from_low & (y <= high_y);
        const int counted = from_low & (y < high_y);
        // The orientation test's estimate and bound, as orientation() computes them.
        const double left = (e.ax - x) * (e.by - y);
        const double right = (e.ay - y) * (e.bx - x);
        const double estimate = left - right;
        const double bound = orientation_detail::kEstimateErrorBound * (std::fabs(left) + std::fabs(right));
        const int point_left = estimate > bound;
        const int point_right = -estimate > bound;
        undecided |= static_cast<bool>(within & ~(point_left | point_right));
        // An upward edge is crossed when the point lies on its left, a downward one when
        // the point lies on its right: [left] - [downward] gives +1, 0 or -1 for both.
        const int crossing = point_left - static_cast<int>(e.ay > e.by);
        return crossing & -counted;
    }

    // The same count over cell `c`'s edges with the exact orientation test; true also
    // when the point lies on one of them.
    bool contains_exactly(std::size_t c, double x, double y) const noexcept;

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
    // One cell per column and row, then one holding the end of the last cell's edges.
    std::vector<Cell> cells_;
    // Each cell's edges in their ring's direction, and its steps as vertical edges
    // wholly to the right of the polygon (see the constructor).
    std::vector<DirectedEdge> cell_edges_;
    std::size_t steps_ = 0;
    std::vector<DirectedEdge> edges_;
};

}  // namespace vantrel::core
