#pragma once
// The union of several polygons and vertical cylinders: a point is inside when it is
// inside any of them, so a point held by two overlapping members is kept once. This is
// what a set of shapes written into one output means (plots and the poles beside them).
//
// A point is tested only against the members near it: the members are placed in a grid
// of cells over the union of their index windows, each cell listing the members whose
// window reaches it, and a cell listing too many is divided again. A thousand poles
// then cost a point one or two cylinder tests, not a thousand.
//
// The value is immutable and cheap to copy: the members and the grid are shared
// between copies and threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/cylinder.hpp"
#include "geometry/polygon.hpp"
#include "geometry/traits.hpp"

namespace vantrel::core {

class GeometryUnion {
public:
    // Any members, in any number; a union of none holds no point and meets nothing.
    // A member whose window is empty (a cylinder with a NaN coordinate) holds no point
    // and is left out.
    static GeometryUnion create(std::vector<Polygon> polygons, std::vector<VerticalCylinder> cylinders);

    bool contains_xyz(double x, double y, double z) const noexcept {
        const Prepared& p = *prepared_;
        if (p.unplaced_ && unplaced_contains(x, y, z)) return true;
        // Written so that NaN coordinates are outside.
        if (!(x >= p.window_.min_x && x <= p.window_.max_x && y >= p.window_.min_y && y <= p.window_.max_y)) {
            return false;
        }
        const Cell* cell = &p.cells_[locate(p.nodes_.front(), x, y)];
        while (cell->child != 0) cell = &p.cells_[locate(p.nodes_[cell->child], x, y)];
        for (std::uint32_t i = cell->cylinders_begin; i != cell->cylinders_end; ++i) {
            if (p.cell_cylinders_[i].contains_xyz(x, y, z)) return true;
        }
        for (std::uint32_t i = cell->polygons_begin; i != cell->polygons_end; ++i) {
            if (p.polygons_[p.cell_polygons_[i]].contains_xyz(x, y, z)) return true;
        }
        return false;
    }

    // Whether any member meets the closed rectangle, each by its own exact test.
    bool intersects_rect(const Rect& rect) const noexcept;
    // The union of the members' windows; none when no member has one.
    IndexWindow index_window() const noexcept { return prepared_->index_window_; }

    const std::vector<Polygon>& polygons() const noexcept { return prepared_->polygons_; }
    const std::vector<VerticalCylinder>& cylinders() const noexcept { return prepared_->cylinders_; }
    // Whether a member's point test reads z (a polygon with z bounds).
    bool reads_z() const noexcept { return prepared_->reads_z_; }

    // How the grid came out, for tests and benchmarks.
    struct Layout {
        std::size_t nodes = 0;            // the top grid and the grids dividing its crowded cells
        std::size_t cells = 0;            // over all grids
        std::size_t most_members = 0;     // the most members one point is tested against
        std::size_t unplaced_members = 0; // tested for every point: windows beyond the finite
    };
    Layout layout() const noexcept;

private:
    // A grid of columns x rows cells over a window; cells are [first_cell, first_cell +
    // columns * rows) of the cell array, row by row.
    struct Node {
        double min_x = 0.0;
        double min_y = 0.0;
        double columns_per_unit = 0.0;
        double rows_per_unit = 0.0;
        std::uint32_t columns = 1;
        std::uint32_t rows = 1;
        std::uint32_t first_cell = 0;
    };
    // The members of a cell: copies of its cylinders (tested in place) and indexes of
    // its polygons. A cell divided again names its grid (never 0, the top grid).
    struct Cell {
        std::uint32_t child = 0;
        std::uint32_t cylinders_begin = 0;
        std::uint32_t cylinders_end = 0;
        std::uint32_t polygons_begin = 0;
        std::uint32_t polygons_end = 0;
    };
    struct Prepared {
        std::vector<Polygon> polygons_;
        std::vector<VerticalCylinder> cylinders_;
        IndexWindow index_window_;
        Rect window_{1.0, 1.0, 0.0, 0.0};  // of the placed members; empty when none
        std::vector<Node> nodes_;
        std::vector<Cell> cells_;
        std::vector<VerticalCylinder> cell_cylinders_;
        std::vector<std::uint32_t> cell_polygons_;
        // Members whose window is not finite, tested for every point.
        std::vector<VerticalCylinder> unplaced_cylinders_;
        std::vector<std::uint32_t> unplaced_polygons_;
        bool unplaced_ = false;
        bool reads_z_ = false;
    };
    class Builder;

    explicit GeometryUnion(std::shared_ptr<const Prepared> prepared) : prepared_(std::move(prepared)) {}

    // The cell of `node` whose column and row the same rounding gives as was used to
    // place each member's window, clamped into the grid: a point inside a member's
    // window falls in a cell that lists it, whatever the rounding.
    static std::size_t locate(const Node& node, double x, double y) noexcept {
        return node.first_cell + static_cast<std::size_t>(row_of(node, y)) * node.columns + column_of(node, x);
    }
    static std::uint32_t column_of(const Node& node, double x) noexcept {
        return clamp_index((x - node.min_x) * node.columns_per_unit, node.columns);
    }
    static std::uint32_t row_of(const Node& node, double y) noexcept {
        return clamp_index((y - node.min_y) * node.rows_per_unit, node.rows);
    }
    static std::uint32_t clamp_index(double position, std::uint32_t count) noexcept {
        if (!(position >= 1.0)) return 0;  // NaN too
        if (position >= static_cast<double>(count)) return count - 1;
        return static_cast<std::uint32_t>(position);
    }

    bool unplaced_contains(double x, double y, double z) const noexcept;
    bool node_meets(std::uint32_t node, const Rect& rect) const noexcept;

    std::shared_ptr<const Prepared> prepared_;
};

static_assert(ExtractGeometry<GeometryUnion>);

}  // namespace vantrel::core
