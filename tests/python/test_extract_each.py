"""extract_each: many jobs over one index in one pass. Every output must hold the bytes a
separate extract() of its job writes, every result must be what that call returns or
raises (statistics apart from the time, the ValueError with the same text), and a run
whose jobs are wrong as a whole must fail before any tile is read.

The index mixes the four shared lone-star tiles (plain LAZ, format 1), a cloud-optimised
tile made from the first one (format 6, layered), an uncompressed format 0 tile cut
short in its records (a read failure part-way, after earlier chunks kept points) and a
tile that does not exist (an open failure). Building that index needs laspy and lazrs;
the tests over the plain tiles alone need neither, so they run on PyPy too."""
import inspect
import os
import pathlib
import random
import struct

import pytest

import vantrel
from vantrel import BoundingBox, Cylinder, Filter, Frustum, Polygon

from test_extract import write_index

TILES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"
pytestmark = pytest.mark.skipif(not TILES.is_dir(), reason=f"shared tiles not found at {TILES}")

NO_TILES = "Extraction failed: No tiles found intersecting the extraction geometry"


def header_bounds(path):
    with open(path, "rb") as file:
        header = file.read(227)
    max_x, min_x, max_y, min_y = struct.unpack_from("<4d", header, 179)
    return min_x, min_y, max_x, max_y


def with_laspy():
    """laspy, numpy and lazrs, or the test skips."""
    laspy = pytest.importorskip("laspy")
    pytest.importorskip("numpy")
    pytest.importorskip("lazrs")
    return laspy


def write_cut_format0(laspy, source, path, keep_fraction=0.6):
    """`source`'s points as an uncompressed LAS 1.2 format 0 file whose header counts all
    of them while the file holds only the first `keep_fraction` of the records."""
    las = laspy.read(str(source))
    converted = laspy.convert(las, point_format_id=0, file_version="1.2")
    converted.write(str(path))
    data = path.read_bytes()
    offset = struct.unpack_from("<I", data, 96)[0]
    count = len(las.points)
    path.write_bytes(data[:offset + int(count * keep_fraction) * 20])


@pytest.fixture(scope="module")
def plain_index(tmp_path_factory):
    """(index path, rows) over the four lone-star tiles."""
    rows = [(str(p), header_bounds(p)) for p in sorted(TILES.glob("*.laz"))]
    return write_index(tmp_path_factory.mktemp("each-plain") / "index.gpkg", rows), rows


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    """(index path, rows) with rows (location, bounds) in tile-list order."""
    laspy = with_laspy()
    from copc_writer import format6_records, write_copc

    folder = tmp_path_factory.mktemp("each-tiles")
    real = sorted(TILES.glob("*.laz"))
    bounds = {p.name: header_bounds(p) for p in real}
    las = laspy.read(str(real[0]))
    records, scales, offsets = format6_records(las)
    copc = folder / "split-1.copc.laz"
    write_copc(copc, records, 6, scales, offsets, max_node_points=4000, thin_cells=8)
    cut = folder / "split-3-cut.las"
    write_cut_format0(laspy, real[2], cut)
    rows = [
        (str(real[0]), bounds["split-1.laz"]),
        (str(copc), bounds["split-1.laz"]),
        (str(real[1]), bounds["split-2.laz"]),
        (str(cut), bounds["split-3.laz"]),
        (str(real[2]), bounds["split-3.laz"]),
        (str(folder / "missing.laz"), bounds["split-4.laz"]),
        (str(real[3]), bounds["split-4.laz"]),
    ]
    return write_index(folder / "index.gpkg", rows), rows


# Points of the survey: split-1 lies east of x 515393 and south of y 4918365, split-2 west
# of it, split-3 and split-4 north of that line.
CORNER = (515393.0, 4918365.0)
NOTCH = [(515380, 4918350), (515398, 4918350), (515398, 4918372), (515389, 4918372), (515389, 4918360),
         (515380, 4918360)]
NOTCH_HOLE = [(515393.5, 4918355), (515396, 4918355), (515396, 4918366), (515393.5, 4918366)]


def job_table():
    """(name, geometry, filter): every kind, overlapping shapes, no tiles, filters per job,
    LAS and LAZ outputs."""
    x, y = CORNER
    return [
        ("box-all.laz", BoundingBox(515360, 515405, 4918335, 4918385), None),
        ("box-3d.las", BoundingBox(515385, 515398, 4918355, 4918372, 2325, 2330), None),
        ("corner.laz", Cylinder(x, y, 2.5), None),
        ("corner-again.las", Cylinder(x, y, 2.5), None),
        ("corner-first.laz", Cylinder(x, y, 2.5), Filter(returns="first")),
        ("corner-wider.laz", Cylinder(x + 0.5, y, 4), Filter(intensity=(0, 600))),
        ("east.laz", Cylinder(515397, 4918350, 1.5), None),
        ("east-copc-window.las", BoundingBox(515395, 515399, 4918345, 4918349), Filter(returns="last")),
        ("north.laz", Cylinder(515397, 4918372, 1.0), None),
        ("north-time.laz", Cylinder(515397, 4918372, 1.0), Filter(gps_time=(0, 1e12))),
        ("west-time.las", Cylinder(515380, 4918352, 2.0), Filter(gps_time=(0, 1e12))),
        ("north-west.laz", BoundingBox(515380, 515390, 4918368, 4918378), None),
        ("frustum.laz", Frustum(515390, 4918360, 2340, 0, -80, 90, -20, 0.5, 30), None),
        ("notched.laz", Polygon(NOTCH, holes=[NOTCH_HOLE]), None),
        ("notched-z.las", Polygon(NOTCH, holes=[NOTCH_HOLE], min_z=2326, max_z=2332), Filter(returns="only")),
        ("far.laz", Cylinder(0, 0, 1), None),
        ("far-box.las", BoundingBox(0, 1, 0, 1), Filter(classes=[2])),
        ("nothing-kept.laz", BoundingBox(515395, 515396, 4918345, 4918346, 0, 1), None),
    ]


def separate(index_path, output, geometry, filter):
    """What a separate extract() gives: (stats or the error's text, output bytes or None)."""
    try:
        stats = vantrel.extract(index_path, str(output), geometry, filter=filter)
        result = (stats.tiles_processed, stats.points_read, stats.points_written, stats.tiles_skipped,
                  stats.skipped)
    except ValueError as error:
        result = str(error)
    return result, (output.read_bytes() if output.exists() else None)


def together(result, output):
    if isinstance(result, ValueError):
        outcome = str(result)
    else:
        outcome = (result.tiles_processed, result.points_read, result.points_written, result.tiles_skipped,
                   result.skipped)
    return outcome, (output.read_bytes() if output.exists() else None)


def compare_with_separate(index_path, jobs, folder):
    """Runs `jobs` (name, geometry, filter) in one pass into folder/each and one by one into
    folder/one; returns the results of the pass."""
    (folder / "each").mkdir()
    (folder / "one").mkdir()
    results = vantrel.extract_each(index_path, [(folder / "each" / name, geometry, filter)
                                                for name, geometry, filter in jobs])
    assert len(results) == len(jobs)
    for (name, geometry, filter), result in zip(jobs, results):
        expected = separate(index_path, folder / "one" / name, geometry, filter)
        assert together(result, folder / "each" / name) == expected, name
        assert isinstance(result, (vantrel.ExtractionStats, ValueError)), name
    assert sorted(p.name for p in (folder / "each").iterdir()) == sorted(p.name for p in (folder / "one").iterdir())
    return results


def test_every_job_writes_what_a_separate_extraction_writes(index, tmp_path):
    index_path, rows = index
    results = compare_with_separate(index_path, job_table(), tmp_path)
    by_name = {name: result for (name, _, _), result in zip(job_table(), results)}
    # The table reaches what it is meant to: skipped tiles, jobs failing alone, both tile kinds.
    assert str(by_name["far.laz"]) == NO_TILES and type(by_name["far.laz"]) is ValueError
    assert "GPS time" in str(by_name["north-time.laz"]), by_name["north-time.laz"]
    assert by_name["west-time.las"].points_written > 0
    skipped = dict(by_name["box-all.laz"].skipped)
    assert set(skipped) == {rows[3][0], rows[5][0]}
    assert skipped[rows[3][0]].startswith("Failed to read points from")
    assert by_name["box-all.laz"].points_written > 0 and by_name["corner.laz"].points_written > 0
    assert by_name["nothing-kept.laz"].points_written == 0


def test_plain_tiles_alone(plain_index, tmp_path):
    """The table over the lone-star tiles only (no laspy needed to build the index)."""
    results = compare_with_separate(plain_index[0], job_table(), tmp_path)
    assert sum(not isinstance(r, ValueError) and r.points_written > 0 for r in results) >= 12


def test_shuffled_and_repeated_jobs_change_no_output(index, tmp_path):
    index_path, _ = index
    jobs = job_table()
    shuffled = random.Random(7).sample(jobs, len(jobs))
    first = tmp_path / "first"
    first.mkdir()
    vantrel.extract_each(index_path, [(first / n, g, f) for n, g, f in jobs])
    second = tmp_path / "second"
    second.mkdir()
    vantrel.extract_each(index_path, [(second / n, g, f) for n, g, f in shuffled])
    for name, _, _ in jobs:
        a, b = first / name, second / name
        assert a.exists() == b.exists() and (not a.exists() or a.read_bytes() == b.read_bytes()), name


def test_two_thousand_poles(plain_index, tmp_path):
    """2,000 cylinders of 0.3-1 m at real points of the plain tiles, half to LAS; every
    count against numpy on laspy's reading, a sample of the outputs against extract()."""
    laspy = with_laspy()
    import numpy as np

    _, rows = plain_index
    real = sorted(TILES.glob("*.laz"))
    points = [laspy.read(str(p)) for p in real]
    xs = np.concatenate([np.asarray(p.x) for p in points])
    ys = np.concatenate([np.asarray(p.y) for p in points])
    order = np.argsort(xs)
    xs, ys = xs[order], ys[order]
    rng = random.Random(2000)
    picks = [rng.randrange(len(xs)) for _ in range(2000)]
    jobs = [(f"pole-{i:04d}" + (".laz" if i % 2 else ".las"),
             Cylinder(float(xs[p]), float(ys[p]), rng.uniform(0.3, 1.0)), None) for i, p in enumerate(picks)]
    plain = plain_index[0]
    folder = tmp_path / "each"
    folder.mkdir()
    results = vantrel.extract_each(plain, [(folder / n, g) for n, g, _ in jobs])
    for (name, cylinder, _), result in zip(jobs, results):
        lo, hi = np.searchsorted(xs, [cylinder.center_x - cylinder.radius - 1e-6,
                                      cylinder.center_x + cylinder.radius + 1e-6])
        dx = xs[lo:hi] - cylinder.center_x
        dy = ys[lo:hi] - cylinder.center_y
        inside = int(np.count_nonzero(cylinder.radius * cylinder.radius >= dx * dx + dy * dy))
        assert result.points_written == inside > 0, name
        assert laspy.read(str(folder / name)).header.point_count == inside, name
    sample = tmp_path / "sample"
    sample.mkdir()
    for name, geometry, _ in jobs[::40]:
        assert separate(plain, sample / name, geometry, None)[1] == (folder / name).read_bytes(), name


def test_progress_counts_each_tile_once(plain_index, tmp_path):
    index_path, rows = plain_index
    seen = []
    jobs = [(tmp_path / f"{i}.laz", Cylinder(*CORNER, 1.0 + i)) for i in range(5)]
    jobs.append((tmp_path / "far.laz", Cylinder(0, 0, 1)))
    results = vantrel.extract_each(index_path, jobs, progress=lambda p: seen.append(
        (p.tiles_done, p.tiles_selected, p.points_read, p.points_kept)))
    assert str(results[-1]) == NO_TILES
    # Every cylinder meets the four tiles at their common corner: each tile is counted once.
    assert all(r.tiles_processed == len(rows) for r in results[:-1])
    assert seen and seen[-1][0] == seen[-1][1] == len(rows)
    assert seen[-1][2] == results[0].points_read
    assert seen[-1][3] == sum(r.points_written for r in results[:-1])
    for earlier, later in zip(seen, seen[1:]):
        assert earlier[1] == later[1] and all(a <= b for a, b in zip(earlier, later)), seen


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".vantrel-tmp"))


@pytest.mark.parametrize("spelling", ["same", "dot", "parent", "symlink", "hardlink"])
def test_duplicate_outputs_fail_before_reading(plain_index, tmp_path, monkeypatch, spelling):
    index_path, _ = plain_index
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    existing = tmp_path / "a.laz"
    existing.write_bytes(b"an earlier output")
    other = {"same": "a.laz", "dot": "./a.laz", "parent": "sub/../a.laz", "symlink": "link.laz",
             "hardlink": "hard.laz"}[spelling]
    if spelling == "symlink":
        os.symlink(existing, tmp_path / "link.laz")
    if spelling == "hardlink":
        os.link(existing, tmp_path / "hard.laz")
    jobs = [("first.laz", Cylinder(*CORNER, 2)), ("a.laz", Cylinder(*CORNER, 2)), (other, Cylinder(*CORNER, 3))]
    with pytest.raises(ValueError, match=r"^Extraction failed: Output file error: jobs 1 and 2 name the same output"):
        vantrel.extract_each(index_path, jobs)
    assert existing.read_bytes() == b"an earlier output"
    assert not (tmp_path / "first.laz").exists() and leftovers(tmp_path) == []


def test_an_output_that_is_an_input_fails_before_reading(plain_index, tmp_path):
    index_path, rows = plain_index
    for victim in (index_path, rows[0][0]):
        before = pathlib.Path(victim).read_bytes()
        jobs = [(tmp_path / "first.laz", Cylinder(*CORNER, 2)), (victim, Cylinder(0, 0, 1))]
        with pytest.raises(ValueError, match="^Extraction failed: Output file error: the output path is an input"):
            vantrel.extract_each(index_path, jobs)
        assert pathlib.Path(victim).read_bytes() == before
        assert not (tmp_path / "first.laz").exists()


def test_a_missing_index_fails_the_run(tmp_path):
    with pytest.raises(ValueError, match="^Extraction failed: Failed to open GeoPackage: no such file"):
        vantrel.extract_each(tmp_path / "typo.gpkg", [(tmp_path / "a.laz", Cylinder(0, 0, 1))])
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("jobs, error, text", [
    (5, TypeError, "jobs must be an iterable of tuples, got int"),
    ([("a.laz", Cylinder(0, 0, 1)), ["b.laz", Cylinder(0, 0, 1)]], TypeError,
     r"jobs\[1\] must be a tuple \(output, geometry\) or \(output, geometry, filter\), got list"),
    ([("a.laz",)], ValueError, r"jobs\[0\] must be a tuple .* got 1 items"),
    ([("a.laz", Cylinder(0, 0, 1), None, None)], ValueError, r"jobs\[0\] must be a tuple .* got 4 items"),
    ([("a.laz", Cylinder(0, 0, 1)), (3, Cylinder(0, 0, 1))], TypeError,
     r"^jobs\[1\]: argument 'output': expected str or os.PathLike, got int$"),
    ([("a.laz", "POINT (0 0)")], ValueError, r"^jobs\[0\]: geometry must be BoundingBox"),
    ([("a.laz", Cylinder(0, 0, 1), {"classes": [2]})], TypeError,
     r"^jobs\[0\]: filter must be a vantrel.Filter or None, got dict$"),
])
def test_malformed_jobs_raise_at_once_naming_the_job(plain_index, tmp_path, jobs, error, text):
    with pytest.raises(error, match=text):
        vantrel.extract_each(plain_index[0], jobs)


def test_generator_of_jobs_and_path_like_outputs(plain_index, tmp_path):
    results = vantrel.extract_each(plain_index[0], ((tmp_path / f"{i}.las", Cylinder(*CORNER, 1)) for i in range(3)))
    assert [r.points_written for r in results] == [results[0].points_written] * 3
    assert len({(tmp_path / f"{i}.las").read_bytes() for i in range(3)}) == 1
    assert vantrel.extract_each(plain_index[0], []) == []
    assert "extract_each" not in vantrel.__all__
    assert str(inspect.signature(vantrel.extract_each)) == "(index_path, jobs, verbose=False, *, progress=None)"
    with pytest.raises(TypeError, match=r"extract_each\(\) takes from 2 to 3 positional arguments but 4 were given"):
        vantrel.extract_each(plain_index[0], [], False, print)


def test_an_exception_in_progress_leaves_each_output_whole_or_absent(plain_index, tmp_path):
    """Cancelled part-way: outputs of jobs already finished stay (each as extract() writes
    it), the others are never written, and no temporary file is left."""
    index_path, _ = plain_index
    refusal = RuntimeError("stop here")

    def progress(p):
        raise refusal

    jobs = [(f"{i}.laz", BoundingBox(515360, 515405, 4918335 + i, 4918385), None) for i in range(4)]
    (tmp_path / "run").mkdir()
    with pytest.raises(RuntimeError) as raised:
        vantrel.extract_each(index_path, [(tmp_path / "run" / n, g) for n, g, _ in jobs], progress=progress)
    assert raised.value is refusal
    assert leftovers(tmp_path / "run") == []
    (tmp_path / "one").mkdir()
    for name, geometry, _ in jobs:
        written = tmp_path / "run" / name
        if written.exists():
            assert written.read_bytes() == separate(index_path, tmp_path / "one" / name, geometry, None)[1]
