"""Polygon extraction benchmark: vantrel.extract with a vantrel.Polygon against a
laspy + lazrs + shapely (contains_xy) script, both timed inside this one running Python
process (imports and interpreter start-up excluded), each the median of --repeat rounds
after a warm-up round.

The polygon is a concave star of 500 vertices with 5 holes over the middle of the
4 x 4 copies of the lone-star tiles (64 tiles); the output is LAZ on both sides.
The peer reads each tile whose footprint meets the polygon, keeps the points
shapely.contains_xy accepts and writes them with laspy (lazrs). Its count can differ
from vantrel's by the points exactly on the boundary, which vantrel keeps and
contains_xy does not; both counts are printed.

    python3 bench/polygon.py [--grid 4] [--repeat 3] [--dir DIR]

The point-in-polygon rate on one core comes from the C++ tool point_in_polygon_bench
(core/tools), printed at the end when the build holds it.
"""
import argparse
import math
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import laspy
import numpy as np
import shapely

import vantrel

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extract as extract_bench  # noqa: E402


def star_with_holes(cx, cy, outer, vertices=500, holes=5):
    ring = []
    for k in range(vertices):
        r = outer if k % 2 == 0 else outer * 0.78
        a = 2 * math.pi * k / vertices
        ring.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    inner = []
    for h in range(holes):
        a = 2 * math.pi * h / holes + 0.3
        hx, hy = cx + 0.45 * outer * math.cos(a), cy + 0.45 * outer * math.sin(a)
        inner.append([(hx + 0.12 * outer * math.cos(-2 * math.pi * k / 16),
                       hy + 0.12 * outer * math.sin(-2 * math.pi * k / 16)) for k in range(16)])
    return shapely.Polygon(ring, inner)


def peer(rows, geometry, output):
    """laspy + shapely: read the tiles the polygon meets, keep, write LAZ."""
    shapely.prepare(geometry)
    kept = []
    header = None
    for location, bounds in rows:
        if not shapely.intersects(geometry, shapely.box(*bounds)):
            continue
        las = laspy.read(location)
        header = header or las.header
        mask = shapely.contains_xy(geometry, np.asarray(las.x), np.asarray(las.y))
        kept.append(las.points.array[mask])
    out = laspy.LasData(laspy.LasHeader(point_format=header.point_format, version=header.version))
    out.header.scales, out.header.offsets = header.scales, header.offsets
    out.points = laspy.ScaleAwarePointRecord(np.concatenate(kept), header.point_format, header.scales,
                                             header.offsets)
    out.write(str(output), laz_backend=laspy.LazBackend.LazrsParallel)
    return len(out.points)


def timed(function, repeat):
    function()  # warm-up: page cache, allocator, lazy imports
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=Path(tempfile.gettempdir()) / "vantrel-bench")
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    index, rows, points = extract_bench.tile_set(folder, args.grid)

    min_x = min(r[0] for _, r in rows)
    min_y = min(r[1] for _, r in rows)
    max_x = max(r[2] for _, r in rows)
    max_y = max(r[3] for _, r in rows)
    geometry = star_with_holes((min_x + max_x) / 2, (min_y + max_y) / 2, 0.29 * min(max_x - min_x, max_y - min_y))
    polygon = vantrel.Polygon.from_shape(geometry)
    touched = sum(bool(shapely.intersects(geometry, shapely.box(*r))) for _, r in rows)
    print(f"{len(rows)} tiles, {points} points; polygon: {polygon!r}; meets {touched} tiles; "
          f"covers {geometry.area / ((max_x - min_x) * (max_y - min_y)):.0%} of the tiles' extent")

    ours_out = folder / "polygon-vantrel.laz"
    peer_out = folder / "polygon-peer.laz"
    ours_time, stats = timed(lambda: vantrel.extract(str(index), str(ours_out), polygon), args.repeat)
    peer_time, peer_kept = timed(lambda: peer(rows, geometry, peer_out), args.repeat)
    print(f"vantrel.extract          {ours_time:8.3f} s  ({stats.points_written} points kept of {stats.points_read})")
    print(f"laspy + shapely peer     {peer_time:8.3f} s  ({peer_kept} points kept)")
    print(f"ratio (peer / vantrel)   {peer_time / ours_time:8.1f}x   medians of {args.repeat} after a warm-up")

    tool = Path(__file__).resolve().parent.parent / "build" / "test" / "core" / "point_in_polygon_bench"
    if tool.exists():
        print(subprocess.run([str(tool), "1000", "10", "4000000"], capture_output=True, text=True).stdout, end="")


if __name__ == "__main__":
    main()
