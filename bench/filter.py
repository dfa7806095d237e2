"""Attribute filter benchmark: ground points (class 2) inside a box, written to LAZ.

Builds (once, cached in --dir) a tile set of --grid x --grid translated copies of the
four lone-star tiles converted to a layered point format (--format 6, 7 or 8) with
laspy + lazrs. The real tiles carry no classes, so each copy is classified by a plain
rule first: a point within 0.3 m of the lowest point of its 5 m cell is ground (2), the
others low, medium or high vegetation (3, 4, 5) by their height above it. Then it times,
all in this one running process (the module and laspy imported beforehand), one warm-up
round and --repeat measured rounds, each running every job once in turn:

  * vantrel with the filter: vantrel.extract(..., filter=vantrel.Filter(classes=[2]));
  * vantrel without it, then numpy: the box extracted to LAZ, read back with laspy,
    class 2 kept with numpy, written to LAZ again with laspy;
  * a laspy + numpy script: the index read with sqlite3, every tile meeting the box read
    whole with laspy (lazrs, parallel), box and class kept with numpy, written to LAZ.

Prints the medians of wall time and of this process's CPU time (every thread's, so
that a crowded machine's waiting shows apart from the work) and the ratios to vantrel
with the filter; asserts nothing about time. All three must write the same number of
points.

    python3 bench/filter.py [--grid N] [--format 6|7|8] [--repeat K] [--dir FOLDER]
"""
import argparse
import os
import resource
import statistics
import sys
import tempfile
import time
from pathlib import Path

import laspy
import numpy as np

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import extract_peer  # noqa: E402
import make_tiles  # noqa: E402

BACKEND = laspy.LazBackend.LazrsParallel
GROUND = 2


def classify(las, cell=5.0):
    """Ground (2) within 0.3 m of its cell's lowest point; 3, 4, 5 by height above it."""
    x, y, z = np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)
    cx = np.floor((x - x.min()) / cell).astype(np.int64)
    cy = np.floor((y - y.min()) / cell).astype(np.int64)
    key = cx * (cy.max() + 1) + cy
    lowest = np.full(key.max() + 1, np.inf)
    np.minimum.at(lowest, key, z)
    height = z - lowest[key]
    return np.select([height < 0.3, height < 2.0, height < 5.0], [2, 3, 4], 5).astype(np.uint8)


def build_tiles(folder, grid, point_format):
    """The tile set and its index; rebuilt only when absent."""
    folder = Path(folder) / f"layered-{point_format}-{grid}"
    index = folder / "index.gpkg"
    if index.exists():
        return index
    sources = make_tiles.lone_star_tiles()
    if not sources:
        sys.exit("the lone-star tiles are absent (shared/data/tiles/lone-star)")
    folder.mkdir(parents=True, exist_ok=True)
    step = 100.0
    rows = []
    for source in sources:
        original = laspy.convert(laspy.read(source), point_format_id=point_format, file_version="1.4")
        classes = classify(original)
        for gx in range(grid):
            for gy in range(grid):
                h = original.header
                copy = laspy.LasData(h.copy(), original.points.copy())
                # Whole stored units, so that every copy's records stay exact.
                copy.X = original.X + int(round(gx * step / h.scales[0]))
                copy.Y = original.Y + int(round(gy * step / h.scales[1]))
                copy.classification = classes
                copy.update_header()
                target = folder / f"{source.stem}-{gx}-{gy}.laz"
                copy.write(target, laz_backend=BACKEND)
                rows.append((target, make_tiles.footprint(copy)))
    make_tiles.write_geopackage(index, rows)
    return index


def the_box(index):
    """The middle of the set: 60% of its width and height, so that tiles meet it whole and
    in part."""
    rects = [rect for _, rect in extract_peer.read_index(str(index))]
    min_x, min_y = min(r[0] for r in rects), min(r[1] for r in rects)
    max_x, max_y = max(r[2] for r in rects), max(r[3] for r in rects)
    w, h = max_x - min_x, max_y - min_y
    return (min_x + 0.2 * w, min_y + 0.2 * h, min_x + 0.8 * w, min_y + 0.8 * h)


def vantrel_filtered(vantrel, index, box, output):
    geometry = vantrel.BoundingBox(box[0], box[2], box[1], box[3])
    return vantrel.extract(str(index), str(output), geometry, filter=vantrel.Filter(classes=[GROUND])).points_written


def vantrel_then_numpy(vantrel, index, box, output):
    everything = output.with_name("everything.laz")
    vantrel.extract(str(index), str(everything), vantrel.BoundingBox(box[0], box[2], box[1], box[3]))
    las = laspy.read(everything, laz_backend=BACKEND)
    las.points = las.points[np.asarray(las.classification) == GROUND]
    las.write(output, laz_backend=BACKEND)
    return len(las.points)


def laspy_script(index, box, output):
    geometry = extract_peer.Box(*box)
    kept, header = [], None
    for location, rect in extract_peer.read_index(str(index)):
        if not geometry.meets(rect):
            continue
        las = laspy.read(location, laz_backend=BACKEND)
        header = header or las.header
        keep = geometry.mask(las.x, las.y, las.z) & (np.asarray(las.classification) == GROUND)
        kept.append(las.points[keep].array)
    out = laspy.LasData(header)
    out.points = laspy.ScaleAwarePointRecord(np.concatenate(kept), header.point_format, header.scales, header.offsets)
    out.write(output, laz_backend=BACKEND)
    return len(out.points)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=int, default=3)
    parser.add_argument("--format", type=int, default=7, choices=(6, 7, 8))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", default=str(Path(tempfile.gettempdir()) / "vantrel-bench-filter"))
    args = parser.parse_args()

    import vantrel  # the module this environment finds (PYTHONPATH=build/test/bindings)

    index = build_tiles(args.dir, args.grid, args.format)
    box = the_box(index)
    tiles = extract_peer.read_index(str(index))
    points = sum(laspy.open(location).header.point_count for location, _ in tiles)
    print(f"{len(tiles)} tiles of format {args.format}, {points} points; box {box}")
    out = Path(tempfile.mkdtemp(prefix="vantrel-filter-out-"))
    jobs = {
        "vantrel with the filter": lambda: vantrel_filtered(vantrel, index, box, out / "a.laz"),
        "vantrel, then numpy": lambda: vantrel_then_numpy(vantrel, index, box, out / "b.laz"),
        "laspy + numpy script": lambda: laspy_script(index, box, out / "c.laz"),
    }
    times = {name: [] for name in jobs}
    cpu = {name: [] for name in jobs}
    counts = {name: set() for name in jobs}

    def cpu_seconds():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    for round_number in range(args.repeat + 1):
        for name, job in jobs.items():
            start, start_cpu = time.perf_counter(), cpu_seconds()
            counts[name].add(job())
            if round_number > 0:  # the first round warms caches and is not counted
                times[name].append(time.perf_counter() - start)
                cpu[name].append(cpu_seconds() - start_cpu)
    written = {count for c in counts.values() for count in c}
    if len(written) != 1:
        sys.exit(f"the jobs disagree on the points written: {counts}")
    print(f"{written.pop()} ground points written; medians of {args.repeat} rounds after a warm-up:")
    reference = statistics.median(times["vantrel with the filter"])
    reference_cpu = statistics.median(cpu["vantrel with the filter"])
    for name in jobs:
        wall, used = statistics.median(times[name]), statistics.median(cpu[name])
        print(f"  {name:26s} wall {wall:7.3f} s {wall / reference:5.2f}x   cpu {used:7.3f} s {used / reference_cpu:5.2f}x")
    print("(ratios to vantrel with the filter; load average "
          + " ".join(f"{load:.1f}" for load in os.getloadavg()) + ")")


if __name__ == "__main__":
    main()
