"""Extractions over layered LAZ tiles written by laspy decode positions first and the
other layers only for chunks that keep a point: the written records must be exactly
laspy's records of the points inside, whatever the geometry reads (x and y only, z
too) and however the scanner channel switches between the layers' contexts."""
import pytest

import vantrel
from vantrel import BoundingBox, Cylinder, Frustum

laspy = pytest.importorskip("laspy")
np = pytest.importorskip("numpy")

from laz_scan import layered_scan  # noqa: E402
from test_extract import write_index  # noqa: E402

if not laspy.LazBackend.detect_available():
    pytest.skip("laspy has no LAZ backend in this interpreter", allow_module_level=True)


def geometries(las):
    """Geometries over the tile, with faces between the 0.01 grid of stored values so
    that no comparison is decided on an equality either side could round apart."""
    x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
    qx = np.quantile(x, [0.3, 0.45, 0.55]).round(2) + 0.005
    qy = np.quantile(y, [0.3, 0.5, 0.7]).round(2) + 0.005
    zmid = float(np.median(z).round(2) + 0.005)
    # Centred on a point of the scan, which is sparse between its lines.
    cx, cy = float(x[len(x) // 2]) + 0.005, float(y[len(y) // 2]) + 0.005
    frustum = Frustum(cx, cy, float(z[len(z) // 2]) - 1, 0, -89, 300, 89, 0.5, 30)
    return [
        ("2D box", BoundingBox(qx[0], qx[2], qy[0], qy[2]),
         lambda x, y, z: (x >= qx[0]) & (x <= qx[2]) & (y >= qy[0]) & (y <= qy[2])),
        ("z slab", BoundingBox(x.min() - 1, x.max() + 1, y.min() - 1, y.max() + 1, z.min() - 1, zmid),
         lambda x, y, z: z <= zmid),
        ("cylinder", Cylinder(cx, cy, 15.005),
         lambda x, y, z: (x - cx) ** 2 + (y - cy) ** 2 <= 15.005 ** 2),
        ("frustum", frustum,
         np.vectorize(lambda x, y, z: frustum.contains(float(x), float(y), float(z)))),
    ]


@pytest.mark.parametrize("point_format,extra_bytes", [(6, 0), (7, 3), (8, 2)])
def test_kept_records_are_laspys_records(tmp_path, point_format, extra_bytes):
    # 120 001 points: three chunks of laspy's 50 000.
    las = layered_scan(point_format, 120_001, extra_bytes, seed=point_format)
    tile = tmp_path / f"scan-{point_format}.laz"
    las.write(tile, laz_backend=laspy.LazBackend.Lazrs)
    source = laspy.read(tile, laz_backend=laspy.LazBackend.Lazrs)
    h = source.header
    index = write_index(tmp_path / "index.gpkg",
                        [(str(tile), (h.mins[0], h.mins[1], h.maxs[0], h.maxs[1]))])
    x, y, z = np.asarray(source.x), np.asarray(source.y), np.asarray(source.z)
    for name, geometry, inside in geometries(source):
        mask = inside(x, y, z).astype(bool)
        assert 0 < mask.sum() < len(mask), name
        output = tmp_path / f"{name}.las"
        stats = vantrel.extract(index, str(output), geometry)
        assert (stats.points_read, stats.points_written) == (len(mask), int(mask.sum())), name
        written = laspy.read(output)
        assert written.header.point_format.id == point_format
        assert written.points.array.tobytes() == source.points.array[mask].tobytes(), name
