#include "geometry/geometry_union.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <utility>

namespace vantrel::core {

namespace {

// A cell listing more members than this is divided again, when dividing it helps.
constexpr std::size_t kCrowdedCell = 8;
// Grids within grids: enough for members clustered a million times closer than the
// union is wide.
constexpr int kDeepestGrid = 4;
// A grid has about this many cells per member it places (and never more than
// kMostCells), so a member of typical size reaches one to four of them.
constexpr std::size_t kCellsPerMember = 2;
constexpr std::size_t kMostCells = std::size_t{1} << 20;
constexpr std::uint32_t kMostColumns = 4096;

bool finite(const Rect& rect) {
    return std::isfinite(rect.min_x) && std::isfinite(rect.min_y) && std::isfinite(rect.max_x) &&
           std::isfinite(rect.max_y);
}

Rect joined(const Rect& a, const Rect& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
}

bool covers(const Rect& outer, const Rect& inner) {
    return outer.min_x <= inner.min_x && outer.max_x >= inner.max_x && outer.min_y <= inner.min_y &&
           outer.max_y >= inner.max_y;
}

}  // namespace

// Places the members in the top grid over their windows' union, then divides each
// crowded cell with a grid of its own, breadth first. Every grid is sized so that the
// entries it writes stay within a budget proportional to the members: members that
// each reach most of a grid (large polygons over many poles) make it coarser rather
// than copy them into every cell.
class GeometryUnion::Builder {
public:
    struct Member {
        Rect window;
        bool is_cylinder = false;
        std::uint32_t index = 0;  // into the polygons or the cylinders
    };

    Builder(Prepared& prepared, std::vector<Member> members)
        : prepared_(prepared),
          members_(std::move(members)),
          entry_budget_(32 * members_.size() + 65536) {}

    void build() {
        std::vector<std::uint32_t> all(members_.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        const Node top = sized_node(prepared_.window_, all, /*must_divide=*/false).value();
        prepared_.nodes_.push_back(top);
        place(0, prepared_.window_, all, 0);
        while (!pending_.empty()) {
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            divide(next);
        }
    }

private:
    struct Pending {
        std::size_t cell = 0;
        Rect area;
        std::vector<std::uint32_t> members;
        int depth = 0;
    };

    // A grid over `area` for `members`, about kCellsPerMember cells each, made coarser
    // until its entries fit the budget left. When `must_divide`, only a grid whose
    // cells list at most half the members on average is worth having: none otherwise.
    std::optional<Node> sized_node(const Rect& area, const std::vector<std::uint32_t>& members, bool must_divide) {
        std::size_t target = std::clamp<std::size_t>(kCellsPerMember * members.size(), 1, kMostCells);
        const std::size_t budget_left = entry_budget_ > entries_ ? entry_budget_ - entries_ : 0;
        while (true) {
            const Node node = grid(area, target);
            const std::size_t cells = std::size_t{node.columns} * node.rows;
            const std::size_t entries = count_entries(node, members);
            const bool fits = entries <= budget_left;
            if (must_divide) {
                if (cells < 4 || !fits || 2 * entries > members.size() * cells) return std::nullopt;
                return node;
            }
            if (fits || cells == 1) return node;
            target = cells / 4;
        }
    }

    static Node grid(const Rect& area, std::size_t target_cells) {
        Node node;
        node.min_x = area.min_x;
        node.min_y = area.min_y;
        const double width = area.max_x - area.min_x;
        const double height = area.max_y - area.min_y;
        if (width > 0 && height > 0) {
            const double columns = std::ceil(std::sqrt(static_cast<double>(target_cells) * width / height));
            node.columns = static_cast<std::uint32_t>(std::clamp(columns, 1.0, double{kMostColumns}));
            node.rows = static_cast<std::uint32_t>(std::clamp(
                std::ceil(static_cast<double>(target_cells) / node.columns), 1.0, double{kMostColumns}));
        } else if (width > 0) {
            node.columns = static_cast<std::uint32_t>(std::min<std::size_t>(target_cells, kMostColumns));
        } else if (height > 0) {
            node.rows = static_cast<std::uint32_t>(std::min<std::size_t>(target_cells, kMostColumns));
        }
        // A zero-width axis keeps one column: every position rounds into it.
        node.columns_per_unit = width > 0 ? node.columns / width : 0.0;
        node.rows_per_unit = height > 0 ? node.rows / height : 0.0;
        return node;
    }

    std::size_t count_entries(const Node& node, const std::vector<std::uint32_t>& members) const {
        std::size_t entries = 0;
        for (std::uint32_t id : members) {
            const Rect& w = members_[id].window;
            const std::size_t columns = column_of(node, w.max_x) - column_of(node, w.min_x) + 1;
            const std::size_t rows = row_of(node, w.max_y) - row_of(node, w.min_y) + 1;
            entries += columns * rows;
        }
        return entries;
    }

    // The cell rectangle (c, r) of `node` over `area`: where its points mostly lie.
    // Only the grid's sizing depends on it; which cell lists a member never does.
    static Rect cell_area(const Node& node, const Rect& area, std::uint32_t column, std::uint32_t row) {
        const double width = (area.max_x - area.min_x) / node.columns;
        const double height = (area.max_y - area.min_y) / node.rows;
        return {area.min_x + column * width, area.min_y + row * height,
                column + 1 == node.columns ? area.max_x : area.min_x + (column + 1) * width,
                row + 1 == node.rows ? area.max_y : area.min_y + (row + 1) * height};
    }

    // Lists each member in every cell of grid `node_index` its window reaches (the
    // columns and rows the same rounding gives a point), writing settled cells'
    // entries and queueing crowded ones.
    void place(std::uint32_t node_index, const Rect& area, const std::vector<std::uint32_t>& members, int depth) {
        Node& node = prepared_.nodes_[node_index];
        const std::size_t cell_count = std::size_t{node.columns} * node.rows;
        node.first_cell = static_cast<std::uint32_t>(prepared_.cells_.size());
        prepared_.cells_.resize(prepared_.cells_.size() + cell_count);
        const Node placed = node;  // the vector may grow below

        // The members of each cell, counted and then filled in: cell c's are
        // listed[begins[c], begins[c + 1]).
        std::vector<std::size_t> begins(cell_count + 1, 0);
        const auto for_each_cell = [&](std::uint32_t id, auto&& visit) {
            const Rect& w = members_[id].window;
            const std::uint32_t last_row = row_of(placed, w.max_y);
            const std::uint32_t first_column = column_of(placed, w.min_x);
            const std::uint32_t last_column = column_of(placed, w.max_x);
            for (std::uint32_t row = row_of(placed, w.min_y); row <= last_row; ++row) {
                for (std::uint32_t column = first_column; column <= last_column; ++column) {
                    visit(std::size_t{row} * placed.columns + column);
                }
            }
        };
        for (std::uint32_t id : members) for_each_cell(id, [&](std::size_t cell) { ++begins[cell + 1]; });
        for (std::size_t cell = 0; cell < cell_count; ++cell) begins[cell + 1] += begins[cell];
        std::vector<std::uint32_t> listed(begins.back());
        std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
        for (std::uint32_t id : members) for_each_cell(id, [&](std::size_t cell) { listed[next[cell]++] = id; });

        for (std::uint32_t row = 0; row < placed.rows; ++row) {
            for (std::uint32_t column = 0; column < placed.columns; ++column) {
                const std::size_t local = std::size_t{row} * placed.columns + column;
                const std::span<const std::uint32_t> here_members(listed.data() + begins[local],
                                                                  begins[local + 1] - begins[local]);
                const Rect here = cell_area(placed, area, column, row);
                const bool crowded = here_members.size() > kCrowdedCell && depth < kDeepestGrid;
                if (crowded && partly_reached(here_members, here)) {
                    pending_.push_back({placed.first_cell + local, here,
                                        std::vector<std::uint32_t>(here_members.begin(), here_members.end()),
                                        depth + 1});
                } else {
                    write_entries(placed.first_cell + local, here_members);
                }
            }
        }
    }

    // Whether more than a crowded cell's worth of members reach only part of `area`:
    // those reaching all of it would be listed in every smaller cell anyway.
    bool partly_reached(std::span<const std::uint32_t> members, const Rect& area) const {
        std::size_t partial = 0;
        for (std::uint32_t id : members) partial += covers(members_[id].window, area) ? 0 : 1;
        return partial > kCrowdedCell;
    }

    void divide(Pending& pending) {
        std::optional<Node> node = sized_node(pending.area, pending.members, /*must_divide=*/true);
        if (!node) {
            write_entries(pending.cell, pending.members);
            return;
        }
        const auto node_index = static_cast<std::uint32_t>(prepared_.nodes_.size());
        prepared_.nodes_.push_back(*node);
        prepared_.cells_[pending.cell].child = node_index;
        place(node_index, pending.area, pending.members, pending.depth);
    }

    void write_entries(std::size_t cell_index, std::span<const std::uint32_t> members) {
        Cell& cell = prepared_.cells_[cell_index];
        cell.cylinders_begin = static_cast<std::uint32_t>(prepared_.cell_cylinders_.size());
        for (std::uint32_t id : members) {
            if (members_[id].is_cylinder) prepared_.cell_cylinders_.push_back(prepared_.cylinders_[members_[id].index]);
        }
        cell.cylinders_end = static_cast<std::uint32_t>(prepared_.cell_cylinders_.size());
        cell.polygons_begin = static_cast<std::uint32_t>(prepared_.cell_polygons_.size());
        for (std::uint32_t id : members) {
            if (!members_[id].is_cylinder) prepared_.cell_polygons_.push_back(members_[id].index);
        }
        cell.polygons_end = static_cast<std::uint32_t>(prepared_.cell_polygons_.size());
        entries_ += members.size();
        assert(prepared_.cell_cylinders_.size() < std::numeric_limits<std::uint32_t>::max() &&
               prepared_.cell_polygons_.size() < std::numeric_limits<std::uint32_t>::max() &&
               "the entry budget keeps the cell ranges within 32 bits");
    }

    Prepared& prepared_;
    std::vector<Member> members_;
    std::size_t entry_budget_;
    std::size_t entries_ = 0;
    std::deque<Pending> pending_;
};

GeometryUnion GeometryUnion::create(std::vector<Polygon> polygons, std::vector<VerticalCylinder> cylinders) {
    auto prepared = std::make_shared<Prepared>();
    std::vector<Builder::Member> placed;
    std::optional<Rect> window;  // of the placed members
    const auto add = [&](const IndexWindow& member_window, bool is_cylinder, std::uint32_t index) {
        if (!member_window) return;
        prepared->index_window_ =
            prepared->index_window_ ? joined(*prepared->index_window_, *member_window) : *member_window;
        if (!finite(*member_window)) {
            if (is_cylinder) {
                prepared->unplaced_cylinders_.push_back(prepared->cylinders_[index]);
            } else {
                prepared->unplaced_polygons_.push_back(index);
            }
            prepared->unplaced_ = true;
            return;
        }
        window = window ? joined(*window, *member_window) : *member_window;
        placed.push_back({*member_window, is_cylinder, index});
    };
    prepared->polygons_ = std::move(polygons);
    prepared->cylinders_ = std::move(cylinders);
    for (std::uint32_t i = 0; i < prepared->polygons_.size(); ++i) {
        const Polygon& polygon = prepared->polygons_[i];
        prepared->reads_z_ = prepared->reads_z_ || polygon.min_z() || polygon.max_z();
        add(polygon.index_window(), false, i);
    }
    for (std::uint32_t i = 0; i < prepared->cylinders_.size(); ++i) {
        add(prepared->cylinders_[i].index_window(), true, i);
    }
    if (window) prepared->window_ = *window;
    // Without a placed member the window stays empty and no point reaches the grid,
    // which still has its one cell.
    Builder(*prepared, std::move(placed)).build();
    return GeometryUnion(std::move(prepared));
}

bool GeometryUnion::unplaced_contains(double x, double y, double z) const noexcept {
    const Prepared& p = *prepared_;
    for (const VerticalCylinder& cylinder : p.unplaced_cylinders_) {
        if (cylinder.contains_xyz(x, y, z)) return true;
    }
    for (std::uint32_t index : p.unplaced_polygons_) {
        if (p.polygons_[index].contains_xyz(x, y, z)) return true;
    }
    return false;
}

// Polygons are few and each answers a rectangle exactly at a cost that grows with its
// edges, so each is asked once; cylinders are asked through the grid's cells the
// rectangle reaches (a cylinder meeting it has its window reaching those cells).
bool GeometryUnion::intersects_rect(const Rect& rect) const noexcept {
    const Prepared& p = *prepared_;
    for (const Polygon& polygon : p.polygons_) {
        if (polygon.intersects_rect(rect)) return true;
    }
    for (const VerticalCylinder& cylinder : p.unplaced_cylinders_) {
        if (cylinder.intersects_rect(rect)) return true;
    }
    const Rect& w = p.window_;
    // Written so that a NaN bound meets nothing.
    if (!(rect.max_x >= w.min_x && rect.min_x <= w.max_x && rect.max_y >= w.min_y && rect.min_y <= w.max_y)) {
        return false;
    }
    return node_meets(0, rect);
}

bool GeometryUnion::node_meets(std::uint32_t node_index, const Rect& rect) const noexcept {
    const Prepared& p = *prepared_;
    const Node& node = p.nodes_[node_index];
    const std::uint32_t last_row = row_of(node, rect.max_y);
    const std::uint32_t last_column = column_of(node, rect.max_x);
    for (std::uint32_t row = row_of(node, rect.min_y); row <= last_row; ++row) {
        for (std::uint32_t column = column_of(node, rect.min_x); column <= last_column; ++column) {
            const Cell& cell = p.cells_[node.first_cell + std::size_t{row} * node.columns + column];
            if (cell.child != 0) {
                if (node_meets(cell.child, rect)) return true;
                continue;
            }
            for (std::uint32_t i = cell.cylinders_begin; i != cell.cylinders_end; ++i) {
                if (p.cell_cylinders_[i].intersects_rect(rect)) return true;
            }
        }
    }
    return false;
}

GeometryUnion::Layout GeometryUnion::layout() const noexcept {
    const Prepared& p = *prepared_;
    Layout layout;
    layout.nodes = p.nodes_.size();
    layout.cells = p.cells_.size();
    layout.unplaced_members = p.unplaced_cylinders_.size() + p.unplaced_polygons_.size();
    for (const Cell& cell : p.cells_) {
        if (cell.child != 0) continue;
        const std::size_t members =
            (cell.cylinders_end - cell.cylinders_begin) + (cell.polygons_end - cell.polygons_begin);
        layout.most_members = std::max(layout.most_members, members + layout.unplaced_members);
    }
    return layout;
}

}  // namespace vantrel::core
