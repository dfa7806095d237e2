"""A demo extraction: builds a small tile set with a GeoPackage index and extracts
from it once per geometry kind.

The tiles are the real lone-star tiles of ../shared/data when that folder is there,
otherwise four tiles of generated points written with laspy. Everything is written
to a temporary folder that is removed at the end (or to the folder given as the
first argument, which is kept).
"""
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

import laspy
import numpy as np

import vantrel

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
from make_tiles import footprint, lone_star_tiles  # noqa: E402


def generated_tiles(folder):
    """Four 100 m x 100 m tiles of a gently sloping ground with some scatter."""
    rng = np.random.default_rng(7)
    paths = []
    for i, (x0, y0) in enumerate([(0, 0), (100, 0), (0, 100), (100, 100)]):
        n = 60_000
        header = laspy.LasHeader(point_format=1, version="1.2")
        header.scales = np.array([0.001, 0.001, 0.001])
        header.offsets = np.array([x0, y0, 0.0])
        las = laspy.LasData(header)
        las.x = rng.uniform(x0, x0 + 100, n)
        las.y = rng.uniform(y0, y0 + 100, n)
        las.z = 0.05 * (las.x + las.y) + rng.normal(0, 0.5, n)
        las.intensity = rng.integers(0, 4096, n)
        las.return_number = np.ones(n, dtype=np.uint8)
        las.number_of_returns = np.ones(n, dtype=np.uint8)
        las.gps_time = np.sort(rng.uniform(0, 1000, n))
        path = Path(folder) / f"tile-{i}.laz"
        las.write(path)
        paths.append(path)
    return paths


def build_tiles(folder):
    sources = lone_star_tiles()
    if sources:
        print(f"tiles: the {len(sources)} lone-star tiles in {sources[0].parent}")
    else:
        sources = generated_tiles(folder)
        print(f"tiles: {len(sources)} generated tiles in {folder}")
    rows = []
    for path in sources:
        las = laspy.read(path)
        rows.append((path, footprint(las)))
    # The index as the command pip installed with the module writes it, from the tiles'
    # own headers.
    command = Path(sysconfig.get_path("scripts")) / "vantrel"
    index = Path(folder) / "index.gpkg"
    subprocess.run([str(command), "index", *map(str, sources), "-o", str(index), "--overwrite"], check=True)
    return index, rows


def geometries(rows):
    """One geometry per kind, placed around the middle of the tile set."""
    min_x = min(r[1][0] for r in rows)
    min_y = min(r[1][1] for r in rows)
    max_x = max(r[1][2] for r in rows)
    max_y = max(r[1][3] for r in rows)
    cx, cy = (min_x + max_x) / 2, (min_y + max_y) / 2
    span = min(max_x - min_x, max_y - min_y)
    ground = float(np.median(laspy.read(rows[0][0]).z))
    return [
        ("box", vantrel.BoundingBox(cx - span / 4, cx + span / 4, cy - span / 4, cy + span / 4)),
        ("cylinder", vantrel.Cylinder(cx, cy, span / 5)),
        ("frustum", vantrel.Frustum(cx, cy, ground + 2.0, 20.0, -30.0, 110.0, 10.0, 1.0, span / 2)),
    ]


def run(folder):
    index, rows = build_tiles(folder)
    print(f"index: {index} ({len(rows)} tiles)")
    for name, geometry in geometries(rows):
        for suffix in (".laz", ".las"):
            output = Path(folder) / f"{name}{suffix}"
            stats = vantrel.extract(str(index), str(output), geometry)
            check = laspy.read(output).header.point_count if stats.points_written else 0
            print(f"{name:9} -> {output.name:13} {stats!s}  (tiles {stats.tiles_processed},"
                  f" read {stats.points_read}, written {stats.points_written}, laspy reads back {check})")
            print(f"          {geometry!r}")


def main():
    print(f"vantrel {vantrel.__version__}")
    if len(sys.argv) > 1:
        folder = Path(sys.argv[1])
        folder.mkdir(parents=True, exist_ok=True)
        run(folder)
    else:
        with tempfile.TemporaryDirectory(prefix="vantrel-demo-") as folder:
            run(folder)


if __name__ == "__main__":
    main()
