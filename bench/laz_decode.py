"""LAZ decoding throughput: vantrel's decoder against laspy with its lazrs backend
(single-threaded) and with its laszip backend, on the same files in the same run.

    python3 bench/laz_decode.py [--build DIR] [--repeat N] [FILE ...]

Without files it uses the shared LAZ tiles of point formats 0-5 and two scan-like
files of 1 000 000 points written here through lazrs: format 3 (pointwise) and
format 7 (layered). Each measurement is the median of N rounds after a warm-up round,
both sides timed inside their running process: ours by laz_tool (every chunk of the
file decoded into raw records), once on one thread and once with the chunks spread
over two threads; laspy's by this process around laspy.read. Beside the wall-time
ratios, the single-thread ratio to lazrs in CPU time (each process's own), which a
crowded machine's waiting does not swamp.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import laspy

from laz_bench_common import find_tool

REPO = Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"
sys.path.insert(0, str(REPO / "tests" / "python"))


def laspy_seconds(path, backend, repeat):
    """Median wall seconds and median CPU seconds of this process, after a warm-up."""
    laspy.read(path, laz_backend=backend)
    wall, cpu = [], []
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        laspy.read(path, laz_backend=backend)
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return statistics.median(wall), statistics.median(cpu)


def ours_seconds(tool, path, threads, repeat):
    """Points, median wall seconds and median CPU seconds (every thread's)."""
    import subprocess

    done = subprocess.run([str(tool), "decode", str(path), str(threads), str(repeat)],
                          capture_output=True, text=True, check=True)
    points, seconds, cpu_seconds = done.stdout.split()
    return int(points), float(seconds), float(cpu_seconds)


def default_files(workdir):
    files = []
    for folder in ("tiles", "laz"):
        for path in sorted((DATA / folder).rglob("*.laz")) if (DATA / folder).is_dir() else []:
            with open(path, "rb") as f:
                head = f.read(111)
            # Formats 0-5 with enough points to time.
            if (head[104] & 0x3F) <= 5 and int.from_bytes(head[107:111], "little") >= 50_000:
                files.append(path)
    from laz_scan import scan

    for point_format in (3, 7):
        generated = workdir / f"scan-format{point_format}.laz"
        scan(point_format, 1_000_000, 0, seed=point_format).write(generated, laz_backend=laspy.LazBackend.Lazrs)
        files.append(generated)
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, default=Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test")))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("files", nargs="*", type=Path)
    args = parser.parse_args()
    tool = find_tool(args.build)

    with tempfile.TemporaryDirectory() as tmp:
        files = args.files or default_files(Path(tmp))
        print(f"{'file':28} {'points':>9} {'ours 1t':>9} {'ours 2t':>9} {'lazrs':>9} {'laszip':>9}"
              f" {'1t/lazrs':>9} {'1t/laszip':>10} {'2t/1t':>7} {'CPU 1t/lazrs':>13}   (million points/s)")
        totals = {"ours1": 0.0, "ours2": 0.0, "lazrs": 0.0, "laszip": 0.0, "cpu ours1": 0.0, "cpu lazrs": 0.0}
        total_points = 0
        for path in files:
            points, ours1, cpu_ours1 = ours_seconds(tool, path, 1, args.repeat)
            _, ours2, _ = ours_seconds(tool, path, 2, args.repeat)
            lazrs, cpu_lazrs = laspy_seconds(path, laspy.LazBackend.Lazrs, args.repeat)
            laszip, _ = laspy_seconds(path, laspy.LazBackend.Laszip, args.repeat)
            rate = lambda seconds: points / seconds / 1e6
            print(f"{path.name[:28]:28} {points:9d} {rate(ours1):9.2f} {rate(ours2):9.2f} {rate(lazrs):9.2f}"
                  f" {rate(laszip):9.2f} {lazrs / ours1:9.2f} {laszip / ours1:10.2f} {ours1 / ours2:7.2f}"
                  f" {cpu_lazrs / cpu_ours1:13.2f}")
            total_points += points
            for key, seconds in (("ours1", ours1), ("ours2", ours2), ("lazrs", lazrs), ("laszip", laszip),
                                 ("cpu ours1", cpu_ours1), ("cpu lazrs", cpu_lazrs)):
                totals[key] += seconds
        print(f"all files: ours single-thread is {totals['lazrs'] / totals['ours1']:.2f}x laspy+lazrs, "
              f"{totals['laszip'] / totals['ours1']:.2f}x laspy+laszip; two threads give "
              f"{totals['ours1'] / totals['ours2']:.2f}x one thread ({total_points} points); "
              f"in CPU time ours single-thread is {totals['cpu lazrs'] / totals['cpu ours1']:.2f}x laspy+lazrs")


if __name__ == "__main__":
    main()
