"""COPC benchmark: small geometries over cloud-optimised tiles.

Builds (once, cached in --dir) four COPC tiles of about 8.3 million points each from
the real lone-star tiles (the four tiles merged, converted to format 6 and copied 4 x 4
times with whole-unit translations per tile, through tests/python/copc_writer.py), a
GeoPackage index over them, and the same tiles without their octree records (the info
record's user ID changed, so vantrel reads every chunk: its full path) with their own
index. Then, per geometry (cylinders from 0.5 m to 20 m across, a 4 m 3D box, a box
across the corner of all four tiles), it times, each inside a Python process that is
already running (bench/inprocess.py: imports done, one warm-up call, then the median
of --repeat calls):

  * vantrel.extract on the COPC tiles,
  * a laspy user's script (bench/copc_peer.py run(): sqlite3, laspy.CopcReader.query
    per selected tile, numpy for the exact test) in a process of its own,
  * vantrel.extract on the same tiles without octree (every chunk decoded),

each writing the kept points as LAZ, and prints median times and ratios, checking that
all three keep the same number of points, and the ratio of the two sides' median CPU
times (every thread of each worker), which a crowded machine's waiting does not swamp.
Nothing is asserted about time.

    python3 bench/copc.py [--repeat K] [--dir FOLDER]
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
from pathlib import Path

import laspy
import numpy as np

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "python"))
import make_tiles  # noqa: E402
from copc_writer import format6_records, write_copc  # noqa: E402
from inprocess import Worker  # noqa: E402

COPIES = 4  # per axis, per tile: 8.3 M points, about 164 m square
STEP = 41.0  # metres between copies: the merged lone-star block is about 33 x 41 m


def merged_block():
    sources = make_tiles.lone_star_tiles()
    if not sources:
        sys.exit(f"the lone-star tiles are absent: {make_tiles.LONE_STAR}")
    parts = [format6_records(laspy.read(path)) for path in sources]
    records = np.concatenate([p[0] for p in parts])
    return records, parts[0][1], parts[0][2]


def build_tiles(folder, copies=COPIES):
    """Four tiles of copies x copies blocks each, cached in `folder` (one size per folder)."""
    marker = folder / "tiles.done"
    rows_file = folder / "rows.json"
    if marker.exists():
        # "done" alone: a folder built before the size was recorded, always of COPIES.
        built = marker.read_text().split()
        built = int(built[1]) if len(built) == 2 else COPIES
        if built != copies:
            sys.exit(f"{folder} holds tiles of {built} x {built} copies, not {copies} x {copies}: "
                     f"give another folder")
        return json.loads(rows_file.read_text())
    records, scales, offsets = merged_block()
    rows = []
    for tile in range(4):
        tx, ty = tile % 2, tile // 2
        # Filled in place: at 8 x 8 copies a list of blocks and its concatenation would hold 2 GiB.
        points = np.empty(len(records) * copies * copies, dtype=records.dtype)
        for block, (gx, gy) in enumerate((gx, gy) for gx in range(copies) for gy in range(copies)):
            copy = points[block * len(records):(block + 1) * len(records)]
            copy[:] = records
            copy["X"] += int(round((tx * copies + gx) * STEP / scales[0]))
            copy["Y"] += int(round((ty * copies + gy) * STEP / scales[1]))
        path = folder / f"tile-{tile}.copc.laz"
        print(f"writing {path.name}: {len(points)} points ...", flush=True)
        write_copc(path, points, 6, scales, offsets, max_node_points=60000, thin_cells=32)
        data = bytearray(path.read_bytes())
        assert data[377:381] == b"copc"
        data[377:381] = b"copx"
        (folder / f"tile-{tile}.full.laz").write_bytes(bytes(data))
        x = points["X"] * scales[0] + offsets[0]
        y = points["Y"] * scales[1] + offsets[1]
        rows.append((tile, (float(x.min()), float(y.min()), float(x.max()), float(y.max()))))
    for kind in ("copc", "full"):
        make_tiles.write_geopackage(folder / f"{kind}.gpkg",
                                    [(folder / f"tile-{t}.{kind}.laz", bounds) for t, bounds in rows])
    rows_file.write_text(json.dumps(rows))
    marker.write_text(f"done {copies}\n")
    return rows


def cases(rows):
    bounds = [b for _, b in rows]
    # The corner shared by the four tiles, and a place inside tile 0 with ground under it.
    corner_x = (bounds[0][2] + bounds[1][0]) / 2
    corner_y = (bounds[0][3] + bounds[2][1]) / 2
    cx, cy = bounds[0][0] + 20.0, bounds[0][1] + 22.0
    z = 2330.0
    out = [(f"cylinder {d:g} m", ["cylinder", cx, cy, d / 2]) for d in (0.5, 2.0, 5.0, 10.0, 20.0)]
    out.append(("box 4 m, 3D", ["box", cx - 2, cy - 2, cx + 2, cy + 2, z - 2, z + 2]))
    out.append(("box 10 m across the 4 tiles' corner",
                ["box", corner_x - 5, corner_y - 5, corner_x + 5, corner_y + 5]))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", default=str(Path(tempfile.gettempdir()) / "vantrel-bench-copc"))
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    rows = build_tiles(folder)
    out = folder / "out"
    out.mkdir(exist_ok=True)

    print(f"4 COPC tiles in {folder}; timed in running processes, one warm-up, median of {args.repeat};"
          f" times in seconds")
    print(f"{'geometry':38} {'points':>8} {'vantrel':>8} {'laspy':>8} {'full':>8} {'laspy/v':>8} {'full/v':>8}"
          f" {'CPU laspy/v':>12}")
    ratios_peer, ratios_full, ratios_cpu = [], [], []
    with Worker("vantrel_side:extract") as ours_side, Worker("copc_peer:run") as peer_side:
        for name, geometry in cases(rows):
            ours = ours_side.call([folder / "copc.gpkg", out / "ours.laz", *geometry], args.repeat)
            peer = peer_side.call([folder / "copc.gpkg", out / "peer.laz", *geometry], args.repeat)
            full = ours_side.call([folder / "full.gpkg", out / "full.laz", *geometry], args.repeat)
            if not ours.result["points_written"] == peer.result["points_written"] == full.result["points_written"]:
                sys.exit(f"{name}: kept points differ: {ours.result} / {peer.result} / {full.result}")
            if ours.result["points_read"] != full.result["points_read"]:
                sys.exit(f"{name}: points read differ: {ours.result} / {full.result}")
            t_ours, t_peer, t_full = ours.median, peer.median, full.median
            cpu_ratio = statistics.median(peer.cpu_seconds) / statistics.median(ours.cpu_seconds)
            ratios_peer.append(t_peer / t_ours)
            ratios_full.append(t_full / t_ours)
            ratios_cpu.append(cpu_ratio)
            print(f"{name:38} {ours.result['points_written']:8d} {t_ours:8.4f} {t_peer:8.4f} {t_full:8.4f} "
                  f"{t_peer / t_ours:7.2f}x {t_full / t_ours:7.2f}x {cpu_ratio:11.2f}x", flush=True)
    print(f"median ratio: laspy COPC script / vantrel = {statistics.median(ratios_peer):.2f}x, "
          f"vantrel full path / vantrel = {statistics.median(ratios_full):.2f}x; "
          f"in CPU time (every thread's) laspy / vantrel = {statistics.median(ratios_cpu):.2f}x")
    print(f"module: {ours.result['module']}; load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
