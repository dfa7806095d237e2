"""Tile index benchmark: one small extraction against a large GeoPackage index and
against a one-row index, in the same run.

Builds, in a temporary folder, with GDAL's ogr2ogr (which always adds the R-tree):

  * a large index: --rows - 1 synthetic footprints in a grid of 10 m tiles beside the
    shared tile split-3.laz, plus one row for that real tile;
  * a one-row index holding only the real tile's row;
  * a copy of the large index without its R-tree, which every extraction has to read
    whole.

Then extracts a 0.5 m cylinder inside the real tile (in this process, through the
vantrel module) from each index in turn, --repeat rounds, and prints the best run of
each, the large indexes' times as ratios to the one-row index's, and the selection
alone (core/tools/select_tiles: open the index and select, best of 20 in-process runs).
Nothing is asserted about time; the numbers are printed.

    python3 bench/index.py [--rows N] [--repeat K]
"""
import argparse
import csv
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
sys.path.insert(0, str(REPO / "tests" / "python"))
from gpkg_rtree import drop_rtree  # noqa: E402

TILE = REPO.parent / "shared" / "data" / "tiles" / "lone-star" / "split-3.laz"
GRID_STEP = 10.0


def find_tool(name):
    for candidate in [BUILD / name, *BUILD.glob(f"**/{name}")]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"{name} is not built under {BUILD}; set VANTREL_BUILD_DIR to a build folder")


def import_vantrel():
    """The module built under the build folder (the one its tools come from), else the
    installed one."""
    for module in sorted(BUILD.glob("**/vantrel*.so")):
        sys.path.insert(0, str(module.parent))
        break
    try:
        import vantrel
    except ImportError:
        sys.exit(f"the vantrel module is neither built under {BUILD} nor installed")
    return vantrel


def tile_bounds():
    """min x, min y, max x, max y from the LAS header (max x, min x, max y, min y from byte 179)."""
    import struct
    with open(TILE, "rb") as f:
        header = f.read(211)
    max_x, min_x, max_y, min_y = struct.unpack_from("<4d", header, 179)
    return min_x, min_y, max_x, max_y


def polygon(x0, y0, x1, y1):
    return f"POLYGON (({x0!r} {y0!r}, {x1!r} {y0!r}, {x1!r} {y1!r}, {x0!r} {y1!r}, {x0!r} {y0!r}))"


def ogr2ogr(csv_path, index):
    subprocess.run(["ogr2ogr", "-f", "GPKG", "-nln", "tiles", str(index), str(csv_path),
                    "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo", "KEEP_GEOM_COLUMNS=NO"], check=True, capture_output=True)


def build_indexes(folder, rows):
    bounds = tile_bounds()
    real = (str(TILE), polygon(*bounds))
    # The grid starts 100 m east of the real tile, so the cylinder selects that tile only.
    side = int((rows - 1) ** 0.5) + 1
    origin_x, origin_y = bounds[2] + 100.0, bounds[1]
    large_csv = folder / "large.csv"
    with open(large_csv, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["location", "WKT"])
        written = 0
        for n in range(rows - 1):
            i, j = n % side, n // side
            x, y = origin_x + i * GRID_STEP, origin_y + j * GRID_STEP
            writer.writerow([f"/nonexistent/grid_{i}_{j}.laz", polygon(x, y, x + GRID_STEP, y + GRID_STEP)])
            written += 1
            if written == (rows - 1) // 2:
                writer.writerow(real)  # the real tile in the middle of the table
    one_csv = folder / "one.csv"
    with open(one_csv, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["location", "WKT"])
        writer.writerow(real)
    large, one, plain = folder / "large.gpkg", folder / "one.gpkg", folder / "large-no-rtree.gpkg"
    ogr2ogr(large_csv, large)
    ogr2ogr(one_csv, one)
    shutil.copyfile(large, plain)
    drop_rtree(plain)
    with sqlite3.connect(str(large)) as db:
        count = db.execute("SELECT count(*) FROM tiles").fetchone()[0]
    return {"one-row": one, f"{count} rows, R-tree": large, f"{count} rows, no R-tree": plain}, bounds


def best_extractions(vantrel, indexes, output, geometry, repeat):
    """{name: (best seconds, stats)}, the indexes taken in turn in each round so that
    the machine's drift reaches them alike."""
    best = {}
    for _ in range(repeat):
        for name, index in indexes.items():
            start = time.perf_counter()
            stats = vantrel.extract(str(index), str(output), geometry)
            elapsed = time.perf_counter() - start
            if name not in best or elapsed < best[name][0]:
                best[name] = (elapsed, stats)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=500_000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    if not TILE.is_file():
        sys.exit(f"the shared tile is absent: {TILE}")
    if shutil.which("ogr2ogr") is None:
        sys.exit("ogr2ogr is not installed (scripts/setup.sh installs gdal-bin)")
    vantrel = import_vantrel()
    select_tool = find_tool("select_tiles")

    with tempfile.TemporaryDirectory(prefix="vantrel-index-bench-") as temp:
        folder = Path(temp)
        start = time.perf_counter()
        indexes, (x0, y0, x1, y1) = build_indexes(folder, args.rows)
        print(f"module {vantrel.__file__}")
        print(f"built the indexes with ogr2ogr in {time.perf_counter() - start:.1f} s; {os.cpu_count()} cores;"
              f" best of {args.repeat} extractions, selection best of 20")
        cx, cy, radius = (x0 + x1) / 2, (y0 + y1) / 2, 0.5
        cylinder = vantrel.Cylinder(cx, cy, radius)
        extractions = best_extractions(vantrel, indexes, folder / "out.las", cylinder, args.repeat)
        results = {}
        for name, index in indexes.items():
            seconds, stats = extractions[name]
            done = subprocess.run([str(select_tool), "--repeat", "20", str(index), "cylinder", repr(cx), repr(cy),
                                   repr(radius)], capture_output=True, text=True, check=True)
            selection = json.loads(done.stdout)
            results[name] = (seconds, stats, selection)
        base = results["one-row"][0]
        base_selection = results["one-row"][2]["best_s"]
        print(f"{'index':26} {'tiles':>5} {'written':>8} | {'extract ms':>10} {'/ one-row':>9} |"
              f" {'select ms':>9} {'/ one-row':>9}")
        for name, (seconds, stats, selection) in results.items():
            print(f"{name:26} {stats.tiles_processed:5} {stats.points_written:8} | {seconds * 1e3:10.1f}"
                  f" {seconds / base:9.2f} | {selection['best_s'] * 1e3:9.2f}"
                  f" {selection['best_s'] / base_selection:9.2f}")


if __name__ == "__main__":
    main()
