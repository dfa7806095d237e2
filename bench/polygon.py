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

Then where vantrel's time goes: the same extraction to LAS (so without the LAZ
encoding) and with z bounds that no point meets (reading and decoding only).
The point-in-polygon rate on one core comes from the C++ tool point_in_polygon_bench
(core/tools), printed at the end when the build holds it.
"""
import argparse
import math
import os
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


def timed_cpu(function, repeat):
    """The median round's wall time, the process's CPU time in it (every thread's: on a
    crowded machine waiting swamps the wall time) and its result, after a warm-up round
    (page cache, allocator, lazy imports)."""
    function()
    rounds = []
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        result = function()
        rounds.append((time.perf_counter() - wall, time.process_time() - cpu, result))
    rounds.sort(key=lambda r: r[0])
    return rounds[len(rounds) // 2]


def breakdown(index, polygon, folder, repeat):
    """Where vantrel's time goes: the same extraction to LAZ and to LAS (the LAZ
    encoding is the difference), and with z bounds no point meets (every tile is read,
    decoded and tested on z, nothing is kept or written: the reading and decoding)."""
    laz = folder / "polygon-vantrel.laz"
    las = folder / "polygon-vantrel.las"
    nothing = vantrel.Polygon.from_wkb(polygon.wkb, min_z=1e9, max_z=2e9)
    empty = folder / "polygon-vantrel-empty.las"
    runs = [
        ("polygon, to LAZ", lambda: vantrel.extract(str(index), str(laz), polygon)),
        ("polygon, to LAS", lambda: vantrel.extract(str(index), str(las), polygon)),
        ("read + decode only (z bounds meet no point)", lambda: vantrel.extract(str(index), str(empty), nothing)),
    ]
    print("where vantrel's time goes (wall / CPU of all threads, medians):")
    for name, function in runs:
        wall, cpu, stats = timed_cpu(function, repeat)
        print(f"  {name:45s} {wall:7.3f} s / {cpu:7.3f} s   ({stats.points_written} of {stats.points_read} kept)")
    return runs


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
    ours_time, ours_cpu, stats = timed_cpu(lambda: vantrel.extract(str(index), str(ours_out), polygon), args.repeat)
    peer_time, peer_cpu, peer_kept = timed_cpu(lambda: peer(rows, geometry, peer_out), args.repeat)
    print(f"vantrel.extract          {ours_time:8.3f} s wall {ours_cpu:8.3f} s CPU  "
          f"({stats.points_written} points kept of {stats.points_read})")
    print(f"laspy + shapely peer     {peer_time:8.3f} s wall {peer_cpu:8.3f} s CPU  ({peer_kept} points kept)")
    print(f"ratio (peer / vantrel)   {peer_time / ours_time:8.1f}x wall {peer_cpu / ours_cpu:7.1f}x CPU   "
          f"medians of {args.repeat} after a warm-up; load average {os.getloadavg()[0]:.1f}")
    breakdown(index, polygon, folder, args.repeat)

    tool = Path(__file__).resolve().parent.parent / "build" / "test" / "core" / "point_in_polygon_bench"
    if tool.exists():
        print(subprocess.run([str(tool), "1000", "10", "4000000"], capture_output=True, text=True).stdout, end="")


if __name__ == "__main__":
    main()
