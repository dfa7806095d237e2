"""One big tile, extracted whole: peak memory and the gain of a second thread.

Real survey tiles hold 10-60 million points. This benchmark makes two such tiles from
the real lone-star tiles: the 64- and 256-tile sets of translated copies
(bench/extract.py's tile sets, grids 4 and 8) each extracted whole by vantrel into one
LAZ tile (about 8.3 and 33 million points), each listed alone in an index. Each tile is
then extracted whole to LAZ and to LAS, under VANTREL_THREADS=1 and =2, and the script
prints per case the median wall time after a warm-up, the child's peak RSS (through
/usr/bin/time) and the ratio of one thread's time to two threads'. With --baseline
BUILD, another build's extract_tool runs the same cases (same bytes, time and memory
ratios).

Nothing is asserted; the numbers are printed.

    python3 bench/big_tile.py [--repeat K] [--dir FOLDER] [--baseline BUILD] [--sizes 8,33]
"""
import argparse
import hashlib
import os
import statistics
import sys
import tempfile
from pathlib import Path

import laspy

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import extract  # noqa: E402
import make_tiles  # noqa: E402

GRIDS = {"8": 4, "33": 8}  # millions of points -> grid of the tile set they come from


def big_tile(folder, grid, extract_tool):
    """A one-tile index holding the whole grid-N tile set as one LAZ tile."""
    tile = folder / f"whole-grid-{grid}.laz"
    index = folder / f"whole-grid-{grid}.gpkg"
    if not index.exists():
        tiles = folder / f"grid-{grid}"
        tiles.mkdir(exist_ok=True)
        set_index, rows, _ = extract.tile_set(tiles, grid)
        min_x = min(r[0] for _, r in rows) - 1
        min_y = min(r[1] for _, r in rows) - 1
        max_x = max(r[2] for _, r in rows) + 1
        max_y = max(r[3] for _, r in rows) + 1
        print(f"merging the {len(rows)} tiles of grid {grid} into {tile} ...", flush=True)
        extract.timed_child([extract_tool, set_index, tile, "box", min_x, min_y, max_x, max_y])
        header = laspy.open(tile).header
        bounds = (header.mins[0], header.mins[1], header.maxs[0], header.maxs[1])
        make_tiles.write_geopackage(index, [(str(tile), bounds)])
    header = laspy.open(tile).header
    box = ["box", header.mins[0] - 1, header.mins[1] - 1, header.maxs[0] + 1, header.maxs[1] + 1]
    return index, box, header.point_count


def median_run(tool, index, output, box, threads, repeat):
    """Median wall time after one warm-up, and the largest peak RSS seen."""
    os.environ["VANTREL_THREADS"] = str(threads)
    try:
        extract.timed_child([tool, index, output, *box])
        runs = [extract.timed_child([tool, index, output, *box]) for _ in range(repeat)]
    finally:
        del os.environ["VANTREL_THREADS"]
    return statistics.median(r[0] for r in runs), max(r[1] for r in runs)


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 24):
            sha.update(block)
    return sha.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=Path(tempfile.gettempdir()) / "vantrel-bench-big")
    parser.add_argument("--baseline", help="a build folder whose extract_tool runs beside this one")
    parser.add_argument("--sizes", default="8,33", help="which tiles, in millions of points: 8, 33 or both")
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    tool = extract.find_tool("extract_tool")
    baseline = extract.find_tool("extract_tool", args.baseline) if args.baseline else None
    mb = 1 << 20
    print(f"{os.cpu_count()} cores; median of {args.repeat} runs after a warm-up")
    print(f"{'points':>10} {'out':4} {'build':8} | {'1 thread s':>10} {'2 threads s':>11} {'1t/2t':>6} |"
          f" {'RSS MB 1t':>9} {'2t':>5} | same bytes")
    for size in args.sizes.split(","):
        index, box, points = big_tile(folder, GRIDS[size], tool)
        for suffix in (".laz", ".las"):
            reference = None
            for name, candidate in (("vantrel", tool), ("baseline", baseline)):
                if candidate is None:
                    continue
                output = folder / f"{name}{suffix}"
                one, rss_one = median_run(candidate, index, output, box, 1, args.repeat)
                two, rss_two = median_run(candidate, index, output, box, 2, args.repeat)
                produced = digest(output)
                same = "" if reference is None else str(produced == reference)
                reference = produced if reference is None else reference
                output.unlink()
                print(f"{points:10} {suffix[1:]:4} {name:8} | {one:10.2f} {two:11.2f} {one / two:6.2f} |"
                      f" {rss_one / mb:9.0f} {rss_two / mb:5.0f} | {same}", flush=True)


if __name__ == "__main__":
    main()
