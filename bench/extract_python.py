"""The 64-tile extraction from Python: how long vantrel.extract takes, and how freely a
second Python thread runs meanwhile.

Builds (once, cached, as bench/extract.py does) 64 translated copies of the lone-star
tiles, then, in child processes that import the module from a build folder:

  * times vantrel.extract over every tile (LAZ output) and over the middle quarter (LAS
    output): one warm-up, then the median of --repeat runs, each timed inside the child;
  * runs a thread that sleeps 1 ms per tick, idle for a second and then during each timed
    extraction, and reports its rate during the extraction as a share of its idle rate
    (a thread starved of the interpreter lock ticks a few times a second);
  * as the peer, the same thread's rate while the `vantrel` command runs the same
    extraction in a child process: the share the busy cores alone leave it, with no
    interpreter lock involved.

With --baseline BUILD_DIR the module of another build (for example the previous
commit's) runs in alternation with this one and the ratios between the two are
printed. Nothing is asserted; the numbers are printed.

    python3 bench/extract_python.py [--repeat K] [--dir FOLDER] [--baseline BUILD]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

WORKER = r"""
import json, subprocess, sys, time
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
import vantrel
from thread_ticks import tick_rate
index, output, repeat, command = sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
bounds = [float(v) for v in sys.argv[7:11]]
geometry = vantrel.BoundingBox(bounds[0], bounds[2], bounds[1], bounds[3])

vantrel.extract(index, output, geometry)  # warm-up: page cache, pool threads
idle = tick_rate(1.0)
times, rates = [], []
for _ in range(repeat):
    start = time.perf_counter()
    vantrel.extract(index, output, geometry)
    times.append(time.perf_counter() - start)
for _ in range(repeat):
    rates.append(tick_rate(0, lambda: vantrel.extract(index, output, geometry)))
argv = [command, "extract", index, output, "--box", *map(str, (bounds[0], bounds[2], bounds[1], bounds[3]))]
peer = [tick_rate(0, lambda: subprocess.run(argv, check=True, capture_output=True)) for _ in range(repeat)]
print(json.dumps({"times": times, "idle": idle, "rates": rates, "peer": peer}))
"""


def run_worker(bindings, index, output, repeat, command, bounds):
    done = subprocess.run([sys.executable, "-c", WORKER, str(bindings), str(REPO / "tests" / "python"), str(index),
                           str(output), str(repeat), str(command),
                           *map(str, bounds)], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"the worker for {bindings} failed: {done.stderr}")
    return json.loads(done.stdout)


def bindings_of(build):
    folder = Path(build) / "bindings"
    if not any(folder.glob("vantrel*.so")):
        sys.exit(f"no vantrel module under {folder}; build the target vantrel there")
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=1, help="alternations of this build and the baseline")
    parser.add_argument("--dir", default=Path(tempfile.gettempdir()) / "vantrel-bench")
    parser.add_argument("--baseline", help="a build folder whose module runs beside this one")
    args = parser.parse_args()
    sys.path.insert(0, str(REPO / "bench"))
    import extract  # the tile set and its cache  # noqa: E402

    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    index, rows, total = extract.tile_set(folder, 4)
    min_x, min_y = min(r[0] for _, r in rows), min(r[1] for _, r in rows)
    max_x, max_y = max(r[2] for _, r in rows), max(r[3] for _, r in rows)
    w, h = max_x - min_x, max_y - min_y
    cases = [("all 64 tiles", ".laz", (min_x - 1, min_y - 1, max_x + 1, max_y + 1)),
             ("middle quarter", ".las", (min_x + w / 4, min_y + h / 4, max_x - w / 4, max_y - h / 4))]
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    command = build / "cli" / "vantrel"
    if not command.is_file():
        sys.exit(f"the vantrel command is not built under {build}")
    builds = {"this build": bindings_of(build)}
    if args.baseline:
        builds["baseline"] = bindings_of(args.baseline)
    print(f"{len(rows)} LAZ tiles, {total} points, {os.cpu_count()} cores; medians of {args.repeat} runs"
          f" x {args.rounds} rounds per build, builds alternating")
    print(f"{'case':15} {'build':10} | {'extract s':>9} {'ticks/s idle':>12} {'during':>7} {'share':>6} |"
          f" {'during the command':>18} {'share':>6} | {'share/command share':>19}")
    medians = {}
    for name, suffix, bounds in cases:
        gathered = {build: {"times": [], "idle": [], "rates": [], "peer": []} for build in builds}
        for _ in range(args.rounds):
            for build, bindings in builds.items():
                out = run_worker(bindings, index, folder / f"python-{build.replace(' ', '-')}{suffix}",
                                 args.repeat, command, bounds)
                gathered[build]["times"] += out["times"]
                gathered[build]["peer"] += out["peer"]
                gathered[build]["idle"].append(out["idle"])
                gathered[build]["rates"] += out["rates"]
        for build, got in gathered.items():
            seconds = statistics.median(got["times"])
            idle = statistics.median(got["idle"])
            during = statistics.median(got["rates"])
            peer = statistics.median(got["peer"])
            medians[(name, build)] = seconds
            print(f"{name:15} {build:10} | {seconds:9.3f} {idle:12.0f} {during:7.0f} {during / idle:6.0%} |"
                  f" {peer:18.0f} {peer / idle:6.0%} | {during / peer:19.2f}", flush=True)
        if args.baseline:
            ratio = medians[(name, "baseline")] / medians[(name, "this build")]
            print(f"{name:15} baseline/this build time: {ratio:.3f}")
        for build in builds:
            (folder / f"python-{build.replace(' ', '-')}{suffix}").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
