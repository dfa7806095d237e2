"""What an extraction reports about tiles it could not use or wrote other than they
were: the skipped tiles in the statistics (with the texts of their warnings, through a
pickling round trip), paths given as os.PathLike, and the warnings for points rounded
to the output's coarser scale or taken from another coordinate reference system. The
tiles are tiny LAS files written byte by byte, so these tests run the same on PyPy."""

import copy
import logging
import pickle
import struct
from pathlib import Path

import pytest

import vantrel
from test_extract import write_index

BOX = vantrel.BoundingBox(0, 400, 0, 100)


def geokeys(epsg):
    """A GeoTIFF key directory naming `epsg` as the projected system."""
    return struct.pack("<8H", 1, 1, 0, 1, 3072, 0, 1, epsg)


def write_tile(path, x0, count=10, scale=0.01, epsg=None):
    """A LAS 1.2 file of `count` format 0 points on a line from (x0 + 1, 50, 0), with
    `scale` on every axis and, given `epsg`, a GeoTIFF key directory naming it."""
    points = [(x0 + 1 + i, 50, 0.5) for i in range(count)]
    vlrs = b""
    if epsg is not None:
        data = geokeys(epsg)
        vlrs = struct.pack("<H16sHH32s", 0, b"LASF_Projection", 34735, len(data), b"") + data
    header = bytearray(227)
    header[0:4] = b"LASF"
    header[24:26] = bytes([1, 2])
    struct.pack_into("<HIIBHI", header, 94, 227, 227 + len(vlrs), 1 if vlrs else 0, 0, 20, count)
    struct.pack_into("<I", header, 111, count)
    struct.pack_into("<3d3d", header, 131, scale, scale, scale, 0, 0, 0)
    struct.pack_into("<6d", header, 179, x0 + count, x0 + 1, 50, 50, 0.5, 0.5)
    records = b"".join(struct.pack("<3iHBBbBH", round(x / scale), round(y / scale), round(z / scale), 0, 0b1001, 2,
                                   0, 0, 0) for x, y, z in points)
    path.write_bytes(bytes(header) + vlrs + records)
    return str(path)


def index_of(tmp_path, tiles):
    """An index listing `tiles` in order, each over the whole box."""
    return write_index(tmp_path / "index.gpkg", [(tile, (0, 0, 400, 100)) for tile in tiles])


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING]


def truncated(tmp_path):
    path = Path(write_tile(tmp_path / "truncated.las", 200))
    path.write_bytes(path.read_bytes()[:227 + 20 * 5])  # five of its ten records
    return str(path)


def not_las(tmp_path):
    path = tmp_path / "notes.las"
    path.write_text("not a point cloud\n" * 20)
    return str(path)


@pytest.mark.parametrize("make_bad, opens", [
    (lambda tmp_path: str(tmp_path / "missing.las"), False),
    (truncated, True),
    (not_las, False),
])
def test_skipped_tiles_are_counted_with_their_warnings(tmp_path, caplog, make_bad, opens):
    good = write_tile(tmp_path / "good.las", 0)
    bad = make_bad(tmp_path)
    later = write_tile(tmp_path / "later.las", 100)
    caplog.set_level(logging.WARNING, logger="vantrel")
    stats = vantrel.extract(index_of(tmp_path, [good, bad, later]), str(tmp_path / "out.las"), BOX)

    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (3, 20, 20)
    assert stats.tiles_skipped == 1
    [(location, message)] = stats.skipped
    assert location == bad
    assert warnings_of(caplog) == [message]
    prefix = "Failed to read points from" if opens else "Failed to open"
    assert message.startswith(f'{prefix} "{bad}": LAS/LAZ file error: ')
    # The texts users knew stay as they were.
    assert str(stats).startswith("Extracted 20 points from 3 tiles in ")
    assert repr(stats).startswith("ExtractionStats(tiles_processed=3, points_read=20, points_written=20, ")

    for twin in [pickle.loads(pickle.dumps(stats, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)] + \
            [copy.copy(stats), copy.deepcopy(stats)]:
        assert (twin.tiles_skipped, twin.skipped, twin.tiles_processed) == (1, stats.skipped, 3)
        assert (str(twin), repr(twin)) == (str(stats), repr(stats))


def test_every_tile_skipped_is_seen_in_the_statistics(tmp_path, monkeypatch):
    """Relative locations resolved from another folder: every tile fails to open."""
    tiles = [write_tile(tmp_path / f"t{i}.las", 100 * i) for i in range(3)]
    index = index_of(tmp_path, [Path(t).name for t in tiles])
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    stats = vantrel.extract(index, str(tmp_path / "out.las"), BOX)
    assert (stats.tiles_processed, stats.tiles_skipped, stats.points_written) == (3, 3, 0)
    assert [location for location, _ in stats.skipped] == ["t0.las", "t1.las", "t2.las"]
    assert stats.skipped[0][1] == 'Failed to open "t0.las": LAS/LAZ file error: No such file or directory (os error 2)'
    assert not (tmp_path / "out.las").exists()


def test_statistics_without_skips_have_an_empty_tuple(tmp_path):
    stats = vantrel.extract(index_of(tmp_path, [write_tile(tmp_path / "a.las", 0)]), str(tmp_path / "o.las"), BOX)
    assert stats.tiles_skipped == 0 and stats.skipped == ()


@pytest.mark.parametrize("state, error", [
    ((1, 2, 2, 0.5, [("a", "b")]), "skipped must be a tuple, not list"),
    ((1, 2, 2, 0.5, (("a", 1),)), "skipped must hold (location, message) pairs of str"),
    ((1, 2, 2, 0.5, (("a", "b", "c"),)), "skipped must hold (location, message) pairs of str"),
])
def test_the_reconstructor_checks_the_skipped_tiles(state, error):
    with pytest.raises(TypeError) as raised:
        vantrel._stats_from_state(*state)
    assert str(raised.value) == error


def test_statistics_pickled_before_skips_were_listed_still_load():
    stats = vantrel._stats_from_state(3, 20, 20, 0.5)
    assert (stats.tiles_skipped, stats.skipped, stats.tiles_processed) == (0, (), 3)


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_paths_may_be_path_like(tmp_path):
    index = index_of(tmp_path, [write_tile(tmp_path / "a.las", 0), write_tile(tmp_path / "b.las", 100)])
    as_text = vantrel.extract(index, str(tmp_path / "text.las"), BOX)
    as_path = vantrel.extract(Path(index), tmp_path / "path.las", BOX)
    as_protocol = vantrel.extract(index_path=FsPath(index), output_path=FsPath(str(tmp_path / "fs.las")), geometry=BOX)
    expected = (tmp_path / "text.las").read_bytes()
    assert (tmp_path / "path.las").read_bytes() == expected
    assert (tmp_path / "fs.las").read_bytes() == expected
    assert as_text.points_written == as_path.points_written == as_protocol.points_written == 20


def test_a_missing_index_given_as_a_path_is_not_created(tmp_path):
    index = tmp_path / "typo.gpkg"
    with pytest.raises(ValueError) as raised:
        vantrel.extract(index, tmp_path / "out.las", BOX)
    assert str(raised.value) == f"Extraction failed: Failed to open GeoPackage: no such file: {index}"
    assert list(tmp_path.iterdir()) == []


def test_points_rounded_or_from_another_system_are_warned_of_once_per_tile(tmp_path, caplog):
    first = write_tile(tmp_path / "first.las", 0, epsg=32615)
    finer = write_tile(tmp_path / "finer.las", 100, scale=0.00025, epsg=32615)
    other_system = write_tile(tmp_path / "other.las", 200, epsg=32616)
    outside = write_tile(tmp_path / "outside.las", 300, scale=0.00025, epsg=32616)  # keeps nothing: no warning
    coarser = write_tile(tmp_path / "coarser.las", 150, scale=0.1, epsg=32615)
    undeclared = write_tile(tmp_path / "undeclared.las", 250)
    caplog.set_level(logging.WARNING, logger="vantrel")
    stats = vantrel.extract(index_of(tmp_path, [first, finer, other_system, outside, coarser, undeclared]),
                            str(tmp_path / "out.las"), vantrel.BoundingBox(0, 300, 0, 100))
    assert stats.points_written == 50 and stats.tiles_skipped == 0
    assert warnings_of(caplog) == [
        f'Points of "{finer}" are rounded to the output\'s coarser scale (tile -> output): '
        "x 0.00025 -> 0.01, y 0.00025 -> 0.01, z 0.00025 -> 0.01",
        f'Points of "{other_system}" are in EPSG:32616, the output (the first tile) in EPSG:32615; '
        "they are not transformed",
        f'Points of "{undeclared}" are in no declared system, the output (the first tile) in EPSG:32615; '
        "they are not transformed",
    ]
