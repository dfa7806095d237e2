"""What the LAZ benchmarks share: finding laz_tool and timing the best of several runs."""
import os
import sys
import time


def find_tool(build):
    for candidate in [build / "laz_tool", *sorted(build.glob("**/laz_tool"))]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"laz_tool is not built under {build}")


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
