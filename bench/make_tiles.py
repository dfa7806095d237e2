"""Builds tile sets with a GeoPackage tile index, for the demo and the benchmarks.

The GeoPackage is written by vantrel's own index writer (the write_index tool of the
build, the writer `vantrel index` uses), with footprints given here.

    python3 bench/make_tiles.py OUT_DIR [--grid N] [--las]

builds N x N translated copies of the four real lone-star tiles (4 * N * N tiles) in
OUT_DIR and writes OUT_DIR/index.gpkg.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

import laspy
import numpy as np

REPO = Path(__file__).resolve().parent.parent
LONE_STAR = REPO.parent / "shared" / "data" / "tiles" / "lone-star"


def index_tool():
    """The write_index tool of the build ($VANTREL_BUILD_DIR, default build/test)."""
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    for candidate in [build / "write_index", *build.glob("**/write_index")]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"write_index is not built under {build}; set VANTREL_BUILD_DIR to a build folder")


def write_geopackage(path, tiles):
    """tiles: (location, (min_x, min_y, max_x, max_y)) in the order the rows should have,
    locations all different. Written by vantrel's own index writer (core/tools/write_index),
    the one `vantrel index` uses, so the index is well-formed and has its R-tree."""
    path = Path(path)
    tiles = list(tiles)
    for location, bounds in tiles:
        if len(bounds) != 4:
            raise TypeError(f"{location}: a footprint is (min_x, min_y, max_x, max_y), not {bounds!r}")
    rows = "".join(f"{location}\t" + "\t".join(repr(float(v)) for v in bounds) + "\n" for location, bounds in tiles)
    done = subprocess.run([str(index_tool()), str(path)], input=rows, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip())
    return path


def footprint(las):
    h = las.header
    return (float(h.mins[0]), float(h.mins[1]), float(h.maxs[0]), float(h.maxs[1]))


def lone_star_tiles():
    if not LONE_STAR.is_dir():
        return []
    return sorted(LONE_STAR.glob("*.laz"))


def translated_copies(sources, out_dir, grid, step, suffix=".laz"):
    """Writes grid x grid copies of every source tile, each copy moved by a whole
    number of stored units so its records stay exact. Returns the index rows."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    originals = [laspy.read(path) for path in sources]
    rows = []
    for gx in range(grid):
        for gy in range(grid):
            for path, las in zip(sources, originals):
                h = las.header
                shift_x = int(round(gx * step / h.scales[0]))
                shift_y = int(round(gy * step / h.scales[1]))
                copy = laspy.LasData(h.copy(), las.points.copy())
                copy.X = las.X + shift_x
                copy.Y = las.Y + shift_y
                copy.update_header()
                target = out_dir / f"{path.stem}-{gx}-{gy}{suffix}"
                copy.write(target)
                rows.append((target, footprint(copy)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--grid", type=int, default=4)
    parser.add_argument("--las", action="store_true", help="write uncompressed tiles")
    args = parser.parse_args()
    sources = lone_star_tiles()
    if not sources:
        sys.exit(f"no tiles in {LONE_STAR}")
    rows = translated_copies(sources, args.out_dir, args.grid, 50.0, ".las" if args.las else ".laz")
    index = write_geopackage(Path(args.out_dir) / "index.gpkg", rows)
    points = sum(laspy.open(location).header.point_count for location, _ in rows)
    print(f"{len(rows)} tiles, {points} points, index {index}")


if __name__ == "__main__":
    main()
