"""What the LAZ benchmarks share: finding laz_tool and timing the median of several
runs after a warm-up, as laz_tool times its own rounds."""
import os
import statistics
import sys
import time


def find_tool(build):
    for candidate in [build / "laz_tool", *sorted(build.glob("**/laz_tool"))]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"laz_tool is not built under {build}")


def median_of(repeat, fn):
    fn()  # warm-up
    seconds = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds)
