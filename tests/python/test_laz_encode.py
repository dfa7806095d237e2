"""Our LAZ encoder writes, for the same records, exactly the point data and chunk
table that laspy writes through lazrs (chunks of 50 000 points): compared from the
point data offset to the end of the file, through laz_tool."""
import struct
import subprocess

import laspy
import pytest

from laz_scan import scan

COUNTS = [1, 50_000, 50_001, 200_000]


def lazrs_point_data(las, path):
    las.write(path, laz_backend=laspy.LazBackend.Lazrs)
    data = path.read_bytes()
    offset = struct.unpack_from("<I", data, 96)[0]
    return offset, data[offset:]


@pytest.mark.parametrize("count", COUNTS)
@pytest.mark.parametrize("point_format,extra_bytes", [(0, 0), (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (3, 4)])
def test_point_data_and_chunk_table_match_lazrs(point_format, extra_bytes, count, tool, tmp_path):
    las = scan(point_format, count, extra_bytes, seed=count + point_format)
    offset, expected = lazrs_point_data(las, tmp_path / "lazrs.laz")
    records = tmp_path / "records.bin"
    records.write_bytes(las.points.array.tobytes())
    ours = tmp_path / "ours.bin"
    done = subprocess.run([str(tool("laz_tool")), "encode", str(point_format), str(extra_bytes), str(offset),
                           str(records), str(ours)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    produced = ours.read_bytes()
    assert len(produced) == len(expected)
    assert produced == expected
