/*
 * Checks one polygon part, an exterior ring followed by its holes, and returns copies of the rings
 * with repeated vertices merged and each ring's orientation, or a message naming the ring and the
 * offending vertex or edges. check_part first checks each ring alone: closing vertex dropped,
 * coordinates finite and within ±1e90, at least three distinct points, not all on one line. It
 * then runs one sweep for crossing or self-touching edges, checks that no hole vertex lies outside
 * the exterior, and finally reads each ring's turn. Every turn test takes the sign from
 * orientation, directly or through side.
 */
#include "geometry/polygon_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "number_format.hpp"

namespace vantrel::core {

namespace {

constexpr double kLargestCoordinate = 1e90;

// Ring 0 is the exterior and hole h sits at ring h, so "hole 1" names part.holes[0].
std::string ring_name(std::size_t ring) { return ring == 0 ? "exterior" : "hole " + std::to_string(ring); }

std::string point_text(const PlanePoint& p) { return "(" + format_number(p.x) + " " + format_number(p.y) + ")"; }

// Messages read prefix, ring name, then the complaint, such as "part 2: hole 1 has zero area: its
// points lie on one line".
las::Unexpected<std::string> refuse(const std::string& prefix, std::size_t ring, const std::string& what) {
    return las::fail(prefix + ring_name(ring) + " " + what);
}

void drop_closing_vertex(std::vector<PlanePoint>& ring) {
    if (ring.size() >= 2 && ring.front() == ring.back()) ring.pop_back();
}

// The ring with each run of equal consecutive vertices (around the end too) merged.
std::vector<PlanePoint> merged_repeats(const std::vector<PlanePoint>& ring) {
    std::vector<PlanePoint> merged;
    for (const PlanePoint& p : ring) {
        // A trailing run equal to the first vertex is merged below: [A, A, B, C, A] becomes [A, B,
        // C, A], then [A, B, C].
        if (merged.empty() || !(merged.back() == p)) merged.push_back(p);
    }
    while (merged.size() > 1 && merged.front() == merged.back()) merged.pop_back();
    return merged;
}

// Takes its own copy so that sorting leaves the ring's vertex order alone.
std::size_t distinct_points(std::vector<PlanePoint> points) {
    std::sort(points.begin(), points.end(), [](const PlanePoint& a, const PlanePoint& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    return static_cast<std::size_t>(std::unique(points.begin(), points.end()) - points.begin());
}

// Merging guarantees ring[0] differs from ring[1], so the two define a line and each later vertex
// is tested against it.
bool all_on_one_line(const std::vector<PlanePoint>& ring) {
    for (std::size_t k = 2; k < ring.size(); ++k) {
        if (orientation(ring[0].x, ring[0].y, ring[1].x, ring[1].y, ring[k].x, ring[k].y) != 0) return false;
    }
    return true;
}

// The turn at the lowest, then leftmost, vertex: a simple ring's orientation.
bool turns_counterclockwise(const std::vector<PlanePoint>& ring) {
    std::size_t low = 0;
    for (std::size_t k = 1; k < ring.size(); ++k) {
        if (ring[k].y < ring[low].y || (ring[k].y == ring[low].y && ring[k].x < ring[low].x)) low = k;
    }
    // The lowest, then leftmost, vertex is never a reflex corner, so the sign of the turn there
    // gives the whole ring's direction.
    const PlanePoint& prev = ring[(low + ring.size() - 1) % ring.size()];
    const PlanePoint& next = ring[(low + 1) % ring.size()];
    return orientation(prev.x, prev.y, ring[low].x, ring[low].y, next.x, next.y) > 0;
}

struct RingEdge {
    std::size_t ring;
    std::size_t index;  // edge `index` runs from vertex `index` to the next
    PlanePoint a;
    PlanePoint b;
    double min_x() const { return std::min(a.x, b.x); }
    double max_x() const { return std::max(a.x, b.x); }
    double min_y() const { return std::min(a.y, b.y); }
    double max_y() const { return std::max(a.y, b.y); }
};

int side(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c) {
    return orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

// Whether the closed segments share a point (their boxes are known to overlap).
bool segments_meet(const RingEdge& e, const RingEdge& f) {
    const int s1 = side(e.a, e.b, f.a);
    const int s2 = side(e.a, e.b, f.b);
    const int s3 = side(f.a, f.b, e.a);
    const int s4 = side(f.a, f.b, e.b);
    // Both ends of one segment strictly on the same side of the other means they cannot meet; any
    // zero sign with overlapping boxes counts as meeting.
    if ((s1 > 0 && s2 > 0) || (s1 < 0 && s2 < 0) || (s3 > 0 && s4 > 0) || (s3 < 0 && s4 < 0)) return false;
    return true;  // collinear segments with overlapping boxes overlap
}

bool segments_cross(const RingEdge& e, const RingEdge& f) {
    // Requires strictly opposite sides both ways, so rings that only touch at a vertex or run
    // along a shared line pass.
    return side(e.a, e.b, f.a) * side(e.a, e.b, f.b) < 0 && side(f.a, f.b, e.a) * side(f.a, f.b, e.b) < 0;
}

// Two neighbouring edges u→v, v→w fold back onto each other when w lies on the line
// on the same side of v as u.
bool folds_back(const PlanePoint& u, const PlanePoint& v, const PlanePoint& w) {
    if (side(u, v, w) != 0) return false;
    // Points are ordered by x, then y. Example: u=(0,0), v=(2,0), w=(1,0) are collinear and u and
    // w both come before v, so the edges fold back.
    const bool u_before_v = u.x < v.x || (u.x == v.x && u.y < v.y);
    const bool w_before_v = w.x < v.x || (w.x == v.x && w.y < v.y);
    return u_before_v == w_before_v;
}

std::string edge_text(const RingEdge& e) { return point_text(e.a) + "-" + point_text(e.b); }

// One sweep over the part's edges in order of their left end finds both a ring
// touching itself and two rings crossing.
las::Expected<void, std::string> check_intersections(const std::vector<const std::vector<PlanePoint>*>& rings,
                                                     const std::string& prefix) {
    std::vector<RingEdge> edges;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const std::vector<PlanePoint>& ring = *rings[r];
        for (std::size_t k = 0; k < ring.size(); ++k) edges.push_back({r, k, ring[k], ring[(k + 1) % ring.size()]});
    }
    std::sort(edges.begin(), edges.end(), [](const RingEdge& e, const RingEdge& f) { return e.min_x() < f.min_x(); });
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const RingEdge& e = edges[i];
        // Edges are sorted by left end, so once one starts right of e's right end, every later one
        // does too and the scan stops.
        for (std::size_t j = i + 1; j < edges.size() && edges[j].min_x() <= e.max_x(); ++j) {
            const RingEdge& f = edges[j];
            if (f.max_y() < e.min_y() || f.min_y() > e.max_y()) continue;
            // Edges of different rings may touch; only a proper crossing is refused.
            if (e.ring != f.ring) {
                if (!segments_cross(e, f)) continue;
                const std::size_t first = std::min(e.ring, f.ring);
                const std::size_t second = std::max(e.ring, f.ring);
                return las::fail(prefix + ring_name(second) + " crosses " + (first == 0 ? "the " : "") +
                                 ring_name(first) + " at edges " + edge_text(e) + " and " + edge_text(f));
            }
            const std::size_t n = rings[e.ring]->size();
            const bool f_follows_e = (e.index + 1) % n == f.index;
            const bool e_follows_f = (f.index + 1) % n == e.index;
            bool touching = false;
            // Neighbouring edges always share a vertex, so only folding back counts as touching
            // for them.
            if (f_follows_e || e_follows_f) {
                const RingEdge& first = f_follows_e ? e : f;
                const RingEdge& second = f_follows_e ? f : e;
                touching = folds_back(first.a, first.b, second.b);
                // In a ring of three edges every pair shares a vertex; only folding can touch.
            } else {
                touching = segments_meet(e, f);
            }
            if (touching) {
                return las::fail(prefix + ring_name(e.ring) + " intersects itself at edges " + edge_text(e) +
                                 " and " + edge_text(f));
            }
        }
    }
    return {};
}

}  // namespace

int locate_in_ring(const std::vector<PlanePoint>& ring, PlanePoint p) {
    int crossings = 0;
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const PlanePoint& a = ring[k];
        const PlanePoint& b = ring[(k + 1) % ring.size()];
        // Casts a ray rightward from p: an edge lying wholly left of p, or one whose height range
        // misses p.y, cannot be crossed.
        if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y) || p.x > std::max(a.x, b.x)) continue;
        const int s = side(a, b, p);
        // Collinear with the edge and within its x and y range means p lies on the boundary,
        // reported as 0.
        if (s == 0 && p.x >= std::min(a.x, b.x)) return 0;
        // Each edge is half-open in y, so a ray through a vertex counts it once. Example: square
        // (0,0),(2,0),(2,2),(0,2) with p=(1,1) crosses only the right edge, giving one crossing
        // and 1 for inside.
        if (a.y <= p.y && p.y < b.y && s > 0) ++crossings;
        if (b.y <= p.y && p.y < a.y && s < 0) ++crossings;
    }
    return crossings % 2 == 1 ? 1 : -1;
}

las::Expected<CheckedPart, std::string> check_part(PolygonPart& part, const std::string& prefix) {
    std::vector<std::vector<PlanePoint>*> given{&part.exterior};
    for (auto& hole : part.holes) given.push_back(&hole);

    std::vector<std::vector<PlanePoint>> merged;
    for (std::size_t r = 0; r < given.size(); ++r) {
        std::vector<PlanePoint>& ring = *given[r];
        // Changes the caller's part itself; the remaining checks work on the merged copies.
        drop_closing_vertex(ring);
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const PlanePoint& p = ring[k];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                return refuse(prefix, r, "has a coordinate that is not finite: vertex " + std::to_string(k + 1) +
                                             " is " + point_text(p));
            }
            if (std::fabs(p.x) > kLargestCoordinate || std::fabs(p.y) > kLargestCoordinate) {
                return refuse(prefix, r, "has a coordinate beyond ±1e90: vertex " + std::to_string(k + 1) + " is " +
                                             point_text(p));
            }
        }
        // Three or more distinct points also keep the merged ring at three or more vertices for
        // the later turn tests.
        if (distinct_points(ring) < 3) {
            return refuse(prefix, r, "has fewer than 3 distinct points (" + std::to_string(distinct_points(ring)) + ")");
        }
        merged.push_back(merged_repeats(ring));
        if (all_on_one_line(merged.back())) return refuse(prefix, r, "has zero area: its points lie on one line");
    }

    std::vector<const std::vector<PlanePoint>*> rings;
    for (const auto& ring : merged) rings.push_back(&ring);
    // Runs on the merged rings, so a repeated vertex is never mistaken for a zero-length edge
    // touching its neighbours.
    if (las::Expected<void, std::string> ok = check_intersections(rings, prefix); !ok) {
        return las::fail(std::move(ok).error());
    }
    for (std::size_t r = 1; r < merged.size(); ++r) {
        for (const PlanePoint& p : merged[r]) {
            // Only vertices are tested, and a vertex on the exterior's boundary (0) is allowed;
            // since no hole edge properly crosses the exterior, this is what keeps a hole inside.
            if (locate_in_ring(merged[0], p) < 0) {
                return refuse(prefix, r, "lies outside the exterior: its vertex " + point_text(p) + " is outside");
            }
        }
    }

    CheckedPart checked;
    checked.exterior_counterclockwise = turns_counterclockwise(merged[0]);
    checked.exterior = std::move(merged[0]);
    for (std::size_t r = 1; r < merged.size(); ++r) {
        checked.holes_counterclockwise.push_back(turns_counterclockwise(merged[r]));
        checked.holes.push_back(std::move(merged[r]));
    }
    return checked;
}

}  // namespace vantrel::core
