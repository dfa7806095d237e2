"""Tile selection through the R-tree GDAL's ogr2ogr builds in every GeoPackage it
writes: the same tiles in the same order as reading the whole table, compared on
indexes built from the shared tiles' footprints plus thousands of synthetic rows
(touching edges, duplicates), against copies without their R-tree (dropped, or still
registered but missing) and against the envelope test evaluated here; and whole
extractions that give the same output either way."""

import csv
import math
import pathlib
import random
import shutil
import sqlite3
import subprocess

import pytest

from gpkg_rtree import drop_rtree

SHARED_TILES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"

pytestmark = [
    pytest.mark.skipif(not SHARED_TILES.is_dir(), reason=f"shared tiles not found at {SHARED_TILES}"),
    pytest.mark.skipif(shutil.which("ogr2ogr") is None, reason="ogr2ogr is not installed (scripts/setup.sh)"),
]

GRID_STEP = 2.5  # synthetic tiles over the real ones; 2.5 m edges fall between float32 values here


@pytest.fixture(scope="module")
def footprints():
    """[(location, (min_x, min_y, max_x, max_y))] of the shared tiles, from their headers."""
    laspy = pytest.importorskip("laspy")
    rows = []
    for path in sorted(SHARED_TILES.glob("*.laz")):
        header = laspy.open(str(path)).header
        rows.append((str(path), (float(header.mins[0]), float(header.mins[1]),
                                 float(header.maxs[0]), float(header.maxs[1]))))
    return rows


def synthetic_rows(footprints, missing_folder):
    """A grid of touching tiles over the real tiles' extent and beyond, random rectangles
    and repeats of some of them; their files do not exist (an extraction counts and
    skips them)."""
    min_x = min(r[0] for _, r in footprints) - 20.0
    min_y = min(r[1] for _, r in footprints) - 20.0
    rng = random.Random(1213)
    rows = []
    for j in range(30):
        for i in range(30):
            x, y = min_x + i * GRID_STEP, min_y + j * GRID_STEP
            rows.append((f"{missing_folder}/grid_{i}_{j}.laz", (x, y, min_x + (i + 1) * GRID_STEP,
                                                                min_y + (j + 1) * GRID_STEP)))
    for n in range(2000):
        x, y = min_x + rng.uniform(0, 80), min_y + rng.uniform(0, 80)
        rows.append((f"{missing_folder}/random_{n}.laz", (x, y, x + rng.uniform(0.001, 6), y + rng.uniform(0.001, 6))))
    rows += [rows[n] for n in range(0, len(rows), 11)]
    return rows


def ogr2ogr_index(path, rows):
    """rows in fid order, written by ogr2ogr from a CSV of WKT polygons."""
    source = path.with_suffix(".csv")
    with open(source, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["location", "WKT"])
        for location, (x0, y0, x1, y1) in rows:
            ring = ", ".join(f"{x!r} {y!r}" for x, y in [(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y0)])
            writer.writerow([location, f"POLYGON (({ring}))"])
    subprocess.run(["ogr2ogr", "-f", "GPKG", "-nln", "tiles", str(path), str(source),
                    "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO"],
                   check=True, capture_output=True)
    with sqlite3.connect(str(path)) as db:
        assert db.execute("SELECT count(*) FROM gpkg_extensions WHERE table_name = 'tiles'"
                          " AND column_name = 'geom' AND extension_name = 'gpkg_rtree_index'").fetchone() == (1,)
        assert db.execute("SELECT count(*) FROM rtree_tiles_geom").fetchone() == (len(rows),)
    return path


def without_rtree(index, copy, keep_registration):
    """A copy of `index` whose R-tree is dropped, with or without its gpkg_extensions row."""
    shutil.copyfile(index, copy)
    drop_rtree(copy, keep_registration)
    return copy


def select(tool, index, kind, *numbers):
    """(exit status, [(location, envelope text)], stderr) from select_tiles."""
    done = subprocess.run([str(tool("select_tiles")), str(index), kind, *[repr(float(n)) for n in numbers]],
                          capture_output=True, text=True)
    rows = [tuple(line.split("\t")) for line in done.stdout.splitlines()]
    return done.returncode, rows, done.stderr


def box_meets(rect, min_x, min_y, max_x, max_y):
    return rect[2] >= min_x and max_x >= rect[0] and rect[3] >= min_y and max_y >= rect[1]


def cylinder_meets(rect, cx, cy, r):
    nx = min(rect[2], max(rect[0], cx))
    ny = min(rect[3], max(rect[1], cy))
    return r * r >= (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy)


def geometry_cases(footprints):
    """(name, select_tiles kind, numbers, envelope test or None) near and on the real tiles' edges."""
    (x0, y0, x1, y1) = footprints[0][1]   # split-1
    (a0, b0, a1, b1) = footprints[2][1]   # split-3, touching split-1 at y = b0
    cases = [
        ("box inside a tile", "box", (x0 + 1, y0 + 1, x0 + 2, y0 + 2)),
        ("box on a tile's edges", "box", (x0, y0, x1, y1)),
        ("box ending on a tile's first edge", "box", (x0 - 3, y0 + 1, x0, y0 + 3)),
        ("box beginning on a tile's last edge", "box", (x1, y0 + 1, x1 + 3, y0 + 3)),
        ("box one ulp short of an edge", "box", (x0 - 3, y0 + 1, math.nextafter(x0, 0), y0 + 3)),
        ("point box where two tiles touch", "box", (a0, b0, a0, b0)),
        ("box over everything", "box", (-1e300, -1e300, 1e300, 1e300)),
        ("box far outside", "box", (0, 0, 10, 10)),
        ("cylinder of 0.5 m", "cylinder", (x0 + 3.3, y0 + 4.4, 0.5)),
        ("cylinder reaching an edge exactly", "cylinder", (x0 - 2.0, y0 + 5.0, 2.0)),
        ("cylinder on a corner", "cylinder", (a0, b0, 7.5)),
        ("cylinder far outside", "cylinder", (1e6, 1e6, 3.0)),
        ("frustum sector", "frustum", (a0, b0, 300.0, 30.0, -10.0, 120.0, 20.0, 2.0, 9.0)),
        ("frustum across north", "frustum", (x0 + 4, y0 + 4, 300.0, 345.0, -60.0, 30.0, -20.0, 1.0, 12.0)),
        ("full-circle frustum", "frustum", (a0, b0, 300.0, 0.0, -10.0, 360.0, 10.0, 0.0, 6.0)),
        ("full-circle frustum reaching infinitely far", "frustum",
         (a0, b0, 300.0, 0.0, -90.0, 360.0, 90.0, 0.0, math.inf)),
    ]
    out = []
    for name, kind, numbers in cases:
        test = None
        if kind == "box":
            test = lambda rect, n=numbers: box_meets(rect, *n)  # noqa: E731
        elif kind == "cylinder":
            test = lambda rect, n=numbers: cylinder_meets(rect, *n)  # noqa: E731
        out.append((name, kind, numbers, test))
    return out


@pytest.fixture(scope="module")
def indexes(footprints, tmp_path_factory):
    """(rows, {variant: index path}) for the real footprints, synthetic rows after them
    and repeats of the real tiles last."""
    folder = tmp_path_factory.mktemp("rtree")
    rows = footprints + synthetic_rows(footprints, folder / "missing") + [footprints[2], footprints[0]]
    index = ogr2ogr_index(folder / "index.gpkg", rows)
    return rows, {
        "R-tree": index,
        "no R-tree": without_rtree(index, folder / "plain.gpkg", keep_registration=False),
        "registered, missing": without_rtree(index, folder / "missing.gpkg", keep_registration=True),
    }


def test_selection_is_the_whole_table_read(tool, footprints, indexes):
    rows, variants = indexes
    selected_somewhere = 0
    for name, kind, numbers, meets in geometry_cases(footprints):
        outcomes = {variant: select(tool, path, kind, *numbers) for variant, path in variants.items()}
        status, tiles, stderr = outcomes["R-tree"]
        for variant, outcome in outcomes.items():
            assert outcome == outcomes["R-tree"], f"{name}: {variant} differs"
        if meets is not None:
            expected = [location for location, rect in rows if meets(rect)]
            assert [location for location, _ in tiles] == expected, name
            if not expected:
                assert (status, stderr.strip()) == (1, "No tiles found intersecting the extraction geometry"), name
        selected_somewhere += len(tiles)
    assert selected_somewhere > 3000


def test_a_quoted_table_and_column_through_ogr2ogr(tool, footprints, tmp_path):
    """ogr2ogr names the R-tree after a table and column holding quotes and spaces."""
    rows = footprints + [footprints[1]]
    source = tmp_path / "tiles.csv"
    with open(source, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["location", "WKT"])
        for location, (x0, y0, x1, y1) in rows:
            writer.writerow([location, f"POLYGON (({x0!r} {y0!r}, {x1!r} {y0!r}, {x1!r} {y1!r}, {x0!r} {y1!r},"
                                       f" {x0!r} {y0!r}))"])
    index = tmp_path / "quoted.gpkg"
    subprocess.run(["ogr2ogr", "-f", "GPKG", "-nln", 'ti"les of "x"', "-lco", 'GEOMETRY_NAME=ge"om col',
                    str(index), str(source), "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO"],
                   check=True, capture_output=True)
    with sqlite3.connect(str(index)) as db:
        assert db.execute("SELECT count(*) FROM sqlite_master WHERE name = ?",
                          ('rtree_ti"les of "x"_ge"om col',)).fetchone() == (1,)
    (x0, y0, x1, y1) = footprints[1][1]
    status, tiles, stderr = select(tool, index, "box", x0 + 1, y0 + 1, x0 + 2, y0 + 2)
    assert status == 0, stderr
    assert [location for location, _ in tiles] == [footprints[1][0], footprints[1][0]]


@pytest.mark.parametrize("geometry", ["cylinder", "box", "frustum"])
def test_extractions_match_with_and_without_the_rtree(tmp_path, footprints, indexes, geometry):
    vantrel = pytest.importorskip("vantrel")
    _, variants = indexes
    laspy = pytest.importorskip("laspy")
    (a0, b0, _, _) = footprints[2][1]
    header = laspy.open(footprints[2][0]).header
    mid_z = float(header.mins[2] + header.maxs[2]) / 2
    make = {
        "cylinder": lambda: vantrel.Cylinder(a0 + 1.5, b0 + 2.5, 0.5),
        "box": lambda: vantrel.BoundingBox(a0 - 1.0, a0 + 1.0, b0 - 1.0, b0 + 1.0),
        "frustum": lambda: vantrel.Frustum(a0, b0, mid_z, 0.0, -60.0, 90.0, 60.0, 0.0, 4.0),
    }[geometry]
    results = {}
    for variant, index in variants.items():
        output = tmp_path / f"{variant.replace(' ', '_').replace(',', '')}.las"
        stats = vantrel.extract(str(index), str(output), make())
        results[variant] = ((stats.tiles_processed, stats.points_read, stats.points_written), output.read_bytes())
    counts, body = results["R-tree"]
    assert counts[2] > 0 and counts[0] > 1
    for variant, result in results.items():
        assert result == results["R-tree"], variant
