"""Attribute filters against numpy on laspy's reading of the same files.

Every filter field, alone and together, over the shared LAS/LAZ files of formats 0-10,
the real lone-star tiles and files of every format whose attributes are scattered on
purpose (classes above 31, every flag, return number 0 and return numbers above the
number of returns, NaN GPS times, scanner channels switching in layered LAZ). Ranges are
bounded by values the file holds, so that both bounds are met exactly. Each case compares
the output's records, byte for byte, with the input's records that numpy keeps.
"""
import math
import pathlib
import pickle
import copy
import subprocess

import pytest

import vantrel
from test_extract_records import index_of, shared_file

np = pytest.importorskip("numpy")
laspy = pytest.importorskip("laspy")

EVERYWHERE = vantrel.BoundingBox(-1e12, 1e12, -1e12, 1e12)
WORDS = {
    "first": lambda r, n: r == 1,
    "last": lambda r, n: (r >= 1) & (r >= n),
    "only": lambda r, n: (r == 1) & (n <= 1),
    "last_of_many": lambda r, n: (r >= 2) & (r >= n),
}

# (file, point format) of the shared data, formats 0-10 (no shared file has 5 or 9;
# the scattered files below cover them).
SHARED = [
    ("laz/point10.las.laz", 0), ("las/epsg_4326.las", 0), ("laz/point-time.las.laz", 1),
    ("las/gps-time-nan.las", 1), ("laz/point-color.las.laz", 2), ("laz/point-color-time.las.laz", 3),
    ("las/simple.las", 3), ("las/simple1_3.las", 4), ("las/test1_4.las", 6),
    ("las/autzen_trim_7.las", 7), ("laz/simple.copc.laz", 7), ("laz/append-bug.laz", 8), ("laz/fullwave.laz", 10),
]


def laspy_read(path):
    """laspy's reading of `path`, the oracle; skips where laspy has no LAZ backend (lazrs
    has no build for every interpreter)."""
    if str(path).lower().endswith(".laz") and not laspy.LazBackend.detect_available():
        pytest.skip("laspy has no LAZ backend for this interpreter")
    return laspy.read(path)


def fields(las):
    """The attributes a filter reads, as numpy arrays, the way each family stores them."""
    pf = las.header.point_format
    extended = pf.id >= 6
    f = {
        "class": np.asarray(las.classification).astype(np.int64),
        "r": np.asarray(las.return_number).astype(np.int64),
        "n": np.asarray(las.number_of_returns).astype(np.int64),
        "intensity": np.asarray(las.intensity).astype(np.int64),
        "user_data": np.asarray(las.user_data).astype(np.int64),
        "point_source": np.asarray(las.point_source_id).astype(np.int64),
        "synthetic": np.asarray(las.synthetic).astype(bool),
        "keypoint": np.asarray(las.key_point).astype(bool),
        "withheld": np.asarray(las.withheld).astype(bool),
    }
    if extended:
        f["overlap"] = np.asarray(las.overlap).astype(bool)
        f["scan"] = np.asarray(las.scan_angle).astype(np.float64) * 0.006
    else:
        f["overlap"] = f["class"] == 12
        f["scan"] = np.asarray(las.scan_angle_rank).astype(np.float64)
    if "gps_time" in pf.dimension_names:
        f["gps"] = np.asarray(las.gps_time).astype(np.float64)
    return f


def present(values, q):
    """A value the file holds, near the q quantile of its sorted distinct values."""
    distinct = np.unique(values[~np.isnan(values)] if values.dtype.kind == "f" else values)
    return distinct[min(len(distinct) - 1, int(q * len(distinct)))].item()


def cases(f):
    """(name, Filter keywords, mask) for every field alone, boundaries, and together."""
    common = int(np.bincount(f["class"]).argmax())
    lo_i, hi_i = present(f["intensity"], 0.25), present(f["intensity"], 0.75)
    lo_s, hi_s = present(f["scan"], 0.3), present(f["scan"], 0.7)
    users = sorted({present(f["user_data"], 0.0), present(f["user_data"], 0.5)})
    sources = [present(f["point_source"], 0.5)]
    out = [
        ("one class", dict(classes=[common]), f["class"] == common),
        ("classes beyond 31", dict(classes=[common, 17, 40, 65, 200]), np.isin(f["class"], [common, 17, 40, 65, 200])),
        ("return numbers 0 and 2", dict(returns=[0, 2]), np.isin(f["r"], [0, 2])),
        ("intensity quartiles", dict(intensity=(lo_i, hi_i)), (f["intensity"] >= lo_i) & (f["intensity"] <= hi_i)),
        ("intensity one value", dict(intensity=(hi_i, hi_i)), f["intensity"] == hi_i),
        ("scan angle", dict(scan_angle=(lo_s, hi_s)), (f["scan"] >= lo_s) & (f["scan"] <= hi_s)),
        ("user data", dict(user_data=users), np.isin(f["user_data"], users)),
        ("point source", dict(point_source_ids=sources), np.isin(f["point_source"], sources)),
        ("drop withheld", dict(drop_withheld=True), ~f["withheld"]),
        ("drop synthetic", dict(drop_synthetic=True), ~f["synthetic"]),
        ("drop keypoint", dict(drop_keypoint=True), ~f["keypoint"]),
        ("drop overlap", dict(drop_overlap=True), ~f["overlap"]),
        ("together", dict(classes=[common, 1, 2], returns="last", intensity=(0, hi_i), drop_withheld=True),
         np.isin(f["class"], [common, 1, 2]) & WORDS["last"](f["r"], f["n"]) & (f["intensity"] <= hi_i)
         & ~f["withheld"]),
    ]
    out += [(f"returns {word}", dict(returns=word), test(f["r"], f["n"])) for word, test in WORDS.items()]
    if "gps" in f and not np.isnan(f["gps"]).all():
        lo_t, hi_t = present(f["gps"], 0.2), present(f["gps"], 0.6)
        gps = f["gps"]
        with np.errstate(invalid="ignore"):
            out += [
                ("gps window", dict(gps_time=(lo_t, hi_t)), (gps >= lo_t) & (gps <= hi_t)),
                ("gps unbounded drops NaN", dict(gps_time=(-math.inf, math.inf)), ~np.isnan(gps)),
                ("gps and flags", dict(gps_time=(lo_t, math.inf), drop_synthetic=True, drop_overlap=True),
                 (gps >= lo_t) & ~f["synthetic"] & ~f["overlap"]),
            ]
    return out


def extract_records(tmp_path, index, geometry, flt, name="out.las"):
    """The records vantrel writes (None when it writes no file) and its statistics."""
    output = tmp_path / name
    if output.exists():
        output.unlink()
    stats = vantrel.extract(index, str(output), geometry, filter=flt)
    if not output.exists():
        return None, stats
    return laspy_read(output).points.array, stats


def check_cases(tmp_path, sources):
    """Runs every case over the tiles `sources` (one index, read in order) and returns
    the cases that disagreed, with what each side kept."""
    inputs = [laspy_read(source) for source in sources]
    records = np.concatenate([las.points.array for las in inputs])
    per_tile = [fields(las) for las in inputs]
    f = {key: np.concatenate([t[key] for t in per_tile]) for key in per_tile[0]}
    index = index_of(tmp_path, *sources)
    wrong = []
    for name, keywords, mask in cases(f):
        got, stats = extract_records(tmp_path, index, EVERYWHERE, vantrel.Filter(**keywords))
        expected = records[mask]
        assert stats.points_read == len(records)
        if (0 if got is None else len(got)) != len(expected) or (got is not None and got.tobytes() != expected.tobytes()):
            wrong.append((name, keywords, 0 if got is None else len(got), len(expected)))
        assert stats.points_written == mask.sum(), name
    return wrong


@pytest.mark.parametrize("relative,point_format", SHARED, ids=[s[0] for s in SHARED])
def test_shared_files_keep_what_numpy_keeps(tmp_path, shared_data, relative, point_format):
    source = shared_file(relative)
    assert laspy.open(source).header.point_format.id == point_format
    assert check_cases(tmp_path, [source]) == []


def test_real_tiles_keep_what_numpy_keeps(tmp_path, shared_data):
    tiles = sorted((shared_data / "tiles" / "lone-star").glob("*.laz"))
    assert len(tiles) == 4
    assert check_cases(tmp_path, tiles) == []


def scattered(source, point_format, seed):
    """`source` converted to `point_format` with every attribute a filter reads scattered:
    classes over the family's whole range, return numbers and counts independent of each
    other (0 and r > n occur), every flag, NaN in 2% of the GPS times, and scanner channels
    switching in runs (so a layered chunk's later layers follow channel contexts)."""
    rng = np.random.default_rng(seed)
    las = laspy.convert(source, point_format_id=point_format)
    count = len(las.points)
    extended = point_format >= 6
    las.classification = rng.integers(0, 256 if extended else 32, count, dtype=np.uint8)
    las.return_number = rng.integers(0, 16 if extended else 8, count, dtype=np.uint8)
    las.number_of_returns = rng.integers(0, 16 if extended else 8, count, dtype=np.uint8)
    for flag in ("synthetic", "key_point", "withheld"):
        setattr(las, flag, rng.random(count) < 0.1)
    intensity = rng.integers(0, 65536, count, dtype=np.uint16)
    intensity[:3] = [0, 65535, 0]
    las.intensity = intensity
    las.user_data = rng.integers(0, 256, count, dtype=np.uint8)
    las.point_source_id = rng.integers(0, 20, count, dtype=np.uint16)
    if extended:
        las.overlap = rng.random(count) < 0.1
        las.scan_angle = rng.integers(-30000, 30001, count, dtype=np.int16)
        las.scanner_channel = np.repeat(rng.integers(0, 4, count // 50 + 1), 50)[:count].astype(np.uint8)
    else:
        las.scan_angle_rank = rng.integers(-90, 91, count, dtype=np.int8)
    if "gps_time" in las.point_format.dimension_names:
        gps = np.asarray(las.gps_time).copy()
        gps[rng.random(count) < 0.02] = np.nan
        las.gps_time = gps
    return las


@pytest.fixture(scope="module")
def scattered_files(tmp_path_factory, shared_data):
    folder = tmp_path_factory.mktemp("scattered")
    source = laspy_read(shared_data / "las" / "autzen_trim_7.las")
    source.points = source.points[:30000]
    files = {}
    for point_format in range(11):
        las = scattered(source, point_format, point_format)
        files[(point_format, "las")] = folder / f"scattered-{point_format}.las"
        las.write(files[(point_format, "las")])
        if point_format in (0, 1, 2, 3, 6, 7, 8) and laspy.LazBackend.detect_available():
            files[(point_format, "laz")] = folder / f"scattered-{point_format}.laz"
            las.write(files[(point_format, "laz")])
    return files


@pytest.mark.parametrize("point_format", range(11))
@pytest.mark.parametrize("kind", ["las", "laz"])
def test_scattered_attributes_keep_what_numpy_keeps(tmp_path, scattered_files, point_format, kind):
    if (point_format, kind) not in scattered_files:
        pytest.skip(f"no {kind} file of format {point_format} (laspy writes no compressed wave packets)")
    assert check_cases(tmp_path, [scattered_files[(point_format, kind)]]) == []


def test_a_filter_with_a_box_keeps_points_passing_both(tmp_path, scattered_files):
    source = scattered_files.get((7, "laz"), scattered_files[(7, "las")])
    las = laspy_read(source)
    x = las.X.astype(np.float64) * las.header.scales[0] + las.header.offsets[0]
    y = las.Y.astype(np.float64) * las.header.scales[1] + las.header.offsets[1]
    mid_x, mid_y = float(np.median(x)), float(np.median(y))
    box = vantrel.BoundingBox(mid_x - 200, mid_x, mid_y - 1e9, mid_y + 1e9)
    f = fields(las)
    mask = (x >= mid_x - 200) & (x <= mid_x) & (f["class"] == 2) & WORDS["first"](f["r"], f["n"])
    got, _ = extract_records(tmp_path, index_of(tmp_path, source), box, vantrel.Filter(classes=[2], returns="first"))
    assert mask.sum() > 0
    assert got.tobytes() == las.points.array[mask].tobytes()


KEEP_ALL = dict(classes=range(256), returns=range(16), intensity=(0, 65535), scan_angle=(-math.inf, math.inf),
                user_data=range(256), point_source_ids=range(65536))


@pytest.mark.parametrize("name", ["shared copc", "shared format 8", "scattered format 7", "real tiles"])
def test_a_filter_keeping_everything_writes_the_same_bytes_as_none(tmp_path, shared_data, scattered_files, name):
    if not laspy.LazBackend.detect_available() and name == "scattered format 7":
        pytest.skip("laspy has no LAZ backend")
    sources = {
        "shared copc": [shared_data / "laz" / "simple.copc.laz"],
        "shared format 8": [shared_data / "laz" / "append-bug.laz"],
        "scattered format 7": [scattered_files.get((7, "laz"))],
        "real tiles": sorted((shared_data / "tiles" / "lone-star").glob("*.laz")),
    }[name]
    index = index_of(tmp_path, *sources)
    plain = tmp_path / "plain.laz"
    filtered = tmp_path / "filtered.laz"
    vantrel.extract(index, str(plain), EVERYWHERE)
    stats = vantrel.extract(index, str(filtered), EVERYWHERE, filter=vantrel.Filter(**KEEP_ALL))
    assert stats.points_written == sum(laspy.open(s).header.point_count for s in sources)
    assert filtered.read_bytes() == plain.read_bytes()


@pytest.mark.parametrize("relative", ["laz/point10.las.laz", "laz/point-color.las.laz"])
def test_gps_time_on_a_format_without_it_fails_and_writes_nothing(tmp_path, shared_data, relative):
    source = shared_file(relative)
    output = tmp_path / "out.las"
    with pytest.raises(ValueError) as raised:
        vantrel.extract(index_of(tmp_path, source), str(output), EVERYWHERE, filter=vantrel.Filter(gps_time=(0, 1)))
    point_format = laspy.open(source).header.point_format.id
    assert str(raised.value) == (f'Extraction failed: Invalid filter: gps_time needs GPS times, which point format '
                                 f'{point_format} of "{source}" does not store')
    assert not output.exists()


# --- the Filter value ------------------------------------------------------------------


def test_filter_normalises_reprs_pickles_and_copies():
    flt = vantrel.Filter(classes=[6, 2, 2], returns="last_of_many", intensity=(0, 100), gps_time=(1.5, 2),
                         scan_angle=(-3, 3.5), user_data=(1,), point_source_ids={7, 3}, drop_withheld=True,
                         drop_overlap=True)
    assert repr(flt) == ("Filter(classes=(2, 6), returns='last_of_many', intensity=(0, 100), gps_time=(1.5, 2.0), "
                         "scan_angle=(-3.0, 3.5), user_data=(1,), point_source_ids=(3, 7), drop_withheld=True, "
                         "drop_overlap=True)")
    assert (flt.classes, flt.returns, flt.point_source_ids, flt.drop_synthetic) == ((2, 6), "last_of_many", (3, 7), False)
    assert repr(vantrel.Filter()) == "Filter()"
    assert vantrel.Filter(returns=[3, 1]).returns == (1, 3)
    assert eval(repr(flt), {"Filter": vantrel.Filter}) == flt
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(flt, protocol)) == flt
    assert copy.copy(flt) == flt and copy.deepcopy(flt) == flt
    assert vantrel.Filter(classes=[2]) != vantrel.Filter(classes=[2], drop_keypoint=True)


@pytest.mark.parametrize("keywords,message", [
    (dict(classes=[]), "classes must not be empty"),
    (dict(classes=[2, 256]), "classes: 256 is out of range 0..255"),
    (dict(classes=[-1]), "classes: -1 is out of range 0..255"),
    (dict(returns="lst"), "returns must be 'first', 'last', 'only', 'last_of_many' or an iterable of return "
                          "numbers, got 'lst'"),
    (dict(returns=[]), "returns must not be empty"),
    (dict(returns=[16]), "returns: 16 is out of range 0..15"),
    (dict(intensity=(10, 5)), "intensity: min 10 is greater than max 5"),
    (dict(intensity=(0, 65536)), "intensity: 65536 is out of range 0..65535"),
    (dict(intensity=(1, 2, 3)), "intensity must be a (min, max) pair, got 3 values"),
    (dict(gps_time=(2.5, 1)), "gps_time: min 2.5 is greater than max 1"),
    (dict(gps_time=(math.nan, 1)), "gps_time: a bound is NaN"),
    (dict(scan_angle=(3, -3)), "scan_angle: min 3 is greater than max -3"),
    (dict(user_data=[256]), "user_data: 256 is out of range 0..255"),
    (dict(point_source_ids=[70000]), "point_source_ids: 70000 is out of range 0..65535"),
    (dict(point_source_ids=[2**70]), "point_source_ids: 9223372036854775807 is out of range 0..65535"),
])
def test_filter_refuses_with_a_value_error_naming_the_field(keywords, message):
    with pytest.raises(ValueError) as raised:
        vantrel.Filter(**keywords)
    assert str(raised.value) == message


@pytest.mark.parametrize("call,message", [
    (lambda: vantrel.Filter([2]), "Filter.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: vantrel.Filter(classes=2), "classes must be an iterable of int, got int"),
    (lambda: vantrel.Filter(classes="2"), "classes must be an iterable of int, got str"),
    (lambda: vantrel.Filter(classes=[2.0]), "classes: expected int, got float"),
    (lambda: vantrel.Filter(intensity=5), "intensity must be a (min, max) pair, got int"),
    (lambda: vantrel.Filter(drop_withheld=1), "argument 'drop_withheld': expected bool, got int"),
    (lambda: vantrel.Filter(flavour=1), "Filter.__new__() got an unexpected keyword argument 'flavour'"),
    (lambda: vantrel.extract("i", "o", EVERYWHERE, False, vantrel.Filter()),
     "extract() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: vantrel.extract("i", "o", EVERYWHERE, filter=[2]), "filter must be a vantrel.Filter or None, got list"),
])
def test_filter_argument_mistakes_are_type_errors(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_numpy_integers_are_accepted(tmp_path):
    flt = vantrel.Filter(classes=np.array([2, 6], dtype=np.uint8), intensity=(np.int64(1), np.uint16(9)))
    assert flt.classes == (2, 6) and flt.intensity == (1, 9)


# --- the command -----------------------------------------------------------------------


def test_the_command_writes_what_the_module_writes(tmp_path, scattered_files):
    source = scattered_files.get((7, "laz"), scattered_files[(7, "las")])
    index = index_of(tmp_path, source)
    by_module = tmp_path / "module.laz"
    by_command = tmp_path / "command.laz"
    flt = vantrel.Filter(classes=range(128), returns="last", intensity=(100, 40000), scan_angle=(-90, 90),
                         user_data=range(0, 200), point_source_ids=range(1, 11), drop_withheld=True, drop_overlap=True,
                         gps_time=(-math.inf, math.inf))
    stats = vantrel.extract(index, str(by_module), EVERYWHERE, filter=flt)
    assert stats.points_written > 0
    done = subprocess.run(["vantrel", "extract", index, str(by_command), "--box", "-1e12", "1e12", "-1e12", "1e12",
                           "--class", ",".join(map(str, range(128))), "--returns", "last", "--intensity", "100", "40000",
                           "--scan-angle", "-90", "90", "--user-data", ",".join(map(str, range(200))),
                           "--point-source", "1,2,3,4,5,6,7,8,9,10", "--drop-withheld", "--drop-overlap",
                           "--gps-time", "-inf", "inf"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"Extracted {stats.points_written} points")
    assert by_command.read_bytes() == by_module.read_bytes()


@pytest.mark.parametrize("options,message", [
    (["--class", "2,300"], "vantrel: classes: 300 is out of range 0..255"),
    (["--class", "x"], 'vantrel: --class: "x" is not an integer'),
    (["--returns", "lst"], "vantrel: --returns must be 'first', 'last', 'only', 'last_of_many' or return numbers, "
                           'got "lst"'),
    (["--intensity", "5", "1"], "vantrel: intensity: min 5 is greater than max 1"),
    (["--gps-time", "0", "1"], 'vantrel: Invalid filter: gps_time needs GPS times, which point format 0 of "{tile}" '
                               "does not store"),
])
def test_the_command_refuses_a_filter_with_one_line(tmp_path, shared_data, options, message):
    tile = shared_file("laz/point10.las.laz")
    done = subprocess.run(["vantrel", "extract", index_of(tmp_path, tile), str(tmp_path / "out.las"),
                           "--box", "-1e12", "1e12", "-1e12", "1e12", *options], capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == message.format(tile=tile) + "\n"
    assert not (tmp_path / "out.las").exists()


@pytest.mark.parametrize("relative", ["laz/simple.copc.laz", "las/autzen_trim_7.las"])
def test_a_polygon_with_a_filter_keeps_points_passing_both(tmp_path, shared_data, relative):
    """The chunks a polygon covers whole skip the polygon's own test, never the filter's."""
    shapely = pytest.importorskip("shapely")
    source = shared_file(relative)
    las = laspy_read(source)
    x = las.X.astype(np.float64) * las.header.scales[0] + las.header.offsets[0]
    y = las.Y.astype(np.float64) * las.header.scales[1] + las.header.offsets[1]
    x0, x1, y0, y1 = x.min() - 1, x.max() + 1, y.min() - 1, y.max() + 1
    w, h = x1 - x0, y1 - y0
    # A wide notch cut from the west side, reaching 80% across.
    ring = [(x0, y0), (x1, y0), (x1, y1), (x0, y1), (x0, y1 - 0.2 * h), (x0 + 0.8 * w, y0 + 0.5 * h), (x0, y0 + 0.2 * h)]
    f = fields(las)
    inside = shapely.intersects_xy(shapely.Polygon(ring), x, y)  # boundary points count as inside
    mask = inside & (f["class"] == 2) & WORDS["last"](f["r"], f["n"])
    got, _ = extract_records(tmp_path, index_of(tmp_path, source), vantrel.Polygon(ring),
                             vantrel.Filter(classes=[2], returns="last"))
    assert mask.sum() > 0 and not inside.all()  # the notch leaves points out
    assert got.tobytes() == las.points.array[mask].tobytes()
