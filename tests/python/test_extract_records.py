"""What an extraction carries from the tiles' VLRs and EVLRs into its output: no COPC
index records, no LASzip VLR in LAS output, and every other record in order with its
stored header bytes. The records are read from the raw bytes here; laspy is the
independent reader of the points."""

import pathlib
import struct

import pytest

import vantrel
from test_extract import write_index

SHARED = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data"
EVERYTHING = vantrel.BoundingBox(-1e12, 1e12, -1e12, 1e12)


def shared_file(relative):
    path = SHARED / relative
    if not path.is_file():
        pytest.skip(f"shared data file {path} is absent")
    return path


def vlr_headers(path):
    """The VLRs and EVLRs of a LAS/LAZ file as (user ID, record ID, fixed header bytes);
    user IDs are cut at their first NUL."""
    data = pathlib.Path(path).read_bytes()
    header_size, _, count = struct.unpack_from("<HII", data, 94)
    records, at = [], header_size
    for _ in range(count):
        fixed = data[at:at + 54]
        records.append((fixed[2:18].split(b"\0")[0], struct.unpack_from("<H", fixed, 18)[0], fixed))
        at += 54 + struct.unpack_from("<H", fixed, 20)[0]
    evlrs = []
    if data[25] >= 4:
        at, count = struct.unpack_from("<QI", data, 235)
        for _ in range(count):
            fixed = data[at:at + 60]
            evlrs.append((fixed[2:18].split(b"\0")[0], struct.unpack_from("<H", fixed, 18)[0], fixed))
            at += 60 + struct.unpack_from("<Q", fixed, 20)[0]
    return records, evlrs


def index_of(tmp_path, *tiles):
    """An index listing each tile with its header's xy bounds as footprint."""
    rows = []
    for tile in tiles:
        max_x, min_x, max_y, min_y = struct.unpack_from("<4d", pathlib.Path(tile).read_bytes(), 179)
        rows.append((str(tile), (min_x, min_y, max_x, max_y)))
    return write_index(tmp_path / "index.gpkg", rows)


def is_laszip(record):
    return record[:2] == (b"laszip encoded", 22204)


@pytest.fixture
def laspy():
    return pytest.importorskip("laspy")


@pytest.fixture
def laz_backend(laspy):
    if not laspy.LazBackend.detect_available():
        pytest.skip("laspy has no LAZ backend in this interpreter")


def xyz(np, las):
    return np.stack([np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)], axis=1)


@pytest.mark.parametrize("name", ["cut.las", "cut.laz"])
def test_a_copc_tile_gives_a_plain_output_without_its_copc_records(tmp_path, laspy, laz_backend, name):
    np = pytest.importorskip("numpy")
    tile = shared_file("laz/simple.copc.laz")
    output = tmp_path / name
    stats = vantrel.extract(index_of(tmp_path, tile), str(output), EVERYTHING)

    tile_vlrs, tile_evlrs = vlr_headers(tile)
    assert {r[0] for r in tile_vlrs + tile_evlrs} >= {b"copc"}   # the tile is what the test is about
    vlrs, evlrs = vlr_headers(output)
    assert all(r[0] != b"copc" for r in vlrs + evlrs)
    kept = [r for r in tile_vlrs if r[0] != b"copc" and not is_laszip(r)]
    assert [r for r in vlrs if not is_laszip(r)] == kept
    assert [is_laszip(r) for r in vlrs] == [False] * len(kept) + ([True] if name.endswith(".laz") else [])
    assert evlrs == [r for r in tile_evlrs if r[0] != b"copc"]

    source, got = laspy.read(str(tile)), laspy.read(str(output))
    assert stats.points_written == len(got.points) == len(source.points) > 0
    np.testing.assert_array_equal(xyz(np, got), xyz(np, source))
    # Refused by the COPC reader exactly as a plain LAZ file is (a copied index made it
    # open the output and find 0 points).
    for plain in (shared_file("laz/simple.laz"), output):
        with pytest.raises(laspy.errors.LaspyException, match="does not have a COPC VLR"):
            laspy.CopcReader.open(str(plain))


def test_laz_tiles_give_las_output_without_a_laszip_vlr(tmp_path, laspy, laz_backend):
    np = pytest.importorskip("numpy")
    tile = shared_file("laz/simple.laz")
    source = laspy.read(str(tile))
    middle_x = float(np.median(np.asarray(source.x)))
    box = vantrel.BoundingBox(-1e12, middle_x, -1e12, 1e12)
    output = tmp_path / "cut.las"
    stats = vantrel.extract(index_of(tmp_path, tile), str(output), box)

    assert any(is_laszip(r) for r in vlr_headers(tile)[0])
    vlrs, _ = vlr_headers(output)
    assert not any(r[0] == b"laszip encoded" or r[1] == 22204 for r in vlrs)
    assert output.read_bytes()[104] & 0x80 == 0
    got = laspy.read(str(output))
    inside = np.asarray(source.x) <= middle_x
    assert stats.points_written == len(got.points) == int(inside.sum()) > 0
    np.testing.assert_array_equal(xyz(np, got), xyz(np, source)[inside])
    np.testing.assert_array_equal(np.asarray(got.intensity), np.asarray(source.intensity)[inside])
    np.testing.assert_array_equal(np.asarray(got.gps_time), np.asarray(source.gps_time)[inside])


@pytest.mark.parametrize("name", ["all.las", "all.laz"])
def test_vlr_header_bytes_are_copied_as_stored(tmp_path, name):
    """The tile's user IDs and descriptions hold bytes after their NUL (and bytes that are
    not UTF-8); the output's 54-byte VLR headers are the tile's, byte for byte."""
    tile = shared_file("las/simple1_3.las")
    output = tmp_path / name
    stats = vantrel.extract(index_of(tmp_path, tile), str(output), EVERYTHING)

    assert stats.points_written > 0
    tile_vlrs, _ = vlr_headers(tile)
    assert any(r[2][2:18].rstrip(b"\0") != r[0] for r in tile_vlrs)   # bytes after a NUL
    vlrs, _ = vlr_headers(output)
    assert [r[2] for r in vlrs if not is_laszip(r)] == [r[2] for r in tile_vlrs]
    assert [is_laszip(r) for r in vlrs][len(tile_vlrs):] == ([True] if name.endswith(".laz") else [])
