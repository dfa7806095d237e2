"""LAZ compression throughput: vantrel's encoder against laspy with its lazrs backend
(single-threaded) and with its laszip backend, compressing the same records in the
same run.

    python3 bench/laz_encode.py [--build DIR] [--repeat N]

Inputs: from the shared data folder, the four lone-star tiles decoded and joined
(point format 1), autzen_trim_7.las four times over (format 7, so the joined records
span several chunks) and simple1_4.las (format 7, one chunk); and a scan-like file of
1 000 000 points of format 7 generated here. Each measurement is the median of N
rounds, after a warm-up round, of compressing records already in memory. Ours is timed inside
laz_tool (chunks of 50 000 points, once on one thread and once on two threads);
laspy's is the time of writing the same raw records as LAZ into memory. The size
column compares our point data (chunks and chunk table) with laspy+lazrs's whole
file, whose header and VLRs add a few hundred bytes. Only ratios
and rates are printed; nothing about time is asserted.
"""
import argparse
import io
import os
import subprocess
import sys
from pathlib import Path

import tempfile

import laspy
import numpy as np

from laz_bench_common import median_of, find_tool

REPO = Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"
sys.path.insert(0, str(REPO / "tests" / "python"))


def inputs(workdir):
    from laz_scan import scan

    lone_star = sorted((DATA / "tiles" / "lone-star").glob("*.laz"))
    autzen = DATA / "las" / "autzen_trim_7.las"
    simple = DATA / "las" / "simple1_4.las"
    cases = [("lone-star x4 tiles (fmt 1)", lone_star), ("autzen_trim_7 x4 (fmt 7)", [autzen] * 4),
             ("simple1_4 (fmt 7)", [simple])]
    present = [(name, files) for name, files in cases if files and all(f.is_file() for f in files)]
    generated = workdir / "scan-format7.las"
    scan(7, 1_000_000, 0, seed=7).write(generated)
    return present + [("generated scan (fmt 7)", [generated])]


def joined(files):
    """The files' raw records one after the other, under the first file's header:
    the same bytes laz_tool joins."""
    parts = [laspy.read(f) for f in files]
    las = parts[0]
    if len(parts) > 1:
        las.points = laspy.ScaleAwarePointRecord(np.concatenate([p.points.array for p in parts]),
                                                 las.point_format, las.header.scales, las.header.offsets)
    return las


def laspy_compress(las, backend, repeat):
    size = 0

    def once():
        nonlocal size
        out = io.BytesIO()
        las.write(out, do_compress=True, laz_backend=backend)
        size = len(out.getvalue())

    return median_of(repeat, once), size


def ours(tool, files, threads, repeat):
    done = subprocess.run([str(tool), "compress", str(threads), str(repeat), *map(str, files)],
                          capture_output=True, text=True, check=True)
    points, seconds, size = done.stdout.split()
    return int(points), float(seconds), int(size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path,
                        default=Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test")))
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    tool = find_tool(args.build)

    print(f"{'input':27} {'points':>8} {'ours 1t':>8} {'ours 2t':>8} {'lazrs':>8} {'laszip':>8}"
          f" {'1t/lazrs':>9} {'1t/laszip':>10} {'2t/1t':>6} {'size ours/lazrs':>16}   (million points/s)")
    totals = {"ours1": 0.0, "ours2": 0.0, "lazrs": 0.0, "laszip": 0.0}
    total_points = 0
    with tempfile.TemporaryDirectory() as workdir:
        cases = inputs(Path(workdir))
        for name, files in cases:
            points, ours1, our_size = ours(tool, files, 1, args.repeat)
            _, ours2, _ = ours(tool, files, 2, args.repeat)
            las = joined(files)
            if len(las.points) != points:
                sys.exit(f"{name}: laz_tool read {points} points, laspy {len(las.points)}")
            lazrs, lazrs_size = laspy_compress(las, laspy.LazBackend.Lazrs, args.repeat)
            laszip, _ = laspy_compress(las, laspy.LazBackend.Laszip, args.repeat)
            rate = lambda seconds: points / seconds / 1e6
            print(f"{name:27} {points:8d} {rate(ours1):8.2f} {rate(ours2):8.2f} {rate(lazrs):8.2f} {rate(laszip):8.2f}"
                  f" {lazrs / ours1:9.2f} {laszip / ours1:10.2f} {ours1 / ours2:6.2f}"
                  f" {our_size / lazrs_size:16.3f}", flush=True)
            total_points += points
            for key, seconds in (("ours1", ours1), ("ours2", ours2), ("lazrs", lazrs), ("laszip", laszip)):
                totals[key] += seconds
    faster = min(totals["lazrs"], totals["laszip"])
    print(f"all inputs: ours single-thread is {totals['lazrs'] / totals['ours1']:.2f}x laspy+lazrs, "
          f"{totals['laszip'] / totals['ours1']:.2f}x laspy+laszip ({faster / totals['ours1']:.2f}x the faster);"
          f" two threads give {totals['ours1'] / totals['ours2']:.2f}x one thread ({total_points} points)")
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
