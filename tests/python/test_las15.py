"""LAS 1.5 tiles written by laspy (formats 6-10, LAS and LAZ, with and without extra
bytes, with EVLRs and a WKT): indexed by the vantrel command, extracted whole and by
box, and the outputs read back by laspy. laspy is the independent reader and writer.

The GPS-time bounds follow the published rule: the lowest and highest non-zero time,
both zero when no point has one. laspy's own header update counts zero times too, so the
expected bounds are computed here from the points."""
import logging
import struct
import subprocess

import pytest

import vantrel
from test_extract import write_index
from test_las_write import widened

laspy = pytest.importorskip("laspy")
np = pytest.importorskip("numpy")

if tuple(int(p) for p in laspy.__version__.split(".")[:2]) < (2, 7):
    pytest.skip(f"laspy {laspy.__version__} does not write LAS 1.5 (2.7 does)", allow_module_level=True)

EVERYTHING = vantrel.BoundingBox(-1e12, 1e12, -1e12, 1e12)
WKT = 'PROJCS["Local TM",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],' \
      'PROJECTION["Transverse_Mercator"],UNIT["metre",1],AUTHORITY["EPSG","32615"]]'


def gps_bounds(times):
    """(min, max) of the non-zero times, (0, 0) without any."""
    times = np.asarray(times, dtype=np.float64)
    kept = times[(times != 0) & ~np.isnan(times)]
    return (float(kept.min()), float(kept.max())) if len(kept) else (0.0, 0.0)


def write_las15(path, point_format, *, extra_bytes=False, evlrs=False, time_offset=None, zero_times=0,
                count=2000, seed=3):
    """A laspy-written 1.5 tile of random records on a 0.01 grid, GPS times 1..1000 (the
    first `zero_times` of them zero). With `evlrs`, the WKT is an EVLR beside a large one
    of our own; otherwise it is a VLR. Returns laspy's reading of it."""
    header = laspy.LasHeader(point_format=point_format, version="1.5")
    if extra_bytes:
        header.add_extra_dims([laspy.ExtraBytesParams(name="extra", type="3u1")])
    header.scales = np.array([0.01, 0.01, 0.001])
    header.offsets = np.array([1000.0, -2000.0, 0.0])
    header.global_encoding.wkt = True
    if time_offset is not None:
        header.global_encoding.gps_time_type = laspy.header.GpsTimeType.STANDARD
        header.global_encoding.gps_time_offset = True
        header.gps_time_offset = time_offset
    header.file_source_id = 17
    header.system_identifier = "vantrel 1.5 fixture"
    wkt_record = laspy.vlrs.known.WktCoordinateSystemVlr(WKT)
    if not evlrs:
        header.vlrs.append(wkt_record)

    rng = np.random.default_rng(seed + point_format)
    size = header.point_format.size
    raw = rng.integers(0, 256, size=count * size, dtype=np.uint8).tobytes()
    array = np.frombuffer(raw, dtype=header.point_format.dtype()).copy()
    las = laspy.LasData(header, points=laspy.ScaleAwarePointRecord(array, header.point_format,
                                                                     header.scales, header.offsets))
    las.X = rng.integers(-50_000, 50_000, count)
    las.Y = rng.integers(-50_000, 50_000, count)
    times = rng.uniform(1.0, 1000.0, count)
    times[:zero_times] = 0.0
    las.gps_time = times
    if evlrs:
        las.evlrs = laspy.vlrs.vlrlist.VLRList([
            wkt_record,
            laspy.VLR(user_id="vantrel", record_id=8, description="large", record_data=bytes(range(256)) * 300)])
    las.write(str(path))
    return laspy.read(str(path))


def index_of(cli, folder, index):
    """The vantrel command's index of every tile under `folder`."""
    done = subprocess.run([cli, "index", str(folder), "-o", str(index)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return index


@pytest.fixture(scope="module")
def laz_backend():
    if not laspy.LazBackend.detect_available():
        pytest.skip("laspy has no LAZ backend in this interpreter")


def raw_header(path):
    data = open(path, "rb").read(393)
    return {
        "header_size": struct.unpack_from("<H", data, 94)[0],
        "global_encoding": struct.unpack_from("<H", data, 6)[0],
        "legacy": struct.unpack_from("<6I", data, 107),
        "count": struct.unpack_from("<Q", data, 247)[0],
        "gps": struct.unpack_from("<2d", data, 375),  # max, min
        "time_offset": struct.unpack_from("<H", data, 391)[0],
    }


def visible(records):
    return [(v.user_id, v.record_id, v.description, v.record_data_bytes()) for v in records
            if (v.user_id, v.record_id) != ("laszip encoded", 22204)]


def check_output(out_path, source, kept):
    """The output holds exactly source's records at `kept`, under source's header with
    counts and bounds of those records."""
    out = laspy.read(str(out_path))
    h, src = out.header, source.header
    assert (h.version.major, h.version.minor) == (1, 5)
    assert h.point_format.id == src.point_format.id
    assert list(h.point_format.extra_dimension_names) == list(src.point_format.extra_dimension_names)
    assert out.points.array.tobytes() == source.points.array[kept].tobytes()

    points = source.points[kept]
    assert h.point_count == len(points)
    returns = np.bincount(np.asarray(points.return_number), minlength=16)[1:16]
    assert list(h.number_of_points_by_return) == list(returns)
    assert list(h.scales) == list(src.scales) and list(h.offsets) == list(src.offsets)
    for axis, name in enumerate("xyz"):
        low_high = widened(np.asarray(getattr(points, name)), src.scales[axis], src.offsets[axis])
        assert (h.mins[axis], h.maxs[axis]) == low_high, name
    assert (h.min_gps_time, h.max_gps_time) == gps_bounds(points.gps_time)
    assert h.gps_time_offset == src.gps_time_offset
    assert h.global_encoding.value == src.global_encoding.value
    for field in ("file_source_id", "system_identifier", "generating_software", "creation_date", "uuid"):
        assert getattr(h, field) == getattr(src, field), field
    assert visible(h.vlrs) == visible(src.vlrs)
    assert visible(out.evlrs or []) == visible(source.evlrs or [])

    raw = raw_header(out_path)
    assert raw["header_size"] == 393
    assert raw["legacy"] == (0,) * 6  # legacy counts stay zero in 1.5
    assert raw["count"] == len(points)
    return out


CASES = [
    pytest.param(pf, tile, extra, evlrs, offset, id=f"{pf}-{tile}{'-extra' if extra else ''}"
                 f"{'-evlrs' if evlrs else ''}{f'-offset{offset}' if offset else ''}")
    for pf, tile, extra, evlrs, offset in [
        (6, "las", False, False, None),
        (6, "laz", True, True, 1500),
        (7, "las", True, True, 1250),
        (7, "laz", False, False, None),
        (8, "las", False, True, 1500),
        (8, "laz", True, False, None),
        (9, "las", True, False, 1000),
        (9, "laz", False, True, None),
        (10, "las", False, True, None),
        (10, "laz", True, False, 1750),
    ]
]


@pytest.mark.parametrize("point_format, tile, extra_bytes, evlrs, time_offset", CASES)
@pytest.mark.parametrize("output", ["out.las", "out.laz"])
def test_laspy_1_5_tiles_extract_whole_and_by_box(cli, laz_backend, tmp_path, point_format, tile, extra_bytes, evlrs,
                                                   time_offset, output):
    folder = tmp_path / "tiles"
    folder.mkdir()
    source = write_las15(folder / f"tile.{tile}", point_format, extra_bytes=extra_bytes, evlrs=evlrs,
                         time_offset=time_offset)
    assert source.header.max_gps_time > source.header.min_gps_time > 0
    index = index_of(cli, folder, tmp_path / "index.gpkg")

    whole = tmp_path / f"whole-{output}"
    stats = vantrel.extract(str(index), str(whole), EVERYTHING)
    assert stats.points_written == len(source.points)
    out = check_output(whole, source, np.arange(len(source.points)))
    # Every header field laspy reads agrees with the input's, GPS-time bounds included.
    for field in ("point_count", "min_gps_time", "max_gps_time", "gps_time_offset", "file_source_id",
                  "system_identifier", "generating_software", "creation_date", "uuid"):
        assert getattr(out.header, field) == getattr(source.header, field), field
    assert list(out.header.number_of_points_by_return) == list(source.header.number_of_points_by_return)

    # Box edges halfway between grid values: no point lies on them.
    box = vantrel.BoundingBox(900.005, 1100.005, -2200.005, -1950.005)
    x, y = np.asarray(source.x), np.asarray(source.y)
    inside = np.flatnonzero((x > 900.005) & (x < 1100.005) & (y > -2200.005) & (y < -1950.005))
    assert 0 < len(inside) < len(source.points)
    part = tmp_path / f"box-{output}"
    assert vantrel.extract(str(index), str(part), box).points_written == len(inside)
    check_output(part, source, inside)


def test_zero_gps_times_are_left_out_of_the_bounds(cli, las_dump, tmp_path):
    """laspy counts the zero times in its bounds; the published rule leaves them out.
    The reader gives the stored bounds, the writer those of the points it wrote."""
    folder = tmp_path / "tiles"
    folder.mkdir()
    source = write_las15(folder / "tile.las", 6, zero_times=5, time_offset=1500)
    assert source.header.min_gps_time == 0.0  # laspy's own reading of its rule
    ours, _ = las_dump(folder / "tile.las")
    assert ours["version"] == "1.5" and ours["warnings"] == []
    assert ours["gps_time_bounds"] == [source.header.min_gps_time, source.header.max_gps_time]
    assert (ours["gps_time_type"], ours["gps_time_offset"]) == ("standard", 1500)
    out_path = tmp_path / "out.las"
    vantrel.extract(str(index_of(cli, folder, tmp_path / "index.gpkg")), str(out_path), EVERYTHING)
    out = check_output(out_path, source, np.arange(len(source.points)))
    assert out.header.min_gps_time == gps_bounds(source.gps_time)[0] > 0


@pytest.mark.parametrize("first", ["1.5", "1.4"])
def test_1_4_and_1_5_tiles_in_one_extraction_take_the_first_header(first, tmp_path):
    """Points of both go out under the first tile's header, converted record by record."""
    tiles = {"1.5": tmp_path / "a15.las", "1.4": tmp_path / "b14.las"}
    newer = write_las15(tiles["1.5"], 7, time_offset=1500, count=300, seed=11)
    header = laspy.LasHeader(point_format=7, version="1.4")
    header.scales, header.offsets = newer.header.scales, newer.header.offsets
    older = laspy.LasData(header)
    older.X = np.array([60_000, 60_001, 60_002])
    older.Y = np.array([0, 1, 2])
    older.gps_time = np.array([0.5, 2000.0, 0.0])
    older.return_number = np.array([1, 2, 2])
    older.number_of_returns = np.array([2, 2, 2])
    older.write(str(tiles["1.4"]))
    older = laspy.read(str(tiles["1.4"]))

    order = [first] + [v for v in tiles if v != first]
    rows = []
    for version in order:
        h = laspy.read(str(tiles[version])).header
        rows.append((str(tiles[version]), (h.mins[0], h.mins[1], h.maxs[0], h.maxs[1])))
    index = write_index(tmp_path / "index.gpkg", rows)
    out_path = tmp_path / "out.las"
    vantrel.extract(str(index), str(out_path), EVERYTHING)

    out = laspy.read(str(out_path))
    parts = {"1.5": newer.points.array, "1.4": older.points.array}
    assert out.points.array.tobytes() == b"".join(parts[v].tobytes() for v in order)
    raw = raw_header(out_path)
    times = np.concatenate([parts[v]["gps_time"] for v in order])
    if first == "1.5":
        assert (out.header.version.minor, raw["header_size"]) == (5, 393)
        assert raw["legacy"] == (0,) * 6
        assert (out.header.min_gps_time, out.header.max_gps_time) == gps_bounds(times) == (0.5, 2000.0)
        assert out.header.gps_time_offset == 1500
    else:
        assert (out.header.version.minor, raw["header_size"]) == (4, 375)
        assert raw["legacy"][0] == len(times)  # 1.4 keeps its legacy counts
        assert raw["global_encoding"] & 0x40 == 0


def patched_tile(tmp_path, name, patch):
    path = tmp_path / name
    write_las15(path, 6, count=20, time_offset=1500)
    data = bytearray(path.read_bytes())
    patch(data)
    path.write_bytes(bytes(data))
    return path


REFUSALS = {
    "format 1": (lambda d: d.__setitem__(104, 1), "version 1.5 does not support point format 1"),
    "compressed format 2": (lambda d: d.__setitem__(104, 0x82), "version 1.5 does not support point format 2"),
    "truncated 393-byte header": (lambda d: d.__delitem__(slice(380, None)), "failed to fill whole buffer"),
    "header size of 1.4": (lambda d: struct.pack_into("<H", d, 94, 375),
                           "the header size 375 is smaller than the 393 bytes of version 1.5"),
    "time offset without standard time": (lambda d: struct.pack_into("<H", d, 6, 0x50),
                                          "the GPS time offset flag is set without the standard GPS time flag"),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refused_1_5_tiles_name_the_rule(case, cli, tmp_path, caplog):
    patch, message = REFUSALS[case]
    (tmp_path / "t").mkdir()
    bad = patched_tile(tmp_path / "t", "bad.las", patch)
    done = subprocess.run([cli, "index", str(bad), "-o", str(tmp_path / "index.gpkg")], capture_output=True, text=True)
    assert done.returncode == 1
    assert f"vantrel: skipping {bad}: {message}" in done.stderr.splitlines(), done.stderr

    # An extraction skips the tile with a warning that carries the same text.
    good = tmp_path / "good.las"
    source = write_las15(good, 6, count=50, seed=5)
    rows = [(str(good), (-1e9, -1e9, 1e9, 1e9)), (str(bad), (-1e9, -1e9, 1e9, 1e9))]
    caplog.set_level(logging.WARNING, logger="vantrel")
    out_path = tmp_path / "out.las"
    stats = vantrel.extract(write_index(tmp_path / "both.gpkg", rows), str(out_path), EVERYTHING)
    assert stats.points_written == len(source.points)
    warnings = [r.getMessage() for r in caplog.records if r.name == "vantrel"]
    assert len(warnings) == 1 and str(bad) in warnings[0] and warnings[0].endswith(message), warnings
