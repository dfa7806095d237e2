"""`vantrel extract --shapes`: points as cylinders with --radius, the union of mixed shapes
in one output, and one output per shape with --each, on the real lone-star tiles through
an index whose layer is in UTM zone 15 north (written by ogr2ogr).

Each file --each writes must be byte for byte what a separate `vantrel.extract` of that
shape writes; the union output must hold exactly the points numpy and shapely find inside
any shape, each once.
"""
import glob
import json
import math
import shutil
import subprocess
from pathlib import Path

import pytest

shapely = pytest.importorskip("shapely")
np = pytest.importorskip("numpy")
laspy = pytest.importorskip("laspy")

import vantrel  # noqa: E402

SHARED_TILES = Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"
RADIUS = 1.5
# The four tiles meet at this point.
CX, CY = 515393.0, 4918365.0


def star(cx, cy, points, outer, inner):
    return [(cx + (outer if k % 2 == 0 else inner) * math.cos(math.pi * k / points + 0.2),
             cy + (outer if k % 2 == 0 else inner) * math.sin(math.pi * k / points + 0.2)) for k in range(2 * points)]


# name -> shapely geometry, in the index's CRS. Plot b overlaps plot a and pole-1 lies in
# plot a, so points held twice must be written once; pole-2 sits on the tiles' meeting
# point; far meets no tile.
SHAPES = {
    "plot-a": shapely.Polygon(star(CX - 3, CY + 2, 7, 6.0, 2.5)),
    "plot-b": shapely.Polygon([(CX + 1, CY - 9), (CX + 6, CY - 9), (CX + 6, CY - 1), (CX - 2, CY + 1)],
                              [[(CX + 3, CY - 7), (CX + 5, CY - 7), (CX + 4, CY - 4)]]),
    "pole-1": shapely.Point(CX - 3.25, CY + 2.5),
    "pole-2": shapely.Point(CX, CY),
    "pole-3": shapely.Point(CX - 20.125, CY - 18.5),
    "pair": shapely.MultiPoint([(CX + 5, CY + 10), (CX - 12, CY + 4)]),
    "far": shapely.Polygon([(CX + 1000, CY), (CX + 1010, CY), (CX + 1005, CY + 8)]),
}


def ogr2ogr(*args):
    if shutil.which("ogr2ogr") is None:
        pytest.skip("ogr2ogr (gdal-bin) is not installed")
    done = subprocess.run(["ogr2ogr", *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def feature_collection(rows):
    """rows: (properties, shapely geometry) -> GeoJSON text."""
    return json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": properties, "geometry": shapely.geometry.mapping(geometry)}
        for properties, geometry in rows]})


def utm_layer(folder, name, rows):
    """A GeoPackage layer `shapes` in EPSG:32615 (assigned, coordinates unchanged)."""
    (folder / f"{name}.json").write_text(feature_collection(rows))
    path = folder / f"{name}.gpkg"
    ogr2ogr("-f", "GPKG", "-a_srs", "EPSG:32615", "-nln", "shapes", path, folder / f"{name}.json")
    return path


@pytest.fixture(scope="module")
def survey(tmp_path_factory):
    paths = sorted(glob.glob(str(SHARED_TILES / "*.laz")))
    if not paths or not laspy.LazBackend.detect_available():
        pytest.skip(f"shared tiles not found at {SHARED_TILES} or no LAZ backend")
    folder = tmp_path_factory.mktemp("shapes")
    tiles = [laspy.read(p) for p in paths]
    (folder / "footprints.json").write_text(feature_collection(
        [({"location": p}, shapely.box(*t.header.mins[:2], *t.header.maxs[:2])) for p, t in zip(paths, tiles)]))
    index = folder / "utm.gpkg"
    ogr2ogr("-f", "GPKG", "-a_srs", "EPSG:32615", "-nln", "tiles", index, folder / "footprints.json")
    shapes = utm_layer(folder, "shapes",
                       [({"name": name, "rank": 10 * k}, g) for k, (name, g) in enumerate(SHAPES.items())])
    return {"index": str(index), "tiles": tiles, "shapes": shapes, "folder": folder}


def run(cli, *args, cwd=None):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, cwd=cwd)


def cylinder_mask(x, y, cx, cy, r):
    # The cylinder's own test, in its order: r * r >= dx * dx + dy * dy.
    dx, dy = x - cx, y - cy
    return r * r >= dx * dx + dy * dy


def module_geometry(shape):
    """The module's geometry of one shape; None for a multipoint (no such class)."""
    if shape.geom_type == "Point":
        return vantrel.Cylinder(shape.x, shape.y, RADIUS)
    if shape.geom_type == "MultiPoint":
        return None
    return vantrel.Polygon.from_shape(shape)


def inside_any(tiles, shapes, z_ok=None):
    """The x, y, z of every point inside any of `shapes` (points as cylinders), in tile
    and file order, each once."""
    kept = []
    for las in tiles:
        x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
        mask = np.zeros(len(x), dtype=bool)
        for shape in shapes:
            points = shape.geoms if shape.geom_type == "MultiPoint" else [shape] if shape.geom_type == "Point" else []
            for p in points:
                mask |= cylinder_mask(x, y, p.x, p.y, RADIUS)
            if not points:
                mask |= shapely.covers(shape, shapely.points(x, y))
        kept.append(np.stack([x[mask], y[mask], z[mask]], axis=1))
    return np.concatenate(kept)


def xyz(path):
    las = laspy.read(str(path))
    return np.stack([las.x, las.y, las.z], axis=1)


def test_union_of_polygons_and_points_holds_each_point_once(cli, survey, tmp_path):
    output = tmp_path / "union.las"
    done = run(cli, "extract", survey["index"], output, "--shapes", survey["shapes"], "--radius", RADIUS)
    assert done.returncode == 0, done.stderr
    want = inside_any(survey["tiles"], SHAPES.values())
    # Overlapping shapes hold points twice; each is written once.
    held = sum(len(inside_any(survey["tiles"], [s])) for s in SHAPES.values())
    assert held > len(want) > 10000
    np.testing.assert_array_equal(xyz(output), want)
    assert done.stdout.startswith(f"Extracted {len(want)} points from 4 tiles")

    # A pole inside a plot adds nothing: the file is the plot's own, byte for byte.
    assert SHAPES["plot-a"].contains(SHAPES["pole-1"].buffer(RADIUS + 0.25))
    inner = utm_layer(tmp_path, "inner", [({"name": n}, SHAPES[n]) for n in ("plot-a", "pole-1")])
    output = tmp_path / "inner.laz"
    done = run(cli, "extract", survey["index"], output, "--shapes", inner, "--radius", RADIUS)
    assert done.returncode == 0, done.stderr
    vantrel.extract(survey["index"], str(tmp_path / "plot-a.laz"), vantrel.Polygon.from_shape(SHAPES["plot-a"]))
    assert output.read_bytes() == (tmp_path / "plot-a.laz").read_bytes()

    # Points only: the union of the cylinders; `tiles` lists the tiles they meet.
    poles = [SHAPES[n] for n in ("pole-1", "pole-2", "pole-3", "pair")]
    only_points = utm_layer(tmp_path, "poles", [({"name": f"p{k}"}, g) for k, g in enumerate(poles)])
    output = tmp_path / "poles.laz"
    done = run(cli, "extract", survey["index"], output, "--shapes", only_points, "--radius", RADIUS)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(xyz(output), inside_any(survey["tiles"], poles))
    listed = run(cli, "tiles", survey["index"], "--shapes", only_points, "--radius", RADIUS)
    footprints = [shapely.box(*t.header.mins[:2], *t.header.maxs[:2]) for t in survey["tiles"]]
    circles = shapely.union_all([p.buffer(RADIUS, quad_segs=64) for p in poles])
    assert len(listed.stdout.split()) == sum(shapely.intersects(circles, f) for f in footprints) == 4


def test_each_shape_writes_what_its_own_extraction_writes(cli, survey, tmp_path):
    """{fid} and an attribute name, LAS and LAZ: every file equals vantrel.extract of its
    shape; the shape meeting no tile writes nothing; missing folders are made, and the
    folder of a shape with no file is removed again."""
    names = list(SHAPES)
    for template in ("by-fid/{fid}.laz", "by-name/{name}/{rank}.las"):
        done = run(cli, "extract", survey["index"], "--shapes", survey["shapes"], "--radius", RADIUS,
                   "--each", template, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        assert done.stdout.startswith(f"Wrote {len(SHAPES) - 1} files (")
        assert done.stdout.rstrip().endswith("seconds; 1 shape with no tiles"), done.stdout
        for fid, name in enumerate(names, start=1):
            output = tmp_path / template.format(fid=fid, name=name, rank=10 * (fid - 1))
            if name == "far":
                assert not output.exists()
                # Its own folder (by-name/far) held nothing and is gone again.
                assert output.parent.exists() == (template.startswith("by-fid"))
                continue
            geometry = module_geometry(SHAPES[name])
            if geometry is None:
                np.testing.assert_array_equal(xyz(output), inside_any(survey["tiles"], [SHAPES[name]]))
                continue
            want = tmp_path / f"want-{fid}{output.suffix}"
            vantrel.extract(survey["index"], str(want), geometry)
            assert output.read_bytes() == want.read_bytes(), (template, name)


def test_a_shape_keeping_no_point_is_counted_not_warned_of(cli, survey, tmp_path):
    speck = shapely.Polygon([(CX - 5, CY - 5), (CX - 5 + 1e-3, CY - 5), (CX - 5, CY - 5 + 1e-3)])
    assert len(inside_any(survey["tiles"], [speck])) == 0
    layer = utm_layer(tmp_path, "speck", [({"name": "plot-a"}, SHAPES["plot-a"]), ({"name": "speck"}, speck)])
    done = run(cli, "extract", survey["index"], "--shapes", layer, "--each", "out/{name}/points.las", cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.rstrip().endswith("seconds; 1 shape with no points"), done.stdout
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["plot-a"]


def test_each_reprojects_shapes_from_another_crs(cli, survey, tmp_path):
    """The shapes in longitude and latitude (ogr2ogr -t_srs): each file equals the module's
    extraction of the shape GDAL reprojects back into UTM."""
    lonlat = tmp_path / "lonlat.geojson"
    ogr2ogr("-f", "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17", "-t_srs", "EPSG:4326", lonlat, survey["shapes"])
    back = tmp_path / "back.geojson"
    ogr2ogr("-f", "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17", "-t_srs", "EPSG:32615", back, lonlat)
    done = run(cli, "extract", "--json", survey["index"], "--shapes", lonlat, "--radius", RADIUS,
               "--each", tmp_path / "out" / "{name}.las")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["files_written"] == len(SHAPES) - 1 and report["jobs_without_tiles"] == 1
    jobs = {Path(job["output"]).stem: job for job in report["jobs"]}
    compared = 0
    for feature in json.loads(back.read_text())["features"]:
        name, geometry = feature["properties"]["name"], feature["geometry"]
        job = jobs[name]
        if name == "far":
            assert job["error"] == "No tiles found intersecting the extraction geometry"
            continue
        assert job["error"] is None and job["output_size"] == Path(job["output"]).stat().st_size
        if geometry["type"] == "MultiPoint":
            continue
        module = (vantrel.Cylinder(*geometry["coordinates"][:2], RADIUS) if geometry["type"] == "Point"
                  else vantrel.Polygon.from_geojson(geometry))
        want = tmp_path / f"want-{name}.las"
        stats = vantrel.extract(survey["index"], str(want), module)
        assert Path(job["output"]).read_bytes() == want.read_bytes(), name
        assert (job["points_written"], job["points_read"], job["tiles_processed"]) == (
            stats.points_written, stats.points_read, stats.tiles_processed)
        compared += 1
    assert compared == 5


def test_filters_apply_to_every_shape(cli, survey, tmp_path):
    done = run(cli, "extract", survey["index"], "--shapes", survey["shapes"], "--radius", RADIUS,
               "--each", tmp_path / "{name}.laz", "--intensity", 800, 2000, "--drop-withheld")
    assert done.returncode == 0, done.stderr
    only = vantrel.Filter(intensity=(800, 2000), drop_withheld=True)
    for name in ("plot-a", "plot-b", "pole-2"):
        want = tmp_path / f"want-{name}.laz"
        stats = vantrel.extract(survey["index"], str(want), module_geometry(SHAPES[name]), filter=only)
        assert 0 < stats.points_written
        assert (tmp_path / f"{name}.laz").read_bytes() == want.read_bytes(), name
    intensity = np.asarray(laspy.read(str(tmp_path / "pair.laz")).intensity)
    assert len(intensity) > 0 and ((intensity >= 800) & (intensity <= 2000)).all()


def test_skipped_tiles_are_counted_once_and_strict_stops(cli, survey, tmp_path):
    """A tile listed last that does not exist, under several shapes: counted once in the
    summary; --strict makes it a failure."""
    rows = json.loads((survey["folder"] / "footprints.json").read_text())
    missing = dict(rows["features"][0])
    missing["properties"] = {"location": str(tmp_path / "missing.laz")}
    rows["features"].append(missing)
    (tmp_path / "footprints.json").write_text(json.dumps(rows))
    index = tmp_path / "with-missing.gpkg"
    ogr2ogr("-f", "GPKG", "-a_srs", "EPSG:32615", "-nln", "tiles", index, tmp_path / "footprints.json")
    done = run(cli, "extract", index, "--shapes", survey["shapes"], "--radius", RADIUS, "--each",
               tmp_path / "loose" / "{fid}.las")
    assert done.returncode == 0, done.stderr
    assert done.stdout.rstrip().endswith("; 1 shape with no tiles; 1 tile skipped"), done.stdout
    assert "missing.laz" in done.stderr
    done = run(cli, "extract", "--strict", index, "--shapes", survey["shapes"], "--radius", RADIUS, "--each",
               tmp_path / "strict" / "{fid}.las")
    assert done.returncode == 1 and "a tile was skipped (--strict)" in done.stderr, done.stderr


# (name, properties and geometries of the layer or None for the survey's shapes,
#  arguments after the index, text on stderr)
REFUSED = [
    ("unknown attribute", None, ["--radius", 1, "--each", "o/{nope}.las"],
     'layer "shapes" of "{shapes}" has no attribute "nope" (it has fid, name, rank)'),
    ("a slash in a value", [({"name": "a/b"}, SHAPES["plot-a"])], ["--each", "o/{name}.las"],
     "the value \"a/b\" of name holds a '/'"),
    ("a value making ..", [({"name": ".."}, SHAPES["plot-a"])], ["--each", "o/{name}/x.las"],
     'the values make the path component ".." in "o/../x.las"'),
    ("an empty value", [({"name": ""}, SHAPES["plot-a"])], ["--each", "o/{name}.las"],
     "name is empty, which cannot name a file"),
    ("a null value", [({"name": None}, SHAPES["plot-a"])], ["--each", "o/{name}.las"], "has no value for name"),
    ("two shapes, one file", [({"name": "x"}, SHAPES["plot-a"]), ({"name": "x"}, SHAPES["plot-b"])],
     ["--each", "o/{name}.las"], 'features 1 and 2 of "{shapes}" both name the output "o/x.las"'),
    ("one file spelled two ways", [({"name": "x"}, SHAPES["plot-a"]), ({"name": "x"}, SHAPES["plot-b"])],
     ["--each", "o/./{name}.las"], "features 1 and 2"),
    ("no attribute in the template", None, ["--radius", 1, "--each", "o/all.las"], "names no attribute"),
    ("an unclosed brace", None, ["--radius", 1, "--each", "o/{fid.las"], "a '{' without its '}'"),
    ("a folder template", None, ["--radius", 1, "--each", "o/{fid}/"], "names a folder"),
    ("points without --radius", None, ["--each", "o/{fid}.las"],
     "feature 3: a point becomes a cylinder only with --radius R"),
    ("a radius of zero", None, ["--radius", 0, "--each", "o/{fid}.las"], "--radius must be a positive finite number"),
    ("a line", [({"name": "l"}, shapely.LineString([(CX, CY), (CX + 1, CY)]))], ["--each", "o/{fid}.las"],
     "feature 1: a Line String is neither a polygon nor a point"),
    ("--each and OUTPUT", None, ["o/x.las", "--each", "o/{fid}.las"], "OUTPUT excludes --each"),
    ("neither --each nor OUTPUT", None, [], "give OUTPUT, or --shapes FILE with --each TEMPLATE"),
]


@pytest.mark.parametrize("layer, arguments, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_before_any_tile_is_read(cli, survey, tmp_path, layer, arguments, message):
    shapes = survey["shapes"] if layer is None else utm_layer(tmp_path, "refused", layer)
    done = run(cli, "extract", survey["index"], "--shapes", shapes, *arguments, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and message.replace("{shapes}", str(shapes)) in done.stderr, done.stderr
    assert not (tmp_path / "o").exists()


@pytest.mark.parametrize("arguments, message", [
    (["--box", 0, 1, 0, 1, "--each", "{fid}.las"], "--each requires --shapes"),
    (["out.las", "--box", 0, 1, 0, 1, "--radius", 2], "--radius requires --shapes"),
])
def test_options_that_need_shapes(cli, survey, tmp_path, arguments, message):
    done = run(cli, "extract", survey["index"], *arguments, cwd=tmp_path)
    assert done.returncode == 1 and message in done.stderr, done.stderr
