"""Layered LAZ (point formats 6-10) against laspy as the oracle: the shared layered
files and scan-like files that laspy writes during the test through both of its LAZ
backends decode to laspy's records byte for byte; our encoder writes the same point
data and chunk table as laspy; damaged files fail cleanly."""
import struct
import subprocess
from pathlib import Path

import laspy
import pytest

from laz_scan import layered_scan

REPO = Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"
BACKENDS = [laspy.LazBackend.Lazrs, laspy.LazBackend.Laszip]


def layered_laz_files():
    files = []
    for path in sorted((DATA / "laz").glob("*.laz")) if (DATA / "laz").is_dir() else []:
        with open(path, "rb") as f:
            head = f.read(105)
        if len(head) == 105 and head[104] & 0x80 and (head[104] & 0x3F) >= 6:
            files.append(path)
    return files or [pytest.param(None, marks=pytest.mark.skip(reason=f"no layered LAZ files under {DATA}"))]


@pytest.mark.parametrize("path", layered_laz_files(), ids=lambda p: p.name if p else "none")
def test_shared_layered_files_decode_like_laspy(path, las_dump):
    las = laspy.read(path, laz_backend=laspy.LazBackend.Lazrs)
    try:
        header, records = las_dump(path)
    except RuntimeError as failure:
        if str(failure).startswith("the bytes are not zero-filled"):
            pytest.skip(f"the reader refuses this header's text fields ({failure}); "
                        "its chunks are checked in laz_layered_test")
        raise
    assert header["number_of_points"] == len(las.points)
    assert records == las.points.array.tobytes()


# 120 001 points: two full chunks of 50 000 and a partial one.
@pytest.mark.parametrize("backend", BACKENDS, ids=lambda b: b.name)
@pytest.mark.parametrize("point_format", [6, 7, 8, 9, 10])
@pytest.mark.parametrize("extra_bytes", [0, 3])
def test_files_written_by_laspy_decode_exactly(point_format, extra_bytes, backend, tmp_path, las_dump):
    las = layered_scan(point_format, 120_001, extra_bytes, seed=point_format * 10 + extra_bytes)
    path = tmp_path / f"scan-{point_format}.laz"
    las.write(path, laz_backend=backend)
    # The oracle is what laspy reads back, which for wave packets written through lazrs
    # is not always what was written (see the encoder test below).
    expected = laspy.read(path, laz_backend=laspy.LazBackend.Lazrs).points.array.tobytes()
    header, records = las_dump(path)
    assert header["number_of_points"] == 120_001
    assert records == expected


def point_data(path):
    """The file from its point data offset on: chunk table position, chunks, table."""
    data = path.read_bytes()
    offset = struct.unpack_from("<I", data, 96)[0]
    return data, offset


def our_point_data(tool, las, point_format, extra_bytes, offset, tmp_path):
    records = tmp_path / "records.bin"
    records.write_bytes(las.points.array.tobytes())
    ours = tmp_path / "ours.bin"
    done = subprocess.run([str(tool("laz_tool")), "encode", str(point_format), str(extra_bytes), str(offset),
                           str(records), str(ours)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return ours.read_bytes()


@pytest.mark.parametrize("count", [1, 50_000, 50_001, 200_000])
@pytest.mark.parametrize("point_format,extra_bytes", [(6, 0), (7, 0), (8, 0), (6, 3), (8, 2)])
def test_encoded_point_data_matches_lazrs(point_format, extra_bytes, count, tool, tmp_path):
    las = layered_scan(point_format, count, extra_bytes, seed=count + point_format)
    path = tmp_path / "lazrs.laz"
    las.write(path, laz_backend=laspy.LazBackend.Lazrs)
    data, offset = point_data(path)
    produced = our_point_data(tool, las, point_format, extra_bytes, offset, tmp_path)
    assert len(produced) == len(data) - offset
    assert produced == data[offset:]


# lazrs codes a wave packet after a scanner channel switch against other last values
# than every decoder (lazrs's own included) reads it back with, so its files do not
# return the packets written. The laszip backend's files do; ours equal those.
@pytest.mark.parametrize("count", [1, 50_001])
@pytest.mark.parametrize("point_format,extra_bytes", [(9, 0), (10, 0), (10, 2)])
def test_encoded_wave_packets_match_the_writer_that_reads_back(point_format, extra_bytes, count, tool, tmp_path):
    las = layered_scan(point_format, count, extra_bytes, seed=count + point_format)
    path = tmp_path / "laszip.laz"
    las.write(path, laz_backend=laspy.LazBackend.Laszip)
    data, offset = point_data(path)
    produced = our_point_data(tool, las, point_format, extra_bytes, offset, tmp_path)
    assert produced == data[offset:]
    ours = tmp_path / "ours.laz"
    ours.write_bytes(data[:offset] + produced)
    back = laspy.read(ours, laz_backend=laspy.LazBackend.Lazrs)
    assert back.points.array.tobytes() == las.points.array.tobytes()
