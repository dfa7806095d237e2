#include "geometry/polygon_grid.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <tuple>

namespace vantrel::core {

namespace {

// Sixteen cells per edge: most cells are then settled or hold one or two edges. On a
// 1,000-tooth star, grids of 32 to 96 cells per edge answered uniform points at most
// about 10 % faster for 1.5 to 3 times the memory; a second, finer level in cells of
// two or more edges was slower (one more dependent load and an unpredictable branch).
constexpr double kCellsPerEdge = 16.0;
constexpr double kMinimumCells = 16.0;
constexpr double kMaximumCells = 4194304.0;
constexpr double kMaximumCellsPerSide = 8192.0;
// Cells are widened by this fraction of the magnitudes involved, far beyond the
// rounding by which a point's computed cell may differ from the cell holding it and by
// which an edge's position within a row is interpolated.
constexpr double kCellPad = 0x1p-40;

Rect envelope(const std::vector<DirectedEdge>& edges) {
    Rect r{edges.front().ax, edges.front().ay, edges.front().ax, edges.front().ay};
    for (const DirectedEdge& e : edges) {
        r.min_x = std::min({r.min_x, e.ax, e.bx});
        r.max_x = std::max({r.max_x, e.ax, e.bx});
        r.min_y = std::min({r.min_y, e.ay, e.by});
        r.max_y = std::max({r.max_y, e.ay, e.by});
    }
    return r;
}

// One axis of the grid: `count` cells of equal size from `low`, each widened by `pad`
// on both sides when edges are assigned to it.
struct Axis {
    double low = 0.0;
    double size = 0.0;
    double per_unit = 0.0;
    double pad = 0.0;
    std::uint32_t count = 1;

    Axis(double min, double max, std::uint32_t cells)
        : low(min), size((max - min) / cells), per_unit(cells / (max - min)),
          pad((std::fabs(min) + std::fabs(max) + (max - min)) * kCellPad), count(cells) {}

    double start(std::uint32_t i) const { return low + i * size; }
    double widened_start(std::uint32_t i) const { return start(i) - pad; }
    double widened_end(std::uint32_t i) const { return start(i + 1) + pad; }

    std::uint32_t estimate(double v) const {
        const double t = (v - low) * per_unit;
        if (!(t > 0.0)) return 0;
        return t < count - 1 ? static_cast<std::uint32_t>(t) : count - 1;
    }
    // The first cell whose widened end reaches `v`.
    std::uint32_t first_reaching(double v) const {
        std::uint32_t i = estimate(v);
        while (i > 0 && widened_end(i - 1) >= v) --i;
        while (i + 1 < count && widened_end(i) < v) ++i;
        return i;
    }
    // The last cell whose widened start is at or below `v`.
    std::uint32_t last_reaching(double v) const {
        std::uint32_t i = estimate(v);
        while (i + 1 < count && widened_start(i + 1) <= v) ++i;
        while (i > 0 && widened_start(i) > v) --i;
        return i;
    }
};

// x of the edge's line at height y, for a non-horizontal edge.
double x_at(const DirectedEdge& e, double y) {
    return e.ax + (y - e.ay) * ((e.bx - e.ax) / (e.by - e.ay));
}

// A height at which the count of every cell left of `first_column` in `row` changes.
struct StepEvent {
    std::uint32_t row;
    double y;
    std::uint32_t first_column;
    std::int32_t change;
};

}  // namespace

PolygonGrid::PolygonGrid(std::vector<DirectedEdge> edges) : edges_(std::move(edges)) {
    assert(edges_.size() >= 3 && "a polygon has at least three edges");
    bounds_ = envelope(edges_);
    const double width = bounds_.max_x - bounds_.min_x;
    const double height = bounds_.max_y - bounds_.min_y;
    assert(width > 0.0 && height > 0.0 && "a polygon's bounds have a positive size");

    const double cells = std::clamp(kCellsPerEdge * static_cast<double>(edges_.size()), kMinimumCells, kMaximumCells);
    const double columns = std::clamp(std::round(std::sqrt(cells * width / height)), 1.0, kMaximumCellsPerSide);
    const double rows = std::clamp(std::round(cells / columns), 1.0, kMaximumCellsPerSide);
    const Axis xs(bounds_.min_x, bounds_.max_x, static_cast<std::uint32_t>(columns));
    const Axis ys(bounds_.min_y, bounds_.max_y, static_cast<std::uint32_t>(rows));
    columns_per_unit_ = xs.per_unit;
    rows_per_unit_ = ys.per_unit;
    last_column_ = xs.count - 1;
    last_row_ = ys.count - 1;

    const std::size_t stride = std::size_t{xs.count} + 1;
    std::vector<std::int32_t> winding_changes(ys.count * stride, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> crossings;  // (cell, edge)
    std::vector<StepEvent> events;

    for (std::uint32_t k = 0; k < edges_.size(); ++k) {
        const DirectedEdge& e = edges_[k];
        const bool horizontal = e.ay == e.by;
        const std::int32_t sign = e.ay < e.by ? 1 : -1;
        const double low_y = std::min(e.ay, e.by);
        const double high_y = std::max(e.ay, e.by);
        const double low_x = std::min(e.ax, e.bx);
        const double high_x = std::max(e.ax, e.bx);
        const std::uint32_t row_end = ys.last_reaching(high_y) + 1;
        for (std::uint32_t j = ys.first_reaching(low_y); j < row_end; ++j) {
            const double band_low = ys.widened_start(j);
            const double band_high = ys.widened_end(j);
            double reach_low = low_x;
            double reach_high = high_x;
            if (!horizontal) {
                const double x1 = x_at(e, std::clamp(band_low, low_y, high_y));
                const double x2 = x_at(e, std::clamp(band_high, low_y, high_y));
                reach_low = std::max(low_x, std::min(x1, x2) - xs.pad);
                reach_high = std::min(high_x, std::max(x1, x2) + xs.pad);
            }
            const std::uint32_t first = xs.first_reaching(reach_low);
            const std::uint32_t last = xs.last_reaching(reach_high);
            for (std::uint32_t i = first; i <= last; ++i) crossings.emplace_back(j * xs.count + i, k);
            if (horizontal || first == 0) continue;
            // Cells left of `first`: the edge passes wholly to their right, so it counts
            // sign · ([y >= low_y] - [y >= high_y]) there.
            std::int32_t constant = 0;
            for (const auto& [end_y, factor] : {std::pair{low_y, sign}, std::pair{high_y, -sign}}) {
                if (end_y <= band_low) {
                    constant += factor;
                } else if (end_y <= band_high) {
                    events.push_back({j, end_y, first, factor});
                }
            }
            winding_changes[j * stride] += constant;
            winding_changes[j * stride + first] -= constant;
        }
    }

    // Steps at one height in one row mostly cancel: the two edges meeting at a vertex
    // give opposite steps. What is left applies to the cells between their columns.
    std::sort(events.begin(), events.end(), [](const StepEvent& a, const StepEvent& b) {
        return std::tie(a.row, a.y, a.first_column) < std::tie(b.row, b.y, b.first_column);
    });
    std::vector<std::tuple<std::uint32_t, double, std::int32_t>> cell_steps;  // (cell, y, change)
    for (std::size_t g = 0; g < events.size();) {
        std::size_t end = g;
        std::int32_t total = 0;
        while (end < events.size() && events[end].row == events[g].row && events[end].y == events[g].y) {
            total += events[end++].change;
        }
        std::uint32_t column = 0;
        for (std::size_t k = g; k < end; ++k) {
            if (total != 0) {
                for (; column < events[k].first_column; ++column) {
                    cell_steps.emplace_back(events[g].row * xs.count + column, events[g].y, total);
                }
            }
            column = std::max(column, events[k].first_column);
            total -= events[k].change;
        }
        g = end;
    }

    // A step is held as a vertical edge at far_x, right of every point of the bounds,
    // from its height up to far_y, above them all: it then changes the count by one
    // for the points of its cell at or above its height, as the step does, and the
    // estimate always settles the point's side of it (the point lies a bounds' width
    // or more to its left). Upward for a rise, downward for a fall; a change of k is k
    // such edges.
    const double far_x = bounds_.max_x + (std::fabs(bounds_.max_x) + width);
    const double far_y = bounds_.max_y + (std::fabs(bounds_.max_y) + height);
    std::stable_sort(cell_steps.begin(), cell_steps.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::sort(crossings.begin(), crossings.end());

    const std::size_t cell_count = std::size_t{xs.count} * ys.count;
    cells_.assign(cell_count + 1, Cell{});
    cell_edges_.reserve(crossings.size() + cell_steps.size());
    std::size_t next_crossing = 0, next_step = 0;
    for (std::uint32_t j = 0; j < ys.count; ++j) {
        std::int32_t winding = 0;
        for (std::uint32_t i = 0; i < xs.count; ++i) {
            const std::size_t c = std::size_t{j} * xs.count + i;
            winding += winding_changes[j * stride + i];
            cells_[c] = {static_cast<std::uint32_t>(cell_edges_.size()), winding};
            for (; next_crossing < crossings.size() && crossings[next_crossing].first == c; ++next_crossing) {
                cell_edges_.push_back(edges_[crossings[next_crossing].second]);
            }
            for (; next_step < cell_steps.size() && std::get<0>(cell_steps[next_step]) == c; ++next_step) {
                const auto& [cell, y, change] = cell_steps[next_step];
                for (std::int32_t k = 0; k < std::abs(change); ++k) {
                    cell_edges_.push_back(change > 0 ? DirectedEdge{far_x, y, far_x, far_y}
                                                     : DirectedEdge{far_x, far_y, far_x, y});
                }
                steps_ += static_cast<std::size_t>(std::abs(change));
            }
        }
    }
    assert(cell_edges_.size() <= UINT32_MAX && "cell edge offsets fit 32 bits");
    cells_[cell_count] = {static_cast<std::uint32_t>(cell_edges_.size()), 0};
}

bool PolygonGrid::contains_exactly(std::size_t c, double x, double y) const noexcept {
    int winding = cells_[c].winding;
    for (std::uint32_t i = cells_[c].first_edge; i != cells_[c + 1].first_edge; ++i) {
        const DirectedEdge& e = cell_edges_[i];
        const double low_y = std::min(e.ay, e.by);
        const double high_y = std::max(e.ay, e.by);
        if (y < low_y || y > high_y) continue;
        const int side = orientation(e.ax, e.ay, e.bx, e.by, x, y);
        if (side == 0) {
            // On the edge's line and within its y range: on the edge, unless it is
            // horizontal and the point lies beyond its ends.
            if (x >= std::min(e.ax, e.bx) && x <= std::max(e.ax, e.bx)) return true;
            continue;
        }
        if (y < high_y) winding += (side > 0) - (e.ay > e.by);
    }
    return winding > 0;
}

PolygonGrid::Layout PolygonGrid::layout() const noexcept {
    Layout layout{last_column_ + std::size_t{1}, last_row_ + std::size_t{1}, 0, cell_edges_.size(), steps_, 0};
    for (std::size_t c = 0; c + 1 < cells_.size(); ++c) {
        layout.settled_cells += cells_[c].first_edge == cells_[c + 1].first_edge;
    }
    layout.bytes = sizeof(PolygonGrid) + cells_.size() * sizeof(Cell) +
                   (cell_edges_.size() + edges_.size()) * sizeof(DirectedEdge);
    return layout;
}

bool PolygonGrid::any_edge_meets(const Rect& r) const noexcept {
    for (const DirectedEdge& e : edges_) {
        if (std::max(e.ax, e.bx) < r.min_x || std::min(e.ax, e.bx) > r.max_x || std::max(e.ay, e.by) < r.min_y ||
            std::min(e.ay, e.by) > r.max_y) {
            continue;
        }
        // The boxes overlap: the segment misses the rectangle only when all four
        // corners lie strictly on one side of its line.
        const int s1 = orientation(e.ax, e.ay, e.bx, e.by, r.min_x, r.min_y);
        const int s2 = orientation(e.ax, e.ay, e.bx, e.by, r.max_x, r.min_y);
        const int s3 = orientation(e.ax, e.ay, e.bx, e.by, r.max_x, r.max_y);
        const int s4 = orientation(e.ax, e.ay, e.bx, e.by, r.min_x, r.max_y);
        const bool all_left = s1 > 0 && s2 > 0 && s3 > 0 && s4 > 0;
        const bool all_right = s1 < 0 && s2 < 0 && s3 < 0 && s4 < 0;
        if (!all_left && !all_right) return true;
    }
    return false;
}

}  // namespace vantrel::core
