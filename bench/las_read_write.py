"""Read the largest LAS file of the shared data and write it back: las_copy (our reader
and writer, one process per run) against laspy's read + write in the same run.

Prints points per second of each and the ratio; asserts nothing about time.
Usage: python3 bench/las_read_write.py [--repeat N]   (tools under $VANTREL_BUILD_DIR)
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import laspy

REPO = Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"


def find_tool(name):
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    for candidate in [build / name, *sorted(build.glob(f"**/{name}"))]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit(f"{name} is not built under {build} (set VANTREL_BUILD_DIR)")


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    files = sorted(DATA.glob("**/*.las"), key=lambda p: p.stat().st_size)
    if not files:
        raise SystemExit(f"no LAS file under {DATA}")
    source = files[-1]
    count = laspy.read(str(source)).header.point_count
    copy = find_tool("las_copy")
    print(f"{source.name}: {count} points, {source.stat().st_size} bytes, best of {args.repeat}")
    with tempfile.TemporaryDirectory() as tmp:
        for extension in ("las", "laz"):
            ours_out = Path(tmp) / f"ours.{extension}"
            theirs_out = Path(tmp) / f"theirs.{extension}"

            def ours():
                subprocess.run([str(copy), str(source), str(ours_out)], check=True)

            def theirs():
                laspy.read(str(source)).write(str(theirs_out))

            ours_best, ours_median = best_of(args.repeat, ours)
            theirs_best, theirs_median = best_of(args.repeat, theirs)
            print(f"LAS -> {extension.upper()}: las_copy {count / ours_best:,.0f} pts/s "
                  f"(median {count / ours_median:,.0f}), laspy {count / theirs_best:,.0f} pts/s "
                  f"(median {count / theirs_median:,.0f}); ratio las_copy/laspy {theirs_best / ours_best:.2f}")


if __name__ == "__main__":
    main()
