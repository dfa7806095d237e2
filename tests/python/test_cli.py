"""The installed `vantrel` command: index, extract and tiles, run as users run them.

The index it writes is checked through GDAL (ogrinfo) and through the extraction,
which must give the same bytes as through an index ogr2ogr writes for the same tiles.
"""
import json
import os
import pty
import re
import select
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vantrel

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def gdal():
    if shutil.which("ogrinfo") is None or shutil.which("ogr2ogr") is None:
        pytest.skip("ogrinfo/ogr2ogr (gdal-bin) are not installed")


def run(cli, *args, **kwargs):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, **kwargs)


@pytest.fixture(scope="session")
def laspy():
    return pytest.importorskip("laspy")


@pytest.fixture(scope="session")
def lone_star(shared_data):
    folder = shared_data / "tiles" / "lone-star"
    tiles = sorted(folder.glob("*.laz"))
    if not tiles:
        pytest.skip(f"no tiles in {folder}")
    return folder


def geokeys(epsg):
    """A GeoTIFF key directory naming `epsg` as the projected system."""
    return struct.pack("<8H", 1, 1, 0, 1, 3072, 0, 1, epsg)


def write_small_tile(laspy, path, x0, y0, size=10.0, epsg=None):
    """A LAS tile of a few points whose bounds are exactly [x0, x0+size] x [y0, y0+size]."""
    import numpy as np

    header = laspy.LasHeader(point_format=1, version="1.2")
    header.scales = np.array([0.01, 0.01, 0.01])
    header.offsets = np.array([x0, y0, 0.0])
    if epsg is not None:
        header.vlrs.append(laspy.VLR("LASF_Projection", 34735, "", geokeys(epsg)))
    las = laspy.LasData(header)
    las.x = x0 + np.array([0.0, 1.0, 0.3, 0.5, 0.7, 0.9]) * size
    las.y = y0 + np.array([0.0, 1.0, 0.9, 0.7, 0.5, 0.3]) * size
    las.z = np.arange(6, dtype=float)
    path.parent.mkdir(parents=True, exist_ok=True)
    las.write(str(path))
    return (x0, y0, x0 + size, y0 + size)


@pytest.fixture(scope="module")
def grid_tiles(tmp_path_factory, laspy):
    """400 small tiles in a 20 x 20 grid, spread over nested folders, some named .LAS,
    all declaring EPSG:32615; plus a file the search must ignore."""
    folder = tmp_path_factory.mktemp("grid")
    footprints = {}
    for gx in range(20):
        for gy in range(20):
            name = f"row{gx:02d}/t-{gx:02d}-{gy:02d}." + ("LAS" if (gx + gy) % 5 == 0 else "las")
            path = folder / "tiles" / name
            footprints[str(path)] = write_small_tile(laspy, path, 1000.0 + 10 * gx, 2000.0 + 10 * gy, epsg=32615)
    (folder / "tiles" / "notes.txt").write_text("not a tile")
    return folder / "tiles", footprints


def ogrinfo_summary(index):
    done = subprocess.run(["ogrinfo", "-so", "-al", str(index)], capture_output=True, text=True, check=True)
    return done.stdout


def has_spatial_index(index):
    done = subprocess.run(["ogrinfo", str(index), "-sql", "SELECT HasSpatialIndex('tiles','geom')"],
                          capture_output=True, text=True, check=True)
    match = re.search(r"HasSpatialIndex \(Integer\) = (\d)", done.stdout)
    return match is not None and match.group(1) == "1"


def index_rows(index):
    with sqlite3.connect(index) as db:
        return [row[0] for row in db.execute("SELECT location FROM tiles ORDER BY fid")]


def ogr2ogr_index(path, rows):
    """rows: (location, (min_x, min_y, max_x, max_y)) in row order."""
    features = []
    for location, (x0, y0, x1, y1) in rows:
        ring = [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]
        features.append({"type": "Feature", "properties": {"location": str(location)},
                         "geometry": {"type": "Polygon", "coordinates": [ring]}})
    geojson = path.with_suffix(".geojson")
    geojson.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    subprocess.run(["ogr2ogr", "-f", "GPKG", str(path), str(geojson), "-nln", "tiles"], check=True,
                   capture_output=True)
    return path


def header_footprint(laspy, path):
    h = laspy.open(str(path)).header
    return (float(h.mins[0]), float(h.mins[1]), float(h.maxs[0]), float(h.maxs[1]))


# --- index ----------------------------------------------------------------------------


def test_index_of_the_lone_star_tiles_is_a_geopackage_gdal_reads(cli, gdal, laspy, lone_star, tmp_path):
    index = tmp_path / "lone-star.gpkg"
    done = run(cli, "index", lone_star, "-o", index)
    assert done.returncode == 0, done.stderr
    tiles = sorted(lone_star.glob("*.laz"))
    # Their GeoTIFF keys name EPSG:4326 as the geographic system but the geocentric
    # model: the coordinates are metres, so the layer's CRS is left undefined, and said.
    assert done.stderr == f"vantrel: warning: the layer's CRS is left undefined: {tiles[0]} declares none\n"

    assert index_rows(index) == [str(path) for path in tiles]
    feet = [header_footprint(laspy, path) for path in tiles]
    summary = ogrinfo_summary(index)
    assert "Layer name: tiles" in summary
    assert "Geometry: Polygon" in summary
    assert "Feature Count: 4" in summary
    extent = "Extent: ({:.6f}, {:.6f}) - ({:.6f}, {:.6f})".format(
        min(f[0] for f in feet), min(f[1] for f in feet), max(f[2] for f in feet), max(f[3] for f in feet))
    assert extent in summary
    assert 'ID["EPSG",4326]' not in summary
    assert has_spatial_index(index)
    with sqlite3.connect(index) as db:
        assert db.execute("PRAGMA application_id").fetchone()[0] == 0x47504B47
        assert db.execute("PRAGMA user_version").fetchone()[0] == 10300
        assert {row[0] for row in db.execute("SELECT srs_id FROM gpkg_spatial_ref_sys")} >= {-1, 0, 4326}
        assert db.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone()[0] == 0
        assert db.execute("SELECT extension_name FROM gpkg_extensions WHERE table_name = 'tiles'"
                          " AND column_name = 'geom'").fetchall() == [("gpkg_rtree_index",)]
        assert db.execute("SELECT count(*) FROM rtree_tiles_geom").fetchone()[0] == 4
        blob = db.execute("SELECT geom FROM tiles ORDER BY fid LIMIT 1").fetchone()[0]
    assert blob[:4] == b"GP\x00\x03"
    assert struct.unpack("<i4d", blob[4:40]) == (0, feet[0][0], feet[0][2], feet[0][1], feet[0][3])


def test_extraction_through_the_index_matches_one_through_ogr2ogr(cli, gdal, laspy, lone_star, tmp_path):
    index = tmp_path / "ours.gpkg"
    assert run(cli, "index", lone_star, "-o", index).returncode == 0
    theirs = ogr2ogr_index(tmp_path / "theirs.gpkg",
                           [(loc, header_footprint(laspy, loc)) for loc in index_rows(index)])
    for geometry in (vantrel.BoundingBox(515380.0, 515395.0, 4918345.0, 4918370.0),
                     vantrel.Cylinder(515390.0, 4918360.0, 8.0)):
        ours_out, theirs_out = tmp_path / "ours.laz", tmp_path / "theirs.laz"
        ours_stats = vantrel.extract(str(index), str(ours_out), geometry)
        theirs_stats = vantrel.extract(str(theirs), str(theirs_out), geometry)
        assert ours_stats.points_written == theirs_stats.points_written > 0
        assert ours_out.read_bytes() == theirs_out.read_bytes()


def test_index_of_four_hundred_tiles(cli, gdal, laspy, grid_tiles, tmp_path):
    folder, footprints = grid_tiles
    index = tmp_path / "grid.gpkg"
    done = run(cli, "index", folder, "-o", index)
    assert done.returncode == 0, done.stderr
    rows = index_rows(index)
    # Every .las and .LAS under the nested folders, and nothing else.
    assert sorted(rows) == sorted(footprints)
    summary = ogrinfo_summary(index)
    assert "Feature Count: 400" in summary
    assert "Extent: (1000.000000, 2000.000000) - (1200.000000, 2200.000000)" in summary
    assert 'ID["EPSG",32615]' in summary
    assert has_spatial_index(index)

    theirs = ogr2ogr_index(tmp_path / "theirs.gpkg", [(loc, footprints[loc]) for loc in rows])
    geometry = vantrel.Cylinder(1100.0, 2100.0, 23.0)
    ours_stats = vantrel.extract(str(index), str(tmp_path / "ours.las"), geometry)
    theirs_stats = vantrel.extract(str(theirs), str(tmp_path / "theirs.las"), geometry)
    assert ours_stats.tiles_processed == theirs_stats.tiles_processed > 4
    assert (tmp_path / "ours.las").read_bytes() == (tmp_path / "theirs.las").read_bytes()


def test_tiles_that_disagree_on_the_crs_leave_it_undefined_with_a_warning(cli, gdal, laspy, tmp_path):
    write_small_tile(laspy, tmp_path / "t" / "a.las", 0.0, 0.0, epsg=32615)
    write_small_tile(laspy, tmp_path / "t" / "b.las", 10.0, 0.0, epsg=32616)
    write_small_tile(laspy, tmp_path / "u" / "c.las", 0.0, 10.0)
    for folders, reason in ((["t"], "disagree"), (["t/a.las", "u"], "declares none")):
        index = tmp_path / f"{reason}.gpkg"
        done = run(cli, "index", *[tmp_path / f for f in folders], "-o", index)
        assert done.returncode == 0
        assert len(done.stderr.splitlines()) == 1 and reason in done.stderr and "CRS" in done.stderr
        with sqlite3.connect(index) as db:
            assert db.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone()[0] == 0
        assert "Layer SRS WKT:\nGEOGCRS[\"Undefined geographic SRS\"" in ogrinfo_summary(index)


LOCAL_TM = ('PROJCS["Local TM",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,'
            'AUTHORITY["EPSG","7030"]]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],'
            'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-93],'
            'PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],'
            'UNIT["metre",1]')


def geokey_directory(keys):
    """A GeoTIFF key directory holding each (key, value) in its entry."""
    entries = b"".join(struct.pack("<4H", key, 0, 1, value) for key, value in keys)
    return struct.pack("<4H", 1, 1, 0, len(keys)) + entries


MODEL, GEOGRAPHIC, PROJECTED = 1024, 2048, 3072


# A code is recorded only where the keys say what the coordinates are: a projected
# system, or a geographic one under the geographic model (2); geocentric (3) coordinates
# named EPSG:4326, like the lone-star tiles', are metres, not degrees.
@pytest.mark.parametrize("keys, srs_id", [
    ([(MODEL, 1), (PROJECTED, 32615)], 32615),
    ([(PROJECTED, 32615)], 32615),
    ([(MODEL, 2), (GEOGRAPHIC, 4326)], 4326),
    ([(MODEL, 3), (GEOGRAPHIC, 4326)], 0),
    ([(GEOGRAPHIC, 4326)], 0),
], ids=["projected", "projected_without_model", "geographic", "geocentric", "geographic_without_model"])
def test_geotiff_keys_give_a_crs_only_where_they_describe_it(cli, laspy, tmp_path, keys, srs_id):
    import numpy as np

    header = laspy.LasHeader(point_format=1, version="1.2")
    header.vlrs.append(laspy.VLR("LASF_Projection", 34735, "", geokey_directory(keys)))
    las = laspy.LasData(header)
    las.x, las.y, las.z = np.array([1.0, 2.0]), np.array([1.0, 2.0]), np.array([0.0, 0.0])
    tile = tmp_path / "tile.las"
    las.write(str(tile))
    index = tmp_path / "index.gpkg"
    done = run(cli, "index", tile, "-o", index)
    assert done.returncode == 0, done.stderr
    with sqlite3.connect(index) as db:
        assert db.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone()[0] == srs_id
        assert struct.unpack("<i", db.execute("SELECT geom FROM tiles").fetchone()[0][4:8])[0] == srs_id
    warning = f"vantrel: warning: the layer's CRS is left undefined: {tile} declares none\n"
    assert done.stderr == ("" if srs_id else warning)


def write_wkt_tile(laspy, path, x0, wkt):
    """A LAS 1.4 tile whose CRS is an OGC WKT record."""
    import numpy as np

    header = laspy.LasHeader(point_format=6, version="1.4")
    header.global_encoding.wkt = True
    header.vlrs.append(laspy.VLR("LASF_Projection", 2112, "", wkt.encode() + b"\0"))
    las = laspy.LasData(header)
    las.x = np.array([x0, x0 + 10.0])
    las.y = np.array([0.0, 10.0])
    las.z = np.zeros(2)
    path.parent.mkdir(parents=True, exist_ok=True)
    las.write(str(path))


# A WKT naming its system's EPSG code (its last, outermost authority) gives that code;
# one without (the inner authority is the spheroid's) is kept whole under a custom id.
@pytest.mark.parametrize("wkt, srs_id, shown", [
    (LOCAL_TM + "]", 100000, 'PROJCRS["Local TM"'),
    (LOCAL_TM + ',AUTHORITY["EPSG","32615"]]', 32615, 'ID["EPSG",32615]'),
])
def test_tiles_agreeing_on_a_wkt_give_the_layer_that_crs(cli, gdal, laspy, tmp_path, wkt, srs_id, shown):
    for i in range(2):
        write_wkt_tile(laspy, tmp_path / "t" / f"{i}.las", 10.0 * i, wkt)
    index = tmp_path / "index.gpkg"
    done = run(cli, "index", tmp_path / "t", "-o", index)
    assert done.returncode == 0 and done.stderr == ""
    with sqlite3.connect(index) as db:
        assert db.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone()[0] == srs_id
        assert db.execute("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = ?", (srs_id,)).fetchone()[0] == wkt
    assert shown in ogrinfo_summary(index)


def test_unreadable_tiles_are_reported_and_left_out(cli, laspy, tmp_path):
    write_small_tile(laspy, tmp_path / "t" / "good.las", 0.0, 0.0)
    (tmp_path / "t" / "bad.las").write_bytes(b"LASF" + b"\0" * 50)
    (tmp_path / "t" / "empty.laz").write_bytes(b"")
    index = tmp_path / "index.gpkg"
    done = run(cli, "index", tmp_path / "t", tmp_path / "missing.las", "-o", index)
    assert done.returncode == 1
    lines = [line for line in done.stderr.splitlines() if not line.startswith("vantrel: warning: ")]
    assert len(lines) == 3, done.stderr
    for name in ("bad.las", "empty.laz", "missing.las"):
        assert any(line.startswith("vantrel: skipping ") and name in line for line in lines), done.stderr
    # The reader's own message follows the path.
    assert f"vantrel: skipping {tmp_path / 't' / 'empty.laz'}: failed to fill whole buffer" in lines
    assert index_rows(index) == [str(tmp_path / "t" / "good.las")]


def test_index_reads_the_thread_cap(cli, laspy, tmp_path):
    write_small_tile(laspy, tmp_path / "t" / "good.las", 0.0, 0.0)
    index = tmp_path / "index.gpkg"
    env = dict(os.environ, VANTREL_THREADS="abc")
    done = run(cli, "index", tmp_path / "t", "-o", index, env=env)
    assert done.returncode == 1
    assert done.stderr == ('vantrel: Invalid settings: VANTREL_THREADS must be a positive integer, got "abc"\n')
    assert not index.exists()
    done = run(cli, "index", tmp_path / "t", "-o", index, env=dict(os.environ, VANTREL_THREADS="1"))
    assert done.returncode == 0, done.stderr
    assert index_rows(index) == [str(tmp_path / "t" / "good.las")]


def test_existing_output_append_and_overwrite(cli, gdal, laspy, tmp_path):
    tiles = [write_small_tile(laspy, tmp_path / "t" / f"{i}.las", 10.0 * i, 0.0) for i in range(3)]
    paths = [str(tmp_path / "t" / f"{i}.las") for i in range(3)]
    index = tmp_path / "index.gpkg"
    assert run(cli, "index", paths[0], "-o", index).returncode == 0
    before = index.read_bytes()

    refused = run(cli, "index", paths[1], "-o", index)
    assert refused.returncode == 1
    assert len(refused.stderr.splitlines()) == 1 and "--overwrite" in refused.stderr
    assert index.read_bytes() == before

    # Appending the folder adds the two tiles not listed yet, once, and widens the extent.
    appended = run(cli, "index", tmp_path / "t", "-o", index, "--append")
    assert appended.returncode == 0, appended.stderr
    assert index_rows(index) == paths
    assert "Extent: (0.000000, 0.000000) - (30.000000, 10.000000)" in ogrinfo_summary(index)
    assert has_spatial_index(index)
    with sqlite3.connect(index) as db:
        assert db.execute("SELECT count(*) FROM rtree_tiles_geom").fetchone()[0] == 3
    assert run(cli, "index", tmp_path / "t", "-o", index, "--append").returncode == 0
    assert index_rows(index) == paths
    stats = vantrel.extract(str(index), str(tmp_path / "out.las"), vantrel.BoundingBox(-1.0, 31.0, -1.0, 11.0))
    assert stats.tiles_processed == 3 and stats.points_written == 18

    overwritten = run(cli, "index", paths[2], "-o", index, "--overwrite")
    assert overwritten.returncode == 0
    assert index_rows(index) == [paths[2]]
    assert "Extent: (20.000000, 0.000000) - (30.000000, 10.000000)" in ogrinfo_summary(index)

    # --append adds only to indexes this command wrote.
    foreign = ogr2ogr_index(tmp_path / "foreign.gpkg", [(paths[0], tiles[0])])
    kept = foreign.read_bytes()
    refused = run(cli, "index", paths[1], "-o", foreign, "--append")
    assert refused.returncode == 1 and len(refused.stderr.splitlines()) == 1
    assert foreign.read_bytes() == kept
    both = run(cli, "index", paths[1], "-o", index, "--append", "--overwrite")
    assert both.returncode == 1 and len(both.stderr.splitlines()) == 1


def test_overwrite_replaces_the_file_a_link_names_as_extract_does(cli, laspy, tmp_path):
    tile = tmp_path / "t" / "a.las"
    write_small_tile(laspy, tile, 0.0, 0.0)
    (tmp_path / "elsewhere").mkdir()
    target = tmp_path / "elsewhere" / "target.gpkg"
    target.write_bytes(b"previous")
    target.chmod(0o640)
    link = tmp_path / "link.gpkg"
    link.symlink_to("elsewhere/target.gpkg")
    done = run(cli, "index", tile, "-o", link, "--overwrite")
    assert done.returncode == 0, done.stderr
    assert link.is_symlink() and os.readlink(link) == "elsewhere/target.gpkg"
    assert index_rows(target) == [str(tile)]
    assert target.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in (tmp_path / "elsewhere").iterdir()) == ["target.gpkg"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elsewhere", "link.gpkg", "t"]


# --- extract and tiles -----------------------------------------------------------------

GEOMETRIES = [
    (["--box", 515380, 515395, 4918345, 4918370], vantrel.BoundingBox(515380.0, 515395.0, 4918345.0, 4918370.0)),
    (["--box", 515380, 515395, 4918345, 4918370, 2325, 2330],
     vantrel.BoundingBox(515380.0, 515395.0, 4918345.0, 4918370.0, 2325.0, 2330.0)),
    (["--cylinder", 515390, 4918360, 8], vantrel.Cylinder(515390.0, 4918360.0, 8.0)),
    (["--frustum", 515370, 4918340, 2330, 10, -30, 80, 5, 2, 40],
     vantrel.Frustum(515370.0, 4918340.0, 2330.0, 10.0, -30.0, 80.0, 5.0, 2.0, 40.0)),
]


@pytest.fixture(scope="module")
def lone_star_index(cli, lone_star, tmp_path_factory):
    index = tmp_path_factory.mktemp("cli-index") / "lone-star.gpkg"
    done = subprocess.run([cli, "index", str(lone_star), "-o", str(index)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return index


@pytest.mark.parametrize("options, geometry", GEOMETRIES, ids=["box", "box3d", "cylinder", "frustum"])
def test_extract_writes_what_the_python_call_writes(cli, lone_star_index, tmp_path, options, geometry):
    done = run(cli, "extract", lone_star_index, tmp_path / "cli.laz", *options)
    assert done.returncode == 0, done.stderr
    stats = vantrel.extract(str(lone_star_index), str(tmp_path / "python.laz"), geometry)
    assert (tmp_path / "cli.laz").read_bytes() == (tmp_path / "python.laz").read_bytes()
    # The same text as str(ExtractionStats), but for the time it took.
    without_time = re.sub(r"in \d+\.\d\d seconds", "in T seconds", str(stats))
    assert re.sub(r"in \d+\.\d\d seconds", "in T seconds", done.stdout.strip()) == without_time
    # Piped, nothing is drawn and nothing is logged without -v.
    assert done.stderr == ""

    listed = run(cli, "tiles", lone_star_index, *options)
    assert listed.returncode == 0
    verbose = run(cli, "extract", "-v", lone_star_index, tmp_path / "v.laz", *options)
    processed = re.findall(r'^Processing tile: "(.*)"$', verbose.stderr, re.MULTILINE)
    assert sorted(listed.stdout.splitlines()) == sorted(processed)
    assert len(processed) == stats.tiles_processed


def python_error(factory):
    with pytest.raises(ValueError) as caught:
        factory()
    return str(caught.value)


@pytest.mark.parametrize("command", ["extract", "tiles"])
def test_bad_arguments_give_one_line_and_status_1(cli, lone_star_index, tmp_path, command):
    out = [tmp_path / "out.las"] if command == "extract" else []
    cases = [
        (["--box", 5, 1, 0, 1], python_error(lambda: vantrel.BoundingBox(5.0, 1.0, 0.0, 1.0))),
        (["--box", 0, 1, 0, 1, 5, 2], python_error(lambda: vantrel.BoundingBox(0.0, 1.0, 0.0, 1.0, 5.0, 2.0))),
        (["--cylinder", 0, 0, -1], python_error(lambda: vantrel.Cylinder(0.0, 0.0, -1.0))),
        (["--frustum", 0, 0, 0, 0, 0, 90, 10, -1, 5],
         python_error(lambda: vantrel.Frustum(0.0, 0.0, 0.0, 0.0, 0.0, 90.0, 10.0, -1.0, 5.0))),
        (["--frustum", 0, 0, 0, 0, 0, 90, 10, 5, 1],
         python_error(lambda: vantrel.Frustum(0.0, 0.0, 0.0, 0.0, 0.0, 90.0, 10.0, 5.0, 1.0))),
        (["--box", 0, 1, 0, 1, 2], "--box takes 4 values"),
        (["--box", 0, 1, 0], "--box"),
        (["--box", 0, 1, 0, "x"], "--box"),
        ([], "Exactly 1 option"),
        (["--box", 0, 1, 0, 1, "--cylinder", 0, 0, 1], "Exactly 1 option"),
        (["--box", 0, 1, 0, 1, "--bogus"], "--bogus"),
        # Nothing meets this box: the index reader's own text.
        (["--box", 0, 1, 0, 1], "No tiles found intersecting the extraction geometry"),
    ]
    for options, message in cases:
        done = run(cli, command, lone_star_index, *out, *options)
        assert done.returncode == 1, (options, done.stderr)
        assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith("vantrel: "), (options, done.stderr)
        assert message in done.stderr, (options, done.stderr)
        assert done.stdout == ""
    assert not (tmp_path / "out.las").exists()

    missing = run(cli, command, tmp_path / "missing.gpkg", *out, "--box", 0, 1, 0, 1)
    assert missing.returncode == 1 and len(missing.stderr.splitlines()) == 1
    # A typo in the index path must not leave an empty index behind.
    assert not (tmp_path / "missing.gpkg").exists()


def test_help_and_version(cli):
    version = run(cli, "--version")
    assert version.returncode == 0 and version.stdout.strip() == vantrel.__version__
    top = run(cli, "--help")
    assert top.returncode == 0
    for name in ("index", "extract", "tiles"):
        assert name in top.stdout
    for command, options in (("index", ["-o", "--append", "--overwrite"]),
                             ("extract", ["--box", "--cylinder", "--frustum", "-v"]),
                             ("tiles", ["--box", "--cylinder", "--frustum"])):
        text = run(cli, command, "--help").stdout
        assert text.count("e.g.") >= len(options), text
        for option in options:
            assert option in text


def lone_star_repeated(lone_star, folder, copies):
    """An index listing the four lone-star tiles `copies` times over."""
    sys.path.insert(0, str(REPO / "bench"))
    try:
        from make_tiles import write_geopackage
    finally:
        sys.path.pop(0)
    laspy = pytest.importorskip("laspy")
    tiles = sorted(lone_star.glob("*.laz"))
    # Each copy spelled apart (an index lists a location once).
    rows = [(f"{path.parent}/{'./' * copy}{path.name}", header_footprint(laspy, path))
            for copy in range(copies) for path in tiles]
    return write_geopackage(folder / "long.gpkg", rows)


@pytest.fixture(scope="module")
def long_index(lone_star, tmp_path_factory):
    """128 rows over the four lone-star tiles, each listed 32 times (16.6 M points): an
    extraction long enough to watch."""
    return lone_star_repeated(lone_star, tmp_path_factory.mktemp("long"), 32)


@pytest.fixture(scope="module")
def stop_index(lone_star, tmp_path_factory):
    """512 rows (66 M points): a stop sent once most tiles are done still arrives with
    seconds of work to come, even on an idle machine."""
    return lone_star_repeated(lone_star, tmp_path_factory.mktemp("stop"), 128)


EVERYTHING = ["--box", 515000, 516000, 4918000, 4919000]


# Ctrl-C on either output format, and the other stop signals, each once most tiles (or
# a few) are done, with output chunks in flight.
@pytest.mark.parametrize(("stop", "suffix", "after_tiles"), [
    (signal.SIGINT, ".las", 320),
    (signal.SIGINT, ".laz", 320),
    (signal.SIGTERM, ".laz", 20),
    (signal.SIGHUP, ".laz", 20),
])
def test_a_stop_signal_ends_the_extraction_and_keeps_an_existing_output(cli, stop_index, tmp_path, stop, suffix,
                                                                        after_tiles):
    output = tmp_path / f"out{suffix}"
    output.write_bytes(b"an earlier output")
    process = subprocess.Popen([cli, "extract", "-v", str(stop_index), str(output), *map(str, EVERYTHING)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        done_tiles = 0
        for line in process.stderr:
            done_tiles += line.startswith('Tile "')
            if done_tiles == after_tiles:
                break
        assert process.poll() is None, "the extraction ended before it could be stopped"
        stopped_at = time.monotonic()
        process.send_signal(stop)
        process.wait(timeout=30)
        took = time.monotonic() - stopped_at
        rest = process.stderr.read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 128 + stop
    assert "vantrel: interrupted; no output written" in rest
    assert process.stdout.read() == ""
    assert output.read_bytes() == b"an earlier output"
    assert sorted(p.name for p in tmp_path.iterdir()) == [output.name]
    # The status and the untouched output show that it stopped rather than finished; the
    # bound catches a stop that waits for work in flight to drain, with room for a loaded
    # machine (the test lanes share two cores).
    assert took < 5.0, f"took {took:.2f} s to stop"


def test_a_closed_stderr_does_not_stop_the_extraction(cli, lone_star, tmp_path):
    """`vantrel extract -v ... 2>&1 | head`: the reader goes away after a few lines; the
    extraction is finished and its output written whole, with nothing left beside it."""
    index = repeated_lone_star_index(lone_star, tmp_path, 4)
    expected = run(cli, "extract", index, tmp_path / "expected.laz", *EVERYTHING)
    assert expected.returncode == 0, expected.stderr
    output = tmp_path / "out.laz"
    process = subprocess.Popen([cli, "extract", "-v", str(index), str(output), *map(str, EVERYTHING)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for _ in range(3):
            process.stderr.readline()
        process.stderr.close()
        process.wait(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0
    assert process.stdout.read().decode().startswith("Extracted ")
    assert output.read_bytes() == (tmp_path / "expected.laz").read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["expected.laz", "index.gpkg", "out.laz"]


def repeated_lone_star_index(lone_star, folder, times, missing=None):
    """The four lone-star tiles listed `times` over (footprints read from their headers),
    with a tile that does not exist after the first round when `missing` is given."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    try:
        from test_extract_concurrency import repeated_index
    finally:
        sys.path.pop(0)
    return repeated_index(folder, sorted(lone_star.glob("*.laz")), times, missing)


def test_skipped_tiles_strict_and_json(cli, lone_star, tmp_path):
    missing = str(tmp_path / "missing.laz")
    index = repeated_lone_star_index(lone_star, tmp_path, 1, missing=missing)
    warning = f'vantrel: warning: Failed to open "{missing}": LAS/LAZ file error: No such file or directory (os error 2)'

    plain = run(cli, "extract", index, tmp_path / "plain.laz", *EVERYTHING)
    assert plain.returncode == 0
    assert plain.stderr.splitlines() == [warning]
    assert re.fullmatch(r"Extracted 518862 points from 5 tiles in \d+\.\d\d seconds; 1 tile skipped\n", plain.stdout)

    (tmp_path / "strict.laz").write_bytes(b"an earlier output")
    strict = run(cli, "extract", "--strict", index, tmp_path / "strict.laz", *EVERYTHING)
    assert strict.returncode == 1 and strict.stdout == ""
    assert strict.stderr.splitlines() == [warning, "vantrel: a tile was skipped (--strict); no output written"]
    assert (tmp_path / "strict.laz").read_bytes() == b"an earlier output"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.gpkg", "plain.laz", "strict.laz"]

    output = tmp_path / "out.laz"
    reported = run(cli, "extract", "--json", index, output, *EVERYTHING)
    assert reported.returncode == 0 and reported.stderr.splitlines() == [warning]
    assert len(reported.stdout.splitlines()) == 1
    report = json.loads(reported.stdout)
    stats = vantrel.extract(index, str(tmp_path / "python.laz"), vantrel.BoundingBox(*EVERYTHING[1:]))
    assert set(report) == {"points_read", "points_written", "elapsed_time", "tiles_processed", "tiles_selected",
                           "tiles_skipped", "skipped", "output", "output_size"}
    assert {key: report[key] for key in ("points_read", "points_written", "tiles_processed", "tiles_skipped")} == \
        {"points_read": stats.points_read, "points_written": stats.points_written,
         "tiles_processed": stats.tiles_processed, "tiles_skipped": stats.tiles_skipped}
    assert report["tiles_selected"] == 5
    assert [(s["location"], s["message"]) for s in report["skipped"]] == list(stats.skipped)
    assert report["output"] == str(output) and report["output_size"] == output.stat().st_size
    assert isinstance(report["elapsed_time"], float) and report["elapsed_time"] > 0

    nothing = json.loads(run(cli, "extract", "--json", index, tmp_path / "none.laz", "--box", 0, 1, 0, 1).stdout or
                         "null")
    assert nothing is None  # no tile selected: a failure, not a report


def test_rounded_points_are_warned_of(cli, tmp_path):
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    try:
        from test_extract import write_index
        from test_extract_skipped import write_tile
    finally:
        sys.path.pop(0)
    first = write_tile(tmp_path / "first.las", 0)
    finer = write_tile(tmp_path / "finer.las", 100, scale=0.00025)
    index = write_index(tmp_path / "index.gpkg", [(t, (0, 0, 200, 100)) for t in (first, finer)])
    done = run(cli, "extract", index, tmp_path / "out.las", "--box", 0, 200, 0, 100)
    assert done.returncode == 0
    assert done.stderr.splitlines() == [
        f'vantrel: warning: Points of "{finer}" are rounded to the output\'s coarser scale (tile -> output): '
        "x 0.00025 -> 0.01, y 0.00025 -> 0.01, z 0.00025 -> 0.01"]


def read_all(fd):
    data = b""
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 30)
            if not ready:
                break
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other side closed
            break
        if not chunk:
            break
        data += chunk
    return data


def test_progress_bar_on_a_terminal_only(cli, long_index, tmp_path):
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen([cli, "extract", str(long_index), str(tmp_path / "a.las"), *map(str, EVERYTHING)],
                                   stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        terminal = None
        drawn = read_all(controller)
        stdout = process.communicate(timeout=120)[0].decode()
    finally:
        if terminal is not None:
            os.close(terminal)
        os.close(controller)
    assert process.returncode == 0
    assert stdout.startswith("Extracted ")
    assert b"/128 tiles" in drawn and b"points/s" in drawn and b"left" in drawn
    assert b"128/128 tiles" in drawn
    # The bar is cleared at the end: the last thing written erases the line.
    assert drawn.endswith(b"\r\x1b[K")

    piped = run(cli, "extract", long_index, tmp_path / "b.las", *EVERYTHING)
    assert piped.returncode == 0 and piped.stderr == ""


# --- types -----------------------------------------------------------------------------


@pytest.mark.slow
def test_type_checkers_find_the_installed_stubs(tmp_path):
    """Builds the wheel, installs it in a fresh virtual environment and runs mypy there:
    a wrong argument type is flagged, and the module is found at all."""
    pytest.importorskip("mypy")
    wheels = tmp_path / "wheels"
    # Two compile jobs at most (the machine is shared), fewer when the caller says so.
    env = dict(os.environ, CCACHE_BASEDIR=str(REPO.parent), CCACHE_NOHASHDIR="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    launcher = ["--config-settings", "cmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache",
                "--config-settings", "cmake.define.CMAKE_C_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
                    "-w", str(wheels), "--config-settings", f"build-dir={REPO / 'build' / 'wheel'}", *launcher, str(REPO)],
                   check=True, capture_output=True, env=env)
    # A bare environment, filled by this interpreter's pip: seeding pip into the venv
    # would cost more than the rest of the test.
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True, capture_output=True)
    python = venv / "bin" / "python"
    subprocess.run([sys.executable, "-m", "pip", "--python", str(python), "install", "-q", "--no-index", "--no-deps",
                    "--disable-pip-version-check", *map(str, wheels.glob("vantrel-*.whl"))],
                   check=True, capture_output=True)
    assert (venv / "bin" / "vantrel").is_file()

    good = tmp_path / "good.py"
    good.write_text(
        "import vantrel\n"
        "box = vantrel.BoundingBox(0.0, 1.0, 0.0, 1.0)\n"
        "stats: vantrel.ExtractionStats = vantrel.extract('i.gpkg', 'o.las', box)\n"
        "count: int = stats.points_written\n"
        "def show(progress: vantrel.ExtractionProgress) -> None:\n"
        "    print(progress.tiles_done, progress.tiles_selected, progress.points_read, progress.points_kept)\n"
        "import pathlib\n"
        "again = vantrel.extract(pathlib.Path('i.gpkg'), pathlib.Path('o.las'), box, progress=show)\n"
        "skipped: tuple[tuple[str, str], ...] = again.skipped\n"
        "skips: int = again.tiles_skipped\n"
        "ground = vantrel.Filter(classes=[2], returns='last', gps_time=(1.0, 2.0))\n"
        "vantrel.extract('i.gpkg', 'o.las', box, filter=ground)\n")
    bad = tmp_path / "bad.py"
    bad.write_text("import vantrel\nvantrel.Cylinder('0', 0.0, 1.0)\n"
                   "vantrel.extract('i.gpkg', 'o.las', vantrel.Cylinder(0.0, 0.0, 1.0), False, print)\n")

    # Both runs share a cache in tmp_path (the working folder), so the second one does
    # not analyse the standard library's stubs again.
    def mypy(script):
        return subprocess.run([sys.executable, "-m", "mypy", "--python-executable", str(python),
                               str(script)], capture_output=True, text=True, cwd=tmp_path)

    checked = mypy(good)
    assert checked.returncode == 0, checked.stdout
    flagged = mypy(bad)
    assert flagged.returncode == 1
    assert 'Argument 1 to "Cylinder" has incompatible type "str"; expected "float"' in flagged.stdout
    assert 'Too many positional arguments for "extract"' in flagged.stdout
    assert "import-not-found" not in flagged.stdout and "import-untyped" not in flagged.stdout
