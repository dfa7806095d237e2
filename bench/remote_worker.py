"""One side of bench/remote.py, kept running so that every time is taken inside an
already-running Python process (imports and start-up are never timed): reads one JSON
command per line on stdin, runs the extraction, answers one JSON line on stdout.

    python3 bench/remote_worker.py vantrel|laspy

Command: {"index": PATH, "output": PATH, "geometry": ["cylinder", CX, CY, R] or
["box", MIN_X, MIN_Y, MAX_X, MAX_Y(, MIN_Z, MAX_Z)]}. Answer: {"seconds", "cpu_seconds" (of
every thread of this process), "points_written"}.
vantrel runs vantrel.extract; laspy runs bench/copc_peer.py's script (sqlite3,
laspy.CopcReader.query per selected tile over HTTP, numpy) in this process.
"""
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))


def vantrel_side():
    import vantrel

    def run(index, output, geometry):
        kind, *v = geometry
        if kind == "cylinder":
            shape = vantrel.Cylinder(v[0], v[1], v[2])
        else:
            shape = vantrel.BoundingBox(v[0], v[2], v[1], v[3], *v[4:])
        return vantrel.extract(index, output, shape).points_written

    return run


def laspy_side():
    import copc_peer

    def run(index, output, geometry):
        return copc_peer.run(index, output, *geometry)["points_written"]

    return run


def main():
    run = {"vantrel": vantrel_side, "laspy": laspy_side}[sys.argv[1]]()
    for line in sys.stdin:
        command = json.loads(line)
        start, start_cpu = time.perf_counter(), time.process_time()
        written = run(command["index"], command["output"], command["geometry"])
        print(json.dumps({"seconds": time.perf_counter() - start, "cpu_seconds": time.process_time() - start_cpu,
                          "points_written": written}), flush=True)


if __name__ == "__main__":
    main()
