"""Many small extractions in one pass: 1,000 poles (vertical cylinders of 1 m radius
centred on real points) over the 64-tile benchmark set (bench/extract.py's tile_set:
4 x 4 translated copies of the four lone-star tiles), one LAZ file per pole.

Three ways, each timed inside its own already-running Python process (bench/inprocess.py:
imports and interpreter start-up excluded), medians of --repeat rounds after a warm-up:

  * vantrel.extract_each: every pole in one call; each tile decoded once;
  * a loop of vantrel.extract calls, one per pole;
  * a laspy (lazrs) + numpy loop, one pole after another (each reads its tiles).

Then what writing the kept points alone costs: build/test/core/write_kept_bench loads the
poles' kept points (written once as LAS) into memory and times writing them into 1,000
LAZ files through the extraction's output writer, side by side on every core. No pass
can write its outputs faster than that, so it bounds the first ratio. The slow loops are
timed on --loop-poles of the poles (default all of them) and scaled to the full count,
which is said when done; the first poles are a quick sample, not a faithful one (their
cost per pole can stray from the whole set's by 10 %), so figures to report come from
the default run over all poles. Nothing about time is asserted.

    python3 bench/many.py [--poles 1000] [--radius 1] [--repeat 3] [--loop-poles N] [--dir DIR]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import laspy
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import extract as extract_bench  # noqa: E402
from inprocess import Worker  # noqa: E402


def pick_poles(rows, count, radius, seed=1000):
    """`count` (x, y, radius) centred on points drawn at random from random tiles."""
    rng = random.Random(seed)
    by_tile = {}
    for _ in range(count):
        location = rng.choice(rows)[0]
        by_tile[location] = by_tile.get(location, 0) + 1
    poles = []
    for location, n in sorted(by_tile.items()):
        las = laspy.read(location)
        picks = np.random.default_rng(rng.randrange(1 << 30)).integers(0, len(las.points), n)
        xs, ys = np.asarray(las.x), np.asarray(las.y)
        poles += [(float(xs[p]), float(ys[p]), radius) for p in picks]
    rng.shuffle(poles)
    return poles


def write_tool():
    build = Path(os.environ.get("VANTREL_BUILD_DIR", Path(__file__).resolve().parent.parent / "build" / "test"))
    tool = build / "core" / "write_kept_bench"
    if not tool.exists():
        sys.exit(f"{tool} is not built (the core's tools, VANTREL_BUILD_TOOLS)")
    return tool


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--poles", type=int, default=1000)
    parser.add_argument("--radius", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--loop-poles", type=int, default=None)
    parser.add_argument("--dir", default=Path(tempfile.gettempdir()) / "vantrel-bench")
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    index, rows, points = extract_bench.tile_set(folder, 4)

    poles = pick_poles(rows, args.poles, args.radius)
    poles_file = folder / "many-poles.txt"
    poles_file.write_text("".join(f"{x!r} {y!r} {r!r}\n" for x, y, r in poles))
    loop_count = min(args.loop_poles or args.poles, args.poles)
    loop_file = folder / "many-poles-loop.txt"
    loop_file.write_text("".join(f"{x!r} {y!r} {r!r}\n" for x, y, r in poles[:loop_count]))
    scale = args.poles / loop_count
    print(f"{len(rows)} tiles, {points} points; {args.poles} poles of {args.radius} m radius, to LAZ; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

    out = folder / "many-out"
    with Worker("many_sides:each") as each, Worker("many_sides:loop") as loop, \
            Worker("many_sides:peer") as peer:
        ours = each.call([index, poles_file, fresh(out / "each")], repeat=args.repeat)
        looped = loop.call([index, loop_file, fresh(out / "loop")], repeat=args.repeat)
        peered = peer.call([index, loop_file, fresh(out / "peer")], repeat=1)

        # The kept points once as LAS, then written again to LAZ by the tool.
        each.call([index, poles_file, fresh(out / "las"), ".las"], repeat=1, warmup=0)
    kept_files = sorted(str(p) for p in (out / "las").glob("*.las"))
    rounds = [json.loads(subprocess.run([str(write_tool()), str(fresh(out / "rewrite")), *kept_files], check=True,
                                        capture_output=True, text=True).stdout) for _ in range(args.repeat + 1)]
    alone_time = statistics.median(r["seconds"] for r in rounds[1:])

    kept = ours.result["points_written"]
    print(f"vantrel.extract_each       {ours.median:8.3f} s  cpu {np.median(ours.cpu_seconds):7.3f} s  "
          f"({kept} points kept, {ours.result['failed']} jobs without tiles)")
    loop_time = looped.median * scale
    peer_time = peered.median * scale
    note = f" (timed on {loop_count} poles, x{scale:g})" if scale != 1 else ""
    print(f"loop of vantrel.extract    {loop_time:8.3f} s  cpu {np.median(looped.cpu_seconds) * scale:7.3f} s{note}")
    print(f"laspy + numpy loop         {peer_time:8.3f} s  cpu {np.median(peered.cpu_seconds) * scale:7.3f} s{note}")
    print(f"writing the kept alone     {alone_time:8.3f} s                ({rounds[-1]['points']} points into "
          f"{rounds[-1]['files']} LAZ files, the tool's own timing)")
    ours_cpu = np.median(ours.cpu_seconds)
    print(f"ratio loop of extract / extract_each   {loop_time / ours.median:6.1f}x wall, "
          f"{np.median(looped.cpu_seconds) * scale / ours_cpu:6.1f}x cpu")
    print(f"ratio laspy loop / extract_each        {peer_time / ours.median:6.1f}x wall, "
          f"{np.median(peered.cpu_seconds) * scale / ours_cpu:6.1f}x cpu")
    print(f"writing alone / extract_each           {alone_time / ours.median:6.0%}"
          f"   (medians of {args.repeat} after a warm-up; the peer one round after a warm-up)")


if __name__ == "__main__":
    main()
