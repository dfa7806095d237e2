"""vantrel.Polygon: point and rectangle tests exact to the last bit, judged against
shapely's `covers` (whose predicates are exact too) on generated points and on the
real lone-star tiles; input checks; pickling; extraction.
"""
import copy
import glob
import json
import math
import pathlib
import pickle
import random

import pytest

shapely = pytest.importorskip("shapely")
np = pytest.importorskip("numpy")

import vantrel  # noqa: E402
from vantrel import Polygon  # noqa: E402

from test_extract import write_index  # noqa: E402

SHARED_TILES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"

X0, Y0 = 515000.0, 4918000.0  # survey-sized coordinates: most bits of each double are taken


def star(cx, cy, points, outer, inner, turn=0.0):
    ring = []
    for k in range(2 * points):
        r = outer if k % 2 == 0 else inner
        a = turn + math.pi * k / points
        ring.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return ring


def square(x, y, side):
    return [(x, y), (x + side, y), (x + side, y + side), (x, y + side)]


def ngon(cx, cy, r, n, turn=0.1):
    return [(cx + r * math.cos(turn + 2 * math.pi * k / n), cy + r * math.sin(turn + 2 * math.pi * k / n))
            for k in range(n)]


# name -> (exterior rings with their holes as shapely geometry)
POLYGONS = {
    "convex hexagon": shapely.Polygon(ngon(X0 + 10.3, Y0 + 20.7, 7.77, 6)),
    "concave star": shapely.Polygon(star(X0, Y0, 17, 50.0, 19.0, 0.3)),
    "square with two holes": shapely.Polygon(
        square(X0, Y0, 64.0), [square(X0 + 8, Y0 + 8, 16.0)[::-1], ngon(X0 + 40, Y0 + 40, 12.5, 11)]),
    "hole touching the exterior at a vertex": shapely.Polygon(
        [(0, 0), (10, 0), (10, 10), (0, 10)], [[(0, 5), (4, 3), (4, 7)]]),
    "multipolygon with an island in a hole": shapely.MultiPolygon([
        shapely.Polygon(square(X0, Y0, 30.0), [square(X0 + 5, Y0 + 5, 20.0)]),
        shapely.Polygon(square(X0 + 10, Y0 + 10, 10.0)),
        shapely.Polygon(ngon(X0 + 70, Y0 + 15, 9.0, 7)),
    ]),
    "parts touching at a vertex": shapely.MultiPolygon([
        shapely.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)]),
        shapely.Polygon([(4, 4), (9, 4), (9, 9), (4, 9)]),
        shapely.Polygon([(4, 4), (8, 1), (8, 3)]),
    ]),
    "collinear vertices": shapely.Polygon(
        [(0, 0), (2, 0), (4, 0), (8, 0), (8, 3), (8, 8), (4, 8), (6, 6), (2, 2)]),
    "oblique edges on exact points": shapely.Polygon(
        [(X0, Y0), (X0 + 8, Y0 + 4), (X0 + 12, Y0 + 16), (X0 + 6, Y0 + 10), (X0 - 4, Y0 + 12)]),
    "thin spike": shapely.Polygon(
        [(0, 0), (10, 0), (10, 5), (1e6, 5 + 1e-9), (10, 5 + 2e-9), (10, 10), (0, 10)]),
    "sliver between two near lines": shapely.Polygon(
        [(X0, Y0), (X0 + 1000, Y0 + 1000.000000001), (X0 + 1000, Y0 + 1000.000000002)]),
    "many vertices with holes": shapely.Polygon(
        star(X0, Y0, 250, 400.0, 260.0),
        [ngon(X0 + 150 * math.cos(a), Y0 + 150 * math.sin(a), 40.0, 30 + i) for i, a in
         enumerate(np.linspace(0, 2 * math.pi, 6)[:-1])]),
}


def points_on_boundary(geometry):
    """Every vertex, points along every edge (exact where the edge allows it), and the
    doubles next to each vertex in x and y."""
    rings = []
    for part in getattr(geometry, "geoms", [geometry]):
        rings.append(part.exterior.coords)
        rings.extend(interior.coords for interior in part.interiors)
    points = []
    for coords in rings:
        coords = list(coords)
        for (ax, ay), (bx, by) in zip(coords, coords[1:]):
            points.append((ax, ay))
            for k in range(1, 16):
                points.append((ax + (bx - ax) * k / 16, ay + (by - ay) * k / 16))
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                points.append((math.nextafter(ax, ax + dx * math.inf), math.nextafter(ay, ay + dy * math.inf)))
    return points


def random_points(geometry, count, seed):
    rng = np.random.default_rng(seed)
    min_x, min_y, max_x, max_y = geometry.bounds
    w, h = max_x - min_x, max_y - min_y
    xs = rng.uniform(min_x - 0.1 * w, max_x + 0.1 * w, count)
    ys = rng.uniform(min_y - 0.1 * h, max_y + 0.1 * h, count)
    return list(zip(xs.tolist(), ys.tolist()))


def disagreements(polygon, geometry, points):
    want = shapely.covers(geometry, shapely.points(np.array(points)))
    return [(p, bool(w)) for p, w in zip(points, want) if polygon.contains(*p) != bool(w)]


@pytest.mark.parametrize("name", list(POLYGONS))
def test_points_agree_with_shapely_covers(name):
    geometry = POLYGONS[name]
    polygon = Polygon.from_shape(geometry)
    boundary = points_on_boundary(geometry)
    assert disagreements(polygon, geometry, boundary) == []
    assert disagreements(polygon, geometry, random_points(geometry, 20000, seed=len(name))) == []
    # Every vertex, and every edge point that rounding left on its edge, was judged.
    on_boundary = shapely.touches(geometry, shapely.points(np.array(boundary)))
    assert on_boundary.sum() >= len(boundary) // 20


@pytest.mark.parametrize("name", list(POLYGONS))
def test_rectangles_agree_with_shapely_intersects(name):
    geometry = POLYGONS[name]
    polygon = Polygon.from_shape(geometry)
    rng = random.Random(name)
    min_x, min_y, max_x, max_y = geometry.bounds
    w, h = max_x - min_x, max_y - min_y
    corners = [c for c in points_on_boundary(geometry)[::7]]
    rects = []
    for _ in range(400):
        x, y = rng.uniform(min_x - 0.2 * w, max_x), rng.uniform(min_y - 0.2 * h, max_y)
        rects.append((x, y, x + rng.uniform(0, 0.3) * w, y + rng.uniform(0, 0.3) * h))
    for x, y in corners:  # rectangles whose corner or side lies on the boundary
        rects.append((x, y, x + 0.01 * w, y + 0.01 * h))
        rects.append((x - 0.01 * w, y - 0.01 * h, x, y))
        rects.append((x, y, x, y))
    wrong = [r for r in rects if polygon.intersects_rect(*r) != shapely.intersects(geometry, shapely.box(*r))]
    assert wrong == []


def test_z_bounds_limit_as_a_box_does():
    polygon = Polygon(square(0, 0, 10), min_z=-1.0, max_z=2.5)
    cases = [((5, 5, -1.0), True), ((5, 5, 2.5), True), ((5, 5, 2.6), False), ((5, 5, -1.5), False),
             ((10, 10, 0.0), True), ((10.5, 5, 0.0), False), ((5, 5, math.nan), True), ((5, 5, None), True),
             ((5, 5, 100.0), False)]
    assert [polygon.contains(*p) for p, _ in cases] == [want for _, want in cases]
    one_sided = Polygon(square(0, 0, 10), min_z=3.0)
    assert one_sided.contains(1, 1, 1e9) and not one_sided.contains(1, 1, 2.0)


def test_nan_coordinates_are_outside():
    polygon = Polygon(square(0, 0, 10))
    assert not polygon.contains(math.nan, 5) and not polygon.contains(5, math.nan)
    assert not polygon.intersects_rect(math.nan, 0, 1, 1)


def test_every_constructor_gives_the_same_polygon():
    geometry = POLYGONS["multipolygon with an island in a hole"]
    polygons = [
        Polygon.from_shape(geometry),
        Polygon.from_wkt(geometry.wkt),
        Polygon.from_wkt(shapely.to_wkt(geometry, output_dimension=3, rounding_precision=-1)),
        Polygon.from_wkb(geometry.wkb),
        Polygon.from_wkb(shapely.to_wkb(geometry, byte_order=0)),
        Polygon.from_geojson(shapely.geometry.mapping(geometry)),
        Polygon.from_geojson(shapely.to_geojson(geometry)),
        Polygon.from_geojson({"type": "Feature", "properties": {}, "geometry": shapely.geometry.mapping(geometry)}),
    ]
    for polygon in polygons:
        assert shapely.geometry.shape(polygon).equals_exact(geometry, 0.0), polygon
    single = POLYGONS["square with two holes"]
    direct = Polygon(single.exterior.coords[:-1], [list(i.coords) for i in single.interiors])
    assert shapely.geometry.shape(direct).equals_exact(single, 0.0)
    # A FeatureCollection's polygons all become parts of one polygon.
    collection = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {}, "geometry": shapely.geometry.mapping(p)} for p in geometry.geoms]}
    assert shapely.geometry.shape(Polygon.from_geojson(collection)).equals_exact(geometry, 0.0)


def test_repr_and_properties():
    polygon = Polygon.from_shape(POLYGONS["square with two holes"], min_z=0, max_z=5)
    assert repr(polygon) == (f"Polygon(vertices=19, holes=2, bounds=({X0:.0f}, {Y0:.0f}, {X0 + 64:.0f}, "
                             f"{Y0 + 64:.0f}), min_z=0, max_z=5)")
    multi = Polygon.from_shape(POLYGONS["parts touching at a vertex"])
    assert repr(multi) == "Polygon(parts=3, vertices=11, holes=0, bounds=(0, 0, 9, 9))"
    assert multi.bounds == (0.0, 0.0, 9.0, 9.0) and multi.min_z is None and multi.max_z is None


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickling_and_copying_keep_every_bit(protocol):
    geometry = POLYGONS["many vertices with holes"]
    polygon = Polygon.from_shape(geometry, min_z=-2.5, max_z=None)
    points = random_points(geometry, 2000, seed=protocol) + points_on_boundary(geometry)[:2000]
    for clone in (pickle.loads(pickle.dumps(polygon, protocol)), copy.copy(polygon), copy.deepcopy(polygon)):
        assert type(clone) is Polygon
        assert clone.wkb == polygon.wkb and clone.min_z == -2.5 and clone.max_z is None
        assert [clone.contains(x, y, -2.5) for x, y in points] == [polygon.contains(x, y, -2.5) for x, y in points]


UNIT = [(0, 0), (1, 0), (1, 1), (0, 1)]


@pytest.mark.parametrize("make,message", [
    (lambda: Polygon([(0, 0), (1, 0)]), "exterior has fewer than 3 distinct points (2)"),
    (lambda: Polygon([(0, 0), (1, 0), (0, 0), (1, 0)]), "exterior has fewer than 3 distinct points (2)"),
    (lambda: Polygon(UNIT, [[(0.2, 0.2), (0.4, 0.2), (0.2, 0.2)]]), "hole 1 has fewer than 3 distinct points (2)"),
    (lambda: Polygon([(0, 0), (1, math.nan), (1, 1)]), "exterior has a coordinate that is not finite: vertex 2 is (1 NaN)"),
    (lambda: Polygon([(0, 0), (math.inf, 0), (1, 1)]), "exterior has a coordinate that is not finite"),
    (lambda: Polygon([(0, 0), (1e91, 0), (1, 1)]), "exterior has a coordinate beyond ±1e90"),
    (lambda: Polygon([(0, 0), (1, 1), (2, 2), (3, 3)]), "exterior has zero area: its points lie on one line"),
    (lambda: Polygon([(0, 0), (2, 2), (2, 0), (0, 2)]), "exterior intersects itself at edges"),
    (lambda: Polygon([(0, 0), (4, 0), (4, 4), (2, 0), (0, 4)]), "exterior intersects itself at edges"),
    (lambda: Polygon([(0, 0), (4, 0), (2, 0), (2, 3)]), "exterior intersects itself at edges"),
    (lambda: Polygon(UNIT, [[(2, 2), (3, 2), (3, 3)]]), "hole 1 lies outside the exterior: its vertex (2 2) is outside"),
    (lambda: Polygon(UNIT, [[(0.5, 0.5), (1.5, 0.5), (0.5, 0.7)]]), "hole 1 crosses the exterior at edges"),
    (lambda: Polygon(square(0, 0, 10), [square(1, 1, 3), square(2, 2, 3)]), "hole 2 crosses hole 1 at edges"),
    (lambda: Polygon(UNIT, min_z=2, max_z=1), "min_z must be less than max_z"),
    (lambda: Polygon.from_wkt("POLYGON ((0 0, 1 0, 1 1, 0 1))"),
     "ring 1 of polygon 1 is not closed: it starts at (0 0) and ends at (0 1)"),
    (lambda: Polygon.from_wkt("LINESTRING (0 0, 1 1)"), "unknown geometry type 'LINESTRING' (expected POLYGON or MULTIPOLYGON)"),
    (lambda: Polygon.from_wkt("POLYGON ((0 0, 1 0, 1 1, 0 0)"), "invalid WKT at character 30: expected ',' or ')'"),
    (lambda: Polygon.from_wkt("POLYGON ((0 0, 1 0, 1 1, 0 0)) x"), "invalid WKT at character 32: unexpected text"),
    (lambda: Polygon.from_wkt("POLYGON EMPTY"), "the polygon is empty: it has no parts"),
    (lambda: Polygon.from_wkt("MULTIPOLYGON (((0 0, 2 0, 2 2, 0 0)), ((5 5, 6 5, 5 5)))"),
     "part 2: exterior has fewer than 3 distinct points (2)"),
    (lambda: Polygon.from_wkb(shapely.Point(1, 2).wkb), "unknown geometry type 1 in WKB"),
    (lambda: Polygon.from_wkb(shapely.box(0, 0, 1, 1).wkb[:-3]), "invalid WKB: truncated"),
    (lambda: Polygon.from_wkb(b"\x01\x03\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\x0f"), "invalid WKB: truncated"),
    (lambda: Polygon.from_geojson({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1]]]}),
     "ring 1 of polygon 1 is not closed"),
    (lambda: Polygon.from_geojson('{"type": "Point", "coordinates": [0, 0]}'),
     "unknown geometry type 'Point' (expected Polygon or MultiPolygon)"),
    (lambda: Polygon.from_shape(shapely.LineString([(0, 0), (1, 1)])), "unknown geometry type 'LineString'"),
    (lambda: Polygon.from_shape(shapely.Polygon([(0, 0), (2, 2), (2, 0), (0, 2)])), "exterior intersects itself"),
])
def test_bad_input_names_the_check_that_failed(make, message):
    with pytest.raises(ValueError) as raised:
        make()
    assert str(raised.value).startswith(message), str(raised.value)


@pytest.mark.parametrize("make,message", [
    (lambda: Polygon(5), "argument 'exterior': expected a sequence of (x, y) pairs, got int"),
    (lambda: Polygon([(0, 0), (1,), (1, 1)]), "argument 'exterior': each point must be an (x, y) pair"),
    (lambda: Polygon(UNIT, holes=3), "argument 'holes': expected a sequence of rings, got int"),
    (lambda: Polygon([(0, 0), ("a", 0), (1, 1)]), "must be real number, not str"),
    (lambda: Polygon.from_shape(object()), "argument 'shape': expected an object with __geo_interface__"),
    (lambda: Polygon.from_geojson(42), "expected a GeoJSON mapping, got int"),
    (lambda: Polygon.from_geojson({"coordinates": []}), "GeoJSON object has no 'type' member"),
])
def test_wrong_types_raise_type_error(make, message):
    with pytest.raises(TypeError, match=None) as raised:
        make()
    assert message in str(raised.value)


def test_points_on_an_edge_between_parts_and_holes_are_inside_whatever_the_orientation():
    # The same square given clockwise and counterclockwise, its hole both ways too.
    for exterior in (square(0, 0, 10), square(0, 0, 10)[::-1]):
        for hole in (square(2, 2, 2), square(2, 2, 2)[::-1]):
            polygon = Polygon(exterior, [hole])
            assert [polygon.contains(x, y) for x, y in [(3, 3), (2, 3), (4, 4), (1, 1), (0, 10), (11, 1)]] == \
                [False, True, True, True, True, False]


def units(*points):
    return [(X0 + x, Y0 + y) for x, y in points]


# Sixteen edges over bounds 64 units square make the prepared grid 16 x 16 cells of 4
# units (the C++ test asserts it): every vertex here is a cell corner, axis-parallel
# edges run along cell lines and diagonals through corners. The last one's parts
# overlap (three deep in places), and one part's boundary passes downward through the
# vertex (12, 40) inside another part.
ALIGNED_WITH_CELLS = {
    "notches and diagonals": [shapely.Polygon(units(
        (0, 0), (64, 0), (64, 16), (48, 16), (56, 24), (64, 24), (64, 64), (40, 64), (40, 40), (32, 48), (24, 40),
        (24, 64), (0, 64), (0, 44), (16, 32), (0, 20)))],
    "square with a hole on the cell lines": [shapely.Polygon(units((0, 0), (64, 0), (64, 64), (0, 64)), [units(
        (8, 8), (8, 56), (20, 56), (28, 44), (36, 56), (56, 56), (56, 36), (44, 28), (56, 20), (56, 8), (32, 8),
        (28, 12))])],
    "overlapping parts": [
        shapely.Polygon(units((0, 0), (48, 0), (48, 48), (0, 48))),
        shapely.Polygon(units((16, 16), (64, 16), (64, 64), (16, 64), (12, 40))),
        shapely.Polygon(units((20, 20), (40, 20), (30, 36))),
        shapely.Polygon(units((0, 64), (8, 52), (16, 64), (8, 60))),
    ],
}


@pytest.mark.parametrize("name", list(ALIGNED_WITH_CELLS))
def test_points_on_cell_lines_agree_with_shapely_covers(name):
    parts = ALIGNED_WITH_CELLS[name]
    polygon = Polygon.from_shape(shapely.MultiPolygon(parts))
    union = shapely.union_all(parts)  # shapely's covers wants valid input: parts that do not overlap
    steps = np.arange(-2, 131) * 0.5
    lattice = [(X0 + dx, Y0 + dy) for dx in steps for dy in steps]
    beside_lines = []
    for k in range(17):
        for towards in (-math.inf, math.inf):
            line_x, line_y = math.nextafter(X0 + 4 * k, towards), math.nextafter(Y0 + 4 * k, towards)
            beside_lines += [(line_x, Y0 + d) for d in steps] + [(X0 + d, line_y) for d in steps]
    assert disagreements(polygon, union, lattice + beside_lines) == []
    assert shapely.touches(union, shapely.points(np.array(lattice))).sum() > 500


# ---------------------------------------------------------------- extraction on the real tiles

@pytest.fixture(scope="module")
def lone_star(tmp_path_factory):
    laspy = pytest.importorskip("laspy")
    paths = sorted(glob.glob(str(SHARED_TILES / "*.laz")))
    if not paths or not laspy.LazBackend.detect_available():
        pytest.skip(f"shared tiles not found at {SHARED_TILES} or no LAZ backend")
    rows, tiles = [], []
    for path in paths:
        las = laspy.read(path)
        tiles.append(las)
        rows.append((path, (*las.header.mins[:2], *las.header.maxs[:2])))
    index = write_index(tmp_path_factory.mktemp("lone-star") / "lone-star.gpkg", rows)
    return index, tiles, rows


def real_point_polygons(tiles):
    """Polygons over the tiles' meeting point whose vertices are points of the survey
    and whose axis-parallel edges run through points, so many points lie exactly on
    vertices and edges."""
    xs = np.concatenate([np.asarray(t.x) for t in tiles])
    ys = np.concatenate([np.asarray(t.y) for t in tiles])
    cx, cy = float(np.median(xs)), float(np.median(ys))
    near = np.argsort((xs - cx) ** 2 + (ys - cy) ** 2)
    pick = lambda k: (float(xs[near[k]]), float(ys[near[k]]))  # noqa: E731
    ring = sorted((pick(k) for k in range(0, 4000, 97)), key=lambda p: math.atan2(p[1] - cy, p[0] - cx))
    x_line, y_line = pick(5)
    # A hole whose corners are survey points well inside the exterior below.
    box = (xs > x_line + 1) & (xs < x_line + 5) & (ys > y_line + 1) & (ys < y_line + 4)
    hx, hy = xs[box], ys[box]
    hole = [(float(hx[i]), float(hy[i])) for i in (np.argmin(hx), np.argmax(hx), np.argmax(hy))]
    return {
        "star of survey points": shapely.Polygon(ring).buffer(0) if not shapely.Polygon(ring).is_valid
        else shapely.Polygon(ring),
        "axis-parallel through points with a hole": shapely.Polygon(
            [(x_line, y_line), (x_line + 7, y_line), (x_line + 7, y_line + 9), (x_line - 6, y_line + 2)],
            [hole]),
        "concave across the tiles": shapely.Polygon(star(cx, cy, 9, 14.0, 5.0, 0.2)),
        "two parts": shapely.MultiPolygon([shapely.box(cx - 10, cy - 10, cx - 2, cy - 2),
                                           shapely.Polygon(ngon(cx + 5, cy + 5, 4.0, 9))]),
    }


def test_extraction_keeps_exactly_what_shapely_covers(lone_star, tmp_path):
    laspy = pytest.importorskip("laspy")
    index, tiles, rows = lone_star
    for n, (name, geometry) in enumerate(real_point_polygons(tiles).items()):
        assert geometry.is_valid, name
        for z_bounds in ((None, None), (2320.0, 2335.0)):
            polygon = Polygon.from_shape(geometry, min_z=z_bounds[0], max_z=z_bounds[1])
            output = tmp_path / f"cut-{n}-{z_bounds[0]}.laz"
            stats = vantrel.extract(index, str(output), polygon)
            want = []
            on_boundary = 0
            for las in tiles:
                if not polygon.intersects_rect(*las.header.mins[:2], *las.header.maxs[:2]):
                    continue
                x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
                pts = shapely.points(x, y)
                mask = shapely.covers(geometry, pts)
                on_boundary += int(shapely.touches(geometry, pts).sum())
                if z_bounds[0] is not None:
                    mask &= (z >= z_bounds[0]) & (z <= z_bounds[1])
                want.append(np.stack([x[mask], y[mask], z[mask]], axis=1))
            want = np.concatenate(want)
            got = laspy.read(str(output))
            assert stats.points_written == len(want) > 0, name
            np.testing.assert_array_equal(np.stack([got.x, got.y, got.z], axis=1), want)
            if z_bounds[0] is None and name != "concave across the tiles":
                assert on_boundary > 0, name  # points on edges or vertices were judged


def test_tile_selection_is_the_exact_footprint_test(lone_star, tmp_path):
    index, tiles, rows = lone_star
    footprints = [(*t.header.mins[:2], *t.header.maxs[:2]) for t in tiles]
    # A triangle beside the first tile's top right corner: its bounds meet that tile's
    # footprint, the triangle itself does not.
    _, _, max_x, max_y = footprints[0]
    triangle = shapely.Polygon([(max_x + 10.01, max_y - 10), (max_x + 10, max_y + 10), (max_x - 10, max_y + 10.01)])
    touching = shapely.Polygon([(max_x, max_y), (max_x + 10, max_y - 10), (max_x + 10, max_y + 10)])
    for n, geometry in enumerate((triangle, touching)):
        polygon = Polygon.from_shape(geometry)
        meets = [shapely.intersects(geometry, shapely.box(*f)) for f in footprints]
        assert [polygon.intersects_rect(*f) for f in footprints] == meets
        stats = vantrel.extract(index, str(tmp_path / f"t{n}.las"), polygon)
        assert stats.tiles_processed == sum(meets)
    assert not shapely.intersects(triangle, shapely.box(*footprints[0]))
    assert shapely.intersects(touching, shapely.box(*footprints[0]))


# ---------------------------------------------------------------- the command

def test_command_polygon_as_wkt_and_as_files(lone_star, tmp_path):
    import shutil
    import subprocess
    cli = shutil.which("vantrel")
    if cli is None:
        pytest.skip("the vantrel command is not on PATH")
    index, tiles, _ = lone_star
    geometry = real_point_polygons(tiles)["axis-parallel through points with a hole"]
    want = tmp_path / "module.las"
    vantrel.extract(index, str(want), Polygon.from_shape(geometry))
    (tmp_path / "shape.wkt").write_text(geometry.wkt + "\n")
    (tmp_path / "shape.geojson").write_text(json.dumps(
        {"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": {}, "geometry": shapely.geometry.mapping(geometry)}]}))
    for n, argument in enumerate((shapely.to_wkt(geometry, rounding_precision=-1), f"@{tmp_path / 'shape.wkt'}",
                                  f"@{tmp_path / 'shape.geojson'}")):
        output = tmp_path / f"cli-{n}.las"
        done = subprocess.run([cli, "extract", index, str(output), "--polygon", argument], capture_output=True,
                              text=True)
        assert done.returncode == 0, done.stderr
        assert output.read_bytes()[:4] == b"LASF"
        # The header's creation date and software fields agree too: one writer.
        assert output.read_bytes() == want.read_bytes(), argument
    listed = subprocess.run([cli, "tiles", index, "--polygon", f"@{tmp_path / 'shape.wkt'}"], capture_output=True,
                            text=True)
    assert listed.returncode == 0 and listed.stdout.split() == [
        r[0] for r, t in zip(lone_star[2], tiles)
        if shapely.intersects(geometry, shapely.box(*t.header.mins[:2], *t.header.maxs[:2]))]
    for argument, message in (("POLYGON ((0 0, 1 0, 1 1))", "ring 1 of polygon 1 is not closed"),
                              ("POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))", "exterior intersects itself"),
                              (f"@{tmp_path / 'missing.wkt'}", "cannot open polygon file")):
        done = subprocess.run([cli, "extract", index, str(tmp_path / "x.las"), "--polygon", argument],
                              capture_output=True, text=True)
        assert done.returncode != 0 and message in done.stderr, done.stderr


def ogr2ogr(*args):
    import shutil
    import subprocess
    if shutil.which("ogr2ogr") is None:
        pytest.skip("ogr2ogr (gdal-bin) is not installed")
    done = subprocess.run(["ogr2ogr", *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_command_shapes_reprojected_into_the_index_crs(lone_star, tmp_path):
    import shutil
    import subprocess
    cli = shutil.which("vantrel")
    if cli is None:
        pytest.skip("the vantrel command is not on PATH")
    index, tiles, rows = lone_star
    # The same footprints in an index whose layer is in UTM zone 15 north.
    footprints = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"location": location},
         "geometry": shapely.geometry.mapping(shapely.box(*t.header.mins[:2], *t.header.maxs[:2]))}
        for (location, _), t in zip(rows, tiles)]}
    (tmp_path / "footprints.json").write_text(json.dumps(footprints))
    utm_index = tmp_path / "utm.gpkg"
    ogr2ogr("-f", "GPKG", "-a_srs", "EPSG:32615", "-nln", "tiles", utm_index, tmp_path / "footprints.json")

    polygons = real_point_polygons(tiles)
    shapes = [polygons["concave across the tiles"], polygons["axis-parallel through points with a hole"]]
    # Overlapping shapes: a point inside both is written once.
    shapes.append(shapes[1].buffer(1.5))
    plots = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": f"plot-{k}"}, "geometry": shapely.geometry.mapping(s)}
        for k, s in enumerate(shapes)]}
    (tmp_path / "plots-utm.json").write_text(json.dumps(plots))
    # The plots in longitude and latitude, as a GeoPackage layer and as GeoJSON.
    ogr2ogr("-f", "GPKG", "-s_srs", "EPSG:32615", "-t_srs", "EPSG:4326", "-nln", "plots", tmp_path / "plots.gpkg",
            tmp_path / "plots-utm.json")
    ogr2ogr("-f", "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17", "-s_srs", "EPSG:32615", "-t_srs", "EPSG:4326",
            tmp_path / "plots.geojson", tmp_path / "plots-utm.json")
    # What GDAL's reprojection back into UTM gives, read by the module: the reference.
    ogr2ogr("-f", "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17", "-t_srs", "EPSG:32615", tmp_path / "back.geojson",
            tmp_path / "plots.geojson")
    reference = Polygon.from_geojson((tmp_path / "back.geojson").read_text())
    want = tmp_path / "want.las"
    want_stats = vantrel.extract(str(utm_index), str(want), reference)
    union = shapely.unary_union(shapes)
    assert abs(want_stats.points_written - sum(
        int(shapely.covers(union, shapely.points(np.asarray(t.x), np.asarray(t.y))).sum()) for t in tiles)) < 10

    for n, extra in enumerate((["--shapes", tmp_path / "plots.geojson"],
                               ["--shapes", tmp_path / "plots.gpkg", "--layer", "plots"])):
        output = tmp_path / f"shapes-{n}.las"
        done = subprocess.run([cli, "extract", utm_index, output, *map(str, extra)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert output.read_bytes() == want.read_bytes(), extra

    # No CRS on one side: the run fails naming the other; on neither side: as they are.
    (tmp_path / "plots.csv").write_text("WKT,name\n" + "".join(f'"{s.wkt}",p{k}\n' for k, s in enumerate(shapes)))
    cases = [
        (utm_index, tmp_path / "plots.csv", "have no CRS, but the tile index's layer is in EPSG:32615"),
        (index, tmp_path / "plots.geojson", "are in EPSG:4326, but the tile index's layer has no CRS"),
        (utm_index, tmp_path / "plots.gpkg", None),
    ]
    for index_path, shapes_path, message in cases:
        extra = ["--layer", "nope"] if message is None else []
        done = subprocess.run([cli, "tiles", str(index_path), "--shapes", str(shapes_path), *extra],
                              capture_output=True, text=True)
        assert done.returncode == 1
        assert (message or 'has no layer named "nope"') in done.stderr, done.stderr
    done = subprocess.run([cli, "extract", index, str(tmp_path / "csv.las"), "--shapes", str(tmp_path / "plots.csv")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    csv_want = tmp_path / "csv-want.las"
    vantrel.extract(index, str(csv_want), Polygon.from_shape(shapely.MultiPolygon(
        [shapely.Polygon(s.exterior.coords, [i.coords for i in s.interiors]) for s in shapes])))
    assert (tmp_path / "csv.las").read_bytes() == csv_want.read_bytes()
