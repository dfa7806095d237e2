"""The whole-file benchmark's peer: laspy reads a file whole (LAZ through lazrs on one
thread) and writes it back (LAZ through lazrs when OUTPUT ends in .laz).

    python3 bench/las_copy_peer.py SOURCE OUTPUT

The benchmark calls run() inside a running process (bench/inprocess.py).
"""
import json
import sys

import laspy

BACKEND = laspy.LazBackend.Lazrs


def run(source, output):
    """{"points_written"}."""
    las = laspy.read(source, laz_backend=BACKEND)
    las.write(output, laz_backend=BACKEND)
    return {"points_written": len(las.points)}


if __name__ == "__main__":
    print(json.dumps(run(*sys.argv[1:])))
