"""extract from Python: argument conversion, geometry recognition, failures with their
nested texts, and whole extractions over a small GeoPackage index and LAS/LAZ tiles
written here (laspy is the independent reader and writer of the tiles)."""

import glob
import os
import pathlib
import platform
import sqlite3
import struct
import sys
from pathlib import Path

import pytest

import vantrel
from vantrel import BoundingBox, Cylinder, Frustum

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import make_tiles  # noqa: E402

ON_PYPY = platform.python_implementation() == "PyPy"
SHARED_TILES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"


# ---------------------------------------------------------------- index writing

def envelope_blob(min_x, min_y, max_x, max_y):
    """A GeoPackage geometry: header with an xy envelope, then a WKB polygon."""
    header = b"GP" + bytes([0, 0b0000_0011]) + struct.pack("<i", 0)
    envelope = struct.pack("<4d", min_x, max_x, min_y, max_y)
    ring = [(min_x, min_y), (max_x, min_y), (max_x, max_y), (min_x, max_y), (min_x, min_y)]
    wkb = struct.pack("<BIII", 1, 3, 1, len(ring)) + b"".join(struct.pack("<2d", *p) for p in ring)
    return header + envelope + wkb


def write_index(path, rows):
    """rows: (location, (min_x, min_y, max_x, max_y)), locations all different. Row order is
    the order tiles are read back. Written by vantrel's own index writer."""
    return str(make_tiles.write_geopackage(path, rows))


def write_raw_index(path, rows, table="tiles"):
    """rows: (location, geometry blob), any bytes: only for deliberately malformed indexes,
    which vantrel's writer never makes."""
    connection = sqlite3.connect(str(path))
    with connection:
        connection.executescript(f"""
            CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT NOT NULL,
                identifier TEXT, description TEXT DEFAULT '', last_change DATETIME,
                min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER);
            CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
                geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL);
            CREATE TABLE "{table}" (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom BLOB, location TEXT);
            INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('{table}', 'features', '{table}');
            INSERT INTO gpkg_geometry_columns VALUES ('{table}', 'geom', 'POLYGON', 0, 0, 0);
        """)
        connection.executemany(f'INSERT INTO "{table}" (location, geom) VALUES (?, ?)', rows)
    connection.close()
    return str(path)


# ---------------------------------------------------------------- no pipeline needed
class PathToBytes:
    """An os.PathLike of bytes: refused, as a bytes path is."""
    def __fspath__(self):
        return b"index.gpkg"



@pytest.mark.parametrize("args,kwargs,name", [
    ((1, "out.las", (0, 1, 0, 1)), {}, "index_path"),          # before the geometry test
    ((b"index.gpkg", "out.las", BoundingBox(0, 1, 0, 1)), {}, "index_path"),
    ((PathToBytes(), "out.las", BoundingBox(0, 1, 0, 1)), {}, "index_path"),
    (("index.gpkg", 2.5, BoundingBox(0, 1, 0, 1)), {}, "output_path"),
    (("index.gpkg", None, BoundingBox(0, 1, 0, 1)), {}, "output_path"),
    (("index.gpkg", "out.las", BoundingBox(0, 1, 0, 1), None), {}, "verbose"),
    (("index.gpkg", "out.las", BoundingBox(0, 1, 0, 1)), {"verbose": 1}, "verbose"),
    (("index.gpkg", "out.las"), {"geometry": (1, 2), "verbose": "yes"}, "verbose"),
    (("index.gpkg", "out.las", BoundingBox(0, 1, 0, 1)), {"progress": 3}, "progress"),
])
def test_conversion_failures_name_the_argument(tmp_path, monkeypatch, args, kwargs, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        vantrel.extract(*args, **kwargs)
    assert str(raised.value).startswith(f"argument '{name}': ")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("value,message", [
    (1, "argument 'index_path': expected str or os.PathLike, got int"),
    (b"index.gpkg", "argument 'index_path': expected str or os.PathLike, got bytes"),
    (PathToBytes(), "argument 'index_path': expected PathToBytes.__fspath__() to return str, got bytes"),
])
def test_a_wrong_path_type_is_named(value, message):
    with pytest.raises(TypeError) as raised:
        vantrel.extract(value, "out.las", BoundingBox(0, 1, 0, 1))
    assert str(raised.value) == message


def test_the_progress_argument_is_keyword_only():
    with pytest.raises(TypeError, match=r"^extract\(\) takes from 3 to 4 positional arguments but 5 were given$"):
        vantrel.extract("index.gpkg", "out.las", BoundingBox(0, 1, 0, 1), False, print)


def test_an_unencodable_path_fails_with_the_encoding_error(tmp_path):
    with pytest.raises(UnicodeEncodeError):
        vantrel.extract(str(tmp_path / "index\udc80.gpkg"), str(tmp_path / "out.las"), BoundingBox(0, 1, 0, 1))


class ClaimsToBeABox:
    """isinstance() believes a __class__ claim; extract must not read this object as a box."""
    __class__ = property(lambda self: BoundingBox)


@pytest.mark.parametrize("geometry", [(0, 10, 0, 10), None, "BoundingBox(0, 1, 0, 1)", BoundingBox, vantrel,
                                      ClaimsToBeABox()])
def test_anything_but_the_three_classes_is_refused_before_any_file_is_touched(tmp_path, geometry):
    index, output = tmp_path / "index.gpkg", tmp_path / "out.las"
    with pytest.raises(ValueError) as raised:
        vantrel.extract(str(index), str(output), geometry)
    assert str(raised.value) == "geometry must be BoundingBox, Cylinder, or Frustum"
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    assert not index.exists() and not output.exists()


# ---------------------------------------------------------------- failures of the extraction

def test_a_too_short_geometry_fails_with_the_nested_text(tmp_path):
    index = write_raw_index(tmp_path / "index.gpkg", [
        ("a.las", envelope_blob(0, 0, 10, 10)),
        ("b.las", b"GP\x00\x03abc"),
    ])
    with pytest.raises(ValueError) as raised:
        vantrel.extract(index, str(tmp_path / "out.las"), BoundingBox(0, 1, 0, 1))
    assert raised.value.args == (
        "Extraction failed: Failed to query tiles: Invalid geometry in tile index: Geometry blob too short",)
    assert raised.value.__cause__ is None and raised.value.__context__ is None


@pytest.mark.parametrize("geometry", [
    BoundingBox(20, 30, 0, 10),
    BoundingBox(10.000001, 30, 0, 10, 0, 1),
    Cylinder(12, 12, 2.8),                     # meets the tile's bounding square, not the tile
    Frustum(50, 50, 0, 0, -10, 90, 10, 0, 1),
])
def test_no_tile_meeting_the_geometry_is_a_failure(tmp_path, geometry):
    index = write_index(tmp_path / "index.gpkg", [("tile.las", (0, 0, 10, 10))])
    output = tmp_path / "out.las"
    with pytest.raises(ValueError) as raised:
        vantrel.extract(index, str(output), geometry)
    assert str(raised.value) == "Extraction failed: No tiles found intersecting the extraction geometry"
    assert not output.exists()


@pytest.mark.parametrize("index_name,content,message", [
    ("missing/index.gpkg", None, "Failed to open GeoPackage: no such file: {path}"),
    ("new.gpkg", None, "Failed to open GeoPackage: no such file: {path}"),
    ("empty.gpkg", "", "Failed to query tiles: no such table: gpkg_contents"),
    ("text.gpkg", "not a database " * 100, "Failed to query tiles: file is not a database"),
])
def test_index_failures_reach_python_with_their_texts(tmp_path, index_name, content, message):
    index = tmp_path / index_name
    if content is not None:
        index.write_text(content)
    with pytest.raises(ValueError) as raised:
        vantrel.extract(str(index), str(tmp_path / "out.las"), Cylinder(0, 0, 1))
    assert str(raised.value) == "Extraction failed: " + message.format(path=index)
    # A mistyped index path is never created, nor its folder.
    assert index.exists() == (content is not None)
    assert sorted(p.name for p in tmp_path.iterdir()) == ([index_name] if content is not None else [])


# ---------------------------------------------------------------- whole extractions

TILE = 100.0


@pytest.fixture
def laspy():
    return pytest.importorskip("laspy")


@pytest.fixture
def np():
    return pytest.importorskip("numpy")


@pytest.fixture
def laz_backend(laspy):
    if not laspy.LazBackend.detect_available():
        pytest.skip("laspy has no LAZ backend in this interpreter")


@pytest.fixture
def grid(tmp_path, laspy, np):
    """Four 100 x 100 LAS tiles of 400 points each, listed in the index out of spatial
    order: (1, 1), (0, 0), (1, 0), (0, 1). Coordinates are multiples of 0.25, exact at
    scale 0.25, so every comparison is decided on the same doubles on both sides."""
    order = [(1, 1), (0, 0), (1, 0), (0, 1)]
    rows, tiles = [], []
    for number, (i, j) in enumerate(order):
        steps = np.arange(20) * 5.0 + 2.5
        xs, ys = np.meshgrid(i * TILE + steps, j * TILE + steps)
        xs, ys = xs.ravel(), ys.ravel()
        zs = (np.arange(xs.size) % 40) * 2.5 - 20.0
        header = laspy.LasHeader(point_format=1, version="1.2")
        header.scales = [0.25, 0.25, 0.25]
        header.offsets = [0.0, 0.0, 0.0]
        las = laspy.LasData(header)
        las.x, las.y, las.z = xs, ys, zs
        las.intensity = np.arange(xs.size, dtype=np.uint16) + 1000 * number
        las.classification = np.full(xs.size, 2 + number, dtype=np.uint8)
        las.gps_time = np.arange(xs.size, dtype=np.float64) * 0.5 + number
        path = tmp_path / f"tile_{i}_{j}.las"
        las.write(str(path))
        rows.append((str(path), (i * TILE, j * TILE, (i + 1) * TILE, (j + 1) * TILE)))
        tiles.append(laspy.read(str(path)))
    index = write_index(tmp_path / "index.gpkg", rows)
    return index, tiles, rows


def kept(tiles, np, inside):
    """The points of `tiles`, in index order then file order, for which inside(x, y, z) holds."""
    parts = []
    for las in tiles:
        x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
        mask = inside(x, y, z)
        parts.append((x[mask], y[mask], z[mask], np.asarray(las.intensity)[mask], np.asarray(las.gps_time)[mask]))
    return [np.concatenate(column) for column in zip(*parts)]


def read_output(laspy, np, path):
    las = laspy.read(str(path))
    return las, [np.asarray(las.x), np.asarray(las.y), np.asarray(las.z), np.asarray(las.intensity),
                 np.asarray(las.gps_time)]


def assert_same_points(np, got, want):
    assert len(got[0]) == len(want[0])
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)


def test_box_extraction_end_to_end(tmp_path, grid, laspy, np):
    index, tiles, _ = grid
    box = BoundingBox(50, 150, 40, 60.5, -10, 5)          # meets (0, 0) and (1, 0) only
    output = tmp_path / "box.las"
    stats = vantrel.extract(index, str(output), box)

    want = kept(tiles, np, lambda x, y, z: (x >= 50) & (x <= 150) & (y >= 40) & (y <= 60.5) & (z >= -10) & (z <= 5))
    assert type(stats) is vantrel.ExtractionStats
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (2, 800, len(want[0]))
    assert 0 < len(want[0]) < 800
    las, got = read_output(laspy, np, output)
    assert_same_points(np, got, want)
    assert las.header.point_format.id == 1
    assert list(las.header.scales) == [0.25, 0.25, 0.25]
    # The tile listed first in the index contributes first.
    assert got[3][0] < 2000 <= got[3][-1]


def test_cylinder_extraction_end_to_end(tmp_path, grid, laspy, np):
    index, tiles, _ = grid
    cylinder = Cylinder.from_diameter(100, 100, 50)       # around the shared corner: all four tiles
    output = tmp_path / "cylinder.las"
    stats = vantrel.extract(index_path=index, output_path=str(output), geometry=cylinder, verbose=False)

    want = kept(tiles, np, lambda x, y, z: 625 >= (x - 100) * (x - 100) + (y - 100) * (y - 100))
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (4, 1600, len(want[0]))
    _, got = read_output(laspy, np, output)
    assert_same_points(np, got, want)


def test_frustum_extraction_keeps_what_contains_accepts(tmp_path, grid, laspy, np):
    index, tiles, _ = grid
    frustum = Frustum(100, 100, 0, 20, -30, 80, 30, 10, 60)   # envelope touches the shared corner
    output = tmp_path / "frustum.las"
    stats = vantrel.extract(index, str(output), frustum)

    contains = np.vectorize(lambda x, y, z: frustum.contains(float(x), float(y), float(z)))
    want = kept(tiles, np, contains)
    assert (stats.tiles_processed, stats.points_read) == (4, 1600)
    assert 0 < stats.points_written == len(want[0])
    _, got = read_output(laspy, np, output)
    assert_same_points(np, got, want)
    assert np.all(got[0] >= 100) and np.all(got[1] >= 100)   # the sector lies north-east of the origin


def test_laz_output_is_chosen_by_the_extension_in_any_case(tmp_path, grid, laspy, np, laz_backend):
    index, tiles, _ = grid
    box = BoundingBox(0, 200, 0, 200)
    plain, compressed = tmp_path / "all.las", tmp_path / "all.LaZ"
    vantrel.extract(index, str(plain), box)
    stats = vantrel.extract(index, str(compressed), box)

    assert stats.points_written == 1600
    point_format_byte = {p: p.read_bytes()[104] for p in (plain, compressed)}
    assert point_format_byte == {plain: 1, compressed: 0x80 | 1}
    _, from_las = read_output(laspy, np, plain)
    _, from_laz = read_output(laspy, np, compressed)
    assert_same_points(np, from_laz, from_las)
    assert compressed.stat().st_size < plain.stat().st_size


def test_statistics_object(tmp_path, grid):
    index, _, _ = grid
    box = BoundingBox(0, 100, 0, 100)
    first = vantrel.extract(index, str(tmp_path / "a.las"), box)
    second = vantrel.extract(index, str(tmp_path / "b.las"), box)     # the geometry object is reusable

    for stats in (first, second):
        assert (stats.tiles_processed, stats.points_read, stats.points_written) == (4, 1600, 400)
        assert all(type(getattr(stats, n)) is int for n in ("tiles_processed", "points_read", "points_written"))
        assert type(stats.elapsed_time) is float and stats.elapsed_time >= 0
        seconds = format(stats.elapsed_time, ".2f")
        assert str(stats) == f"Extracted 400 points from 4 tiles in {seconds} seconds"
        assert repr(stats) == (f"ExtractionStats(tiles_processed=4, points_read=1600, points_written=400, "
                               f"elapsed_time={seconds}s)")
        for name in ("tiles_processed", "points_read", "points_written", "elapsed_time"):
            with pytest.raises(AttributeError):
                setattr(stats, name, 1)
    assert first is not second


def test_keeping_no_point_writes_nothing(tmp_path, grid):
    index, _, _ = grid
    output = tmp_path / "kept.las"
    output.write_bytes(b"left alone")
    stats = vantrel.extract(index, str(output), BoundingBox(0, 100, 0, 100, 1000, 2000))
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (4, 1600, 0)
    assert output.read_bytes() == b"left alone"


def test_unreadable_tiles_are_skipped_and_counted(tmp_path, grid):
    _, _, rows = grid
    missing = [(str(tmp_path / f"gone_{n}.las"), bounds) for n, (_, bounds) in enumerate(rows)]
    output = tmp_path / "out.las"
    stats = vantrel.extract(write_index(tmp_path / "gone.gpkg", missing), str(output), BoundingBox(0, 200, 0, 200))
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (4, 0, 0)
    assert not output.exists()

    # A missing first tile is skipped while reading, but the output header comes from it.
    mixed = [missing[0]] + rows[1:]
    with pytest.raises(ValueError) as raised:
        vantrel.extract(write_index(tmp_path / "mixed.gpkg", mixed), str(output), BoundingBox(0, 200, 0, 200))
    assert str(raised.value).startswith("Extraction failed: LAS/LAZ file error: ")
    assert "No such file or directory" in str(raised.value)


def test_verbose_extraction_prints_nothing(tmp_path, grid, capfd):
    index, _, _ = grid
    stats = vantrel.extract(index, str(tmp_path / "v.las"), Cylinder(50, 50, 10), True)
    assert stats.points_written > 0
    assert capfd.readouterr() == ("", "")


@pytest.mark.skipif(not SHARED_TILES.is_dir(), reason=f"shared tiles not found at {SHARED_TILES}")
def test_real_laz_tiles(tmp_path, laspy, np, laz_backend):
    paths = sorted(glob.glob(str(SHARED_TILES / "*.laz")))
    rows, tiles = [], []
    for path in paths:
        las = laspy.read(path)
        tiles.append(las)
        rows.append((path, (las.header.mins[0], las.header.mins[1], las.header.maxs[0], las.header.maxs[1])))
    index = write_index(tmp_path / "lone-star.gpkg", rows)

    # A cylinder around the point where the tiles meet.
    all_x = np.concatenate([np.asarray(t.x) for t in tiles])
    all_y = np.concatenate([np.asarray(t.y) for t in tiles])
    cx, cy = float(np.median(all_x)), float(np.median(all_y))
    cylinder = Cylinder(cx, cy, 6.0)
    output = tmp_path / "cut.laz"
    stats = vantrel.extract(index, str(output), cylinder)

    def circle_meets(bounds):
        min_x, min_y, max_x, max_y = bounds
        nx, ny = min(max_x, max(min_x, cx)), min(max_y, max(min_y, cy))
        return 36.0 >= (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy)

    selected = [t for t, (_, bounds) in zip(tiles, rows) if circle_meets(bounds)]
    want = kept(selected, np, lambda x, y, z: 36.0 >= (x - cx) * (x - cx) + (y - cy) * (y - cy))
    assert stats.tiles_processed == len(selected)
    assert stats.points_read == sum(len(t.points) for t in selected)
    assert stats.points_written == len(want[0]) > 0
    _, got = read_output(laspy, np, output)
    assert_same_points(np, got, want)


def _listing(folder):
    return sorted(p.name for p in folder.iterdir())


def test_a_failed_extraction_leaves_the_previous_output_intact(tmp_path, grid, laspy, np):
    index, _, rows = grid
    header = laspy.LasHeader(point_format=3, version="1.2")
    header.scales = [0.25, 0.25, 0.25]
    colored = laspy.LasData(header)
    colored.x, colored.y, colored.z = np.array([1.0, 2.0]), np.array([1.0, 2.0]), np.array([0.0, 0.0])
    colored.write(str(tmp_path / "colored.las"))
    other_format = write_index(tmp_path / "formats.gpkg", [rows[0], (str(tmp_path / "colored.las"), rows[1][1])])

    out = tmp_path / "out"
    out.mkdir()
    cases = [
        (other_format, out / "prev.laz", "Output file error: the attributes of the point format"),
        (other_format, out / "prev.las", "Output file error: the attributes of the point format"),
        (index, out / "missing folder" / "prev.laz", "Output file error: No such file or directory"),
    ]
    for case_index, output, message in cases:
        if output.parent.exists():
            output.write_bytes(b"the previous output")
        before = _listing(out)
        with pytest.raises(ValueError) as raised:
            vantrel.extract(case_index, str(output), BoundingBox(0, 200, 0, 200))
        assert str(raised.value).startswith("Extraction failed: " + message)
        if output.parent.exists():
            assert output.read_bytes() == b"the previous output"
        assert _listing(out) == before, "a temporary file was left behind"


def test_a_linked_output_replaces_its_target_and_devices_are_written_in_place(tmp_path, grid):
    index, _, _ = grid
    box = BoundingBox(0, 200, 0, 200)
    direct = tmp_path / "direct.laz"
    stats = vantrel.extract(index, str(direct), box)
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "target.laz"
    target.write_bytes(b"old")
    link = tmp_path / "link.laz"
    link.symlink_to("data/target.laz")
    assert vantrel.extract(index, str(link), box).points_written == stats.points_written
    assert link.is_symlink() and os.readlink(link) == "data/target.laz"
    assert target.read_bytes() == direct.read_bytes()
    assert _listing(tmp_path / "data") == ["target.laz"]
    assert vantrel.extract(index, "/dev/null", box).points_written == stats.points_written


def test_an_output_path_that_names_an_input_is_refused(tmp_path, grid, monkeypatch):
    index, _, rows = grid
    tile = Path(rows[1][0])
    (tmp_path / "sub").mkdir()
    (tmp_path / "tile_link.las").symlink_to(tile)
    os.link(tile, tmp_path / "tile_hard.las")
    inputs = {p: p.read_bytes() for p in [Path(index), *(Path(r[0]) for r in rows)]}
    monkeypatch.chdir(tmp_path)
    spellings = [str(tile), "./" + tile.name, "sub/../" + tile.name, "tile_link.las", "tile_hard.las", str(index)]
    for output in spellings:
        with pytest.raises(ValueError) as raised:
            vantrel.extract(index, output, BoundingBox(0, 200, 0, 200))
        assert str(raised.value) == f'Extraction failed: Output file error: the output path is an input of this extraction: "{output}"'
    assert {p: p.read_bytes() for p in inputs} == inputs
