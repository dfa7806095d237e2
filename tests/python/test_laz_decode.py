"""LAZ decoding (point formats 0-5) against laspy as the oracle: real files from the
shared data, and scan-like files that laspy writes during the test through both of
its LAZ backends. The records we decode must equal laspy's byte for byte."""
from pathlib import Path

import laspy
import pytest

from laz_scan import scan

REPO = Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"


def pointwise_laz_files():
    files = []
    for folder in ("laz", "tiles"):
        for path in sorted((DATA / folder).rglob("*.laz")) if (DATA / folder).is_dir() else []:
            with open(path, "rb") as f:
                head = f.read(105)
            if len(head) == 105 and head[104] & 0x80 and (head[104] & 0x3F) <= 5:
                files.append(path)
    return files or [pytest.param(None, marks=pytest.mark.skip(reason=f"no LAZ files under {DATA}"))]


def laspy_records(path):
    """Raw records as laspy decodes them: lazrs first; the laszip backend for files
    lazrs cannot read (the earliest, non-chunked layout)."""
    try:
        las = laspy.read(path, laz_backend=laspy.LazBackend.Lazrs)
    except BaseException:  # lazrs reports some layouts by panicking
        las = laspy.read(path, laz_backend=laspy.LazBackend.Laszip)
    return las.points.array.tobytes(), len(las.points)


@pytest.mark.parametrize("path", pointwise_laz_files(), ids=lambda p: p.name if p else "none")
def test_shared_files_decode_like_laspy(path, las_dump):
    expected, count = laspy_records(path)
    header, records = las_dump(path)
    assert header["number_of_points"] == count
    assert records == expected


BACKENDS = [laspy.LazBackend.Lazrs, laspy.LazBackend.Laszip]


# 120 001 points: two full chunks of 50 000 and a partial one.
@pytest.mark.parametrize("backend", BACKENDS, ids=lambda b: b.name)
@pytest.mark.parametrize("point_format,extra_bytes", [(0, 0), (1, 0), (2, 0), (3, 0), (4, 0), (5, 0),
                                                      (1, 5), (3, 2), (5, 9)])
def test_files_written_by_laspy_decode_exactly(point_format, extra_bytes, backend, tmp_path, las_dump):
    las = scan(point_format, 120_001, extra_bytes, seed=point_format * 10 + extra_bytes)
    path = tmp_path / f"scan-{point_format}.laz"
    las.write(path, laz_backend=backend)
    header, records = las_dump(path)
    assert header["number_of_points"] == 120_001
    assert records == las.points.array.tobytes()


@pytest.mark.parametrize("backend", BACKENDS, ids=lambda b: b.name)
def test_unchanged_point_after_the_first_keeps_the_coded_intensity(backend, tmp_path, las_dump):
    """Right after the raw first point, an otherwise unchanged point of intensity 0 is
    coded as 'intensity unchanged' against the model's 0, not against the first point."""
    las = laspy.LasData(laspy.LasHeader(point_format=0, version="1.2"))
    las.X, las.Y, las.Z = [1] * 5, [2] * 5, [3] * 5
    las.intensity = [500, 0, 0, 7, 0]
    las.return_number = las.number_of_returns = [1] * 5
    path = tmp_path / "intensity.laz"
    las.write(path, laz_backend=backend)
    _, records = las_dump(path)
    assert records == las.points.array.tobytes()
