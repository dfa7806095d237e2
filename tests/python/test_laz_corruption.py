"""Damaged LAZ files never crash or hang the decoder. A seeded loop flips bytes in
the point data and chunk table and cuts files at many offsets: every case ends in a
failure text of the LAZ codec, or in records. A cut file can only succeed with the
original records; a flipped byte inside arithmetic-coded data cannot be detected
(LAZ has no checksums), so there the records need only have the declared size."""
import random
import struct
import subprocess

import laspy
import pytest

from laz_scan import layered_scan, scan

CASES = 60
FAILURE_TEXTS = ("failed to fill whole buffer", "laszip error: ")


def run_dump(dump, path, prefix):
    done = subprocess.run([str(dump), str(path), str(prefix)], capture_output=True, text=True, timeout=60)
    assert done.returncode in (0, 1), f"crashed with {done.returncode}: {done.stderr[-500:]}"
    if done.returncode == 1:
        assert done.stderr.startswith(FAILURE_TEXTS), done.stderr
        return None
    return (prefix.parent / (prefix.name + ".bin")).read_bytes()


# Pointwise files come from lazrs, layered ones (with channel switches) from laszip.
@pytest.mark.parametrize("point_format,extra_bytes,generate,backend", [
    (1, 0, scan, laspy.LazBackend.Lazrs),
    (3, 3, scan, laspy.LazBackend.Lazrs),
    (5, 0, scan, laspy.LazBackend.Lazrs),
    (7, 0, layered_scan, laspy.LazBackend.Laszip),
    (10, 3, layered_scan, laspy.LazBackend.Laszip),
])
def test_flipped_and_cut_files_fail_cleanly(point_format, extra_bytes, generate, backend, tool, tmp_path):
    dump = tool("las_dump")
    las = generate(point_format, 60_001, extra_bytes, seed=point_format)
    source = tmp_path / "source.laz"
    las.write(source, laz_backend=backend)
    original = source.read_bytes()
    expected = las.points.array.tobytes()
    point_data = struct.unpack_from("<I", original, 96)[0]
    rng = random.Random(point_format * 1000 + extra_bytes)
    damaged = tmp_path / "damaged.laz"
    prefix = tmp_path / "dump"
    failures = 0
    for case in range(CASES):
        data = bytearray(original)
        if case % 2 == 0:
            cut = rng.randrange(point_data, len(data))
            damaged.write_bytes(bytes(data[:cut]))
            records = run_dump(dump, damaged, prefix)
            assert records is None or records == expected, f"cut at {cut}"
        else:
            # Half of the flips land in the position field or the chunk table.
            for _ in range(rng.randint(1, 4)):
                if rng.random() < 0.5:
                    at = rng.choice([rng.randrange(point_data, point_data + 8),
                                     rng.randrange(len(data) - 64, len(data))])
                else:
                    at = rng.randrange(point_data, len(data))
                data[at] ^= 1 << rng.randrange(8)
            damaged.write_bytes(bytes(data))
            records = run_dump(dump, damaged, prefix)
            assert records is None or len(records) == len(expected)
        failures += records is None
    # Every cut must fail; the loop really exercises the failure paths.
    assert failures >= CASES // 2
