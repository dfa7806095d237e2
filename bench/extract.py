"""Extraction benchmark: vantrel against a laspy + lazrs (parallel) + numpy peer.

Builds (once, cached) a tile set of translated copies of the real lone-star tiles
(bench/make_tiles.py: 4 x 4 copies of 4 tiles = 64 LAZ tiles, about 8.3 million
points, by default; --grid changes it) in a temporary folder, then per case and output
kind reports:

  * the time of vantrel.extract and of the peer (bench/extract_peer.py run()), each
    timed inside a Python process of its own that is already running (a fresh one per
    case: imports done, one warm-up call, the median of --repeat calls;
    bench/inprocess.py), and of vantrel's decoder alone decoding the same selected
    tiles on every core (core/tools/decode_tiles, a child process: a warm-up run, then
    the median), as ratios;
  * peak resident memory of each process (ru_maxrss: the Python workers' own, the
    tool's through /usr/bin/time), against the bytes of the kept points (points
    written x record length). Both workers are Python processes, so both include the
    interpreter.

With --baseline BUILD_DIR, the extract_tool of another build (for example the
previous commit's) runs beside this build's extract_tool on every case (both child
processes, a warm-up run, then the median), and the ratios between the two are
printed too. --whole adds a box that keeps every point of the set (with --grid 10:
400 tiles, about 52 million points), the case where streaming the output matters;
--no-peer leaves the laspy peer out, which cannot hold such a set in memory quickly.

Nothing is asserted about time or memory; the numbers are printed.

    python3 bench/extract.py [--grid N] [--repeat K] [--dir FOLDER] [--baseline BUILD]
                             [--whole] [--only-whole] [--no-peer]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import laspy

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import extract_peer  # noqa: E402
import make_tiles  # noqa: E402
from inprocess import Worker  # noqa: E402


def find_tool(name, build=None):
    build = Path(build or os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    for candidate in [build / name, *build.glob(f"**/{name}")]:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"{name} is not built under {build}; set VANTREL_BUILD_DIR to a build folder")


TIME = Path("/usr/bin/time")


def timed_child(argv):
    """One run: wall time, the child's own peak RSS (bytes) and its stdout.

    The peak comes from /usr/bin/time: a child forked straight from this Python
    process would report this process's resident set as its own high-water mark."""
    argv = [str(a) for a in argv]
    measured = [str(TIME), "-f", "%M", *argv] if TIME.exists() else argv
    start = time.perf_counter()
    done = subprocess.run(measured, capture_output=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    if TIME.exists():
        peak = int(done.stderr.decode().strip().splitlines()[-1]) * 1024
    else:
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024  # an upper bound
    return elapsed, peak, done.stdout.decode()


def median_of(argv, repeat):
    """A warm-up run, then `repeat` runs: median seconds, peak RSS, last output."""
    timed_child(argv)
    runs = [timed_child(argv) for _ in range(repeat)]
    return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[-1][2]


def in_worker(target, args, repeat):
    """median seconds, the worker's peak RSS and the call's result, from a fresh worker."""
    with Worker(target) as worker:
        timing = worker.call(args, repeat)
    return timing.median, timing.peak_rss, timing.result


def tile_set(folder, grid):
    index = folder / "index.gpkg"
    marker = folder / f"grid-{grid}.done"
    if not marker.exists():
        sources = make_tiles.lone_star_tiles()
        if not sources:
            sys.exit(f"the lone-star tiles are absent: {make_tiles.LONE_STAR}")
        print(f"building {4 * grid * grid} tiles in {folder} ...", flush=True)
        for old in folder.glob("*.la[sz]"):
            old.unlink()
        rows = make_tiles.translated_copies(sources, folder, grid, 50.0)
        make_tiles.write_geopackage(index, rows)
        marker.write_text("")
    rows = extract_peer.read_index(index)
    points = sum(laspy.open(location).header.point_count for location, _ in rows)
    return index, rows, points


def cases(rows, whole=False, only_whole=False):
    min_x = min(r[0] for _, r in rows)
    min_y = min(r[1] for _, r in rows)
    max_x = max(r[2] for _, r in rows)
    max_y = max(r[3] for _, r in rows)
    cx, cy = (min_x + max_x) / 2, (min_y + max_y) / 2
    w, h = max_x - min_x, max_y - min_y
    listed = [
        ("box", ["box", cx - w / 4, cy - h / 4, cx + w / 4, cy + h / 4]),
        ("cylinder", ["cylinder", cx, cy, min(w, h) / 3]),
        ("frustum", ["frustum", cx, cy, 2330.0, 20.0, -30.0, 140.0, 15.0, 5.0, min(w, h) / 2]),
    ]
    everything = ("whole", ["box", min_x - 1, min_y - 1, max_x + 1, max_y + 1])
    if only_whole:
        return [everything]
    return listed + [everything] if whole else listed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir", default=Path(tempfile.gettempdir()) / "vantrel-bench")
    parser.add_argument("--baseline", help="a build folder whose extract_tool runs beside this one")
    parser.add_argument("--whole", action="store_true", help="add a box keeping every point")
    parser.add_argument("--only-whole", action="store_true", help="run only the box keeping every point")
    parser.add_argument("--no-peer", action="store_true", help="leave the laspy peer out")
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    extract_tool = find_tool("extract_tool") if args.baseline else None
    decode_tool = find_tool("decode_tiles")
    baseline_tool = find_tool("extract_tool", args.baseline) if args.baseline else None
    index, rows, total = tile_set(folder, args.grid)
    record_length = laspy.open(rows[0][0]).header.point_format.size
    print(f"{len(rows)} LAZ tiles, {total} points, {os.cpu_count()} cores; a warm-up, then the median of"
          f" {args.repeat} runs")
    print(f"{'case':9} {'out':4} {'tiles':>5} {'kept':>9} | {'vantrel s':>9} {'peer s':>7} {'decode s':>8} |"
          f" {'peer/vantrel':>12} {'vantrel/decode':>14} | {'RSS MB vantrel':>14} {'peer':>6} {'decode':>6}"
          f" {'kept MB':>7} {'vantrel RSS/kept':>16}")
    baseline_rows = []
    for name, argv in cases(rows, args.whole, args.only_whole):
        geometry = extract_peer.GEOMETRIES[argv[0]][0](*argv[1:])
        selected = [location for location, rect in rows if geometry.meets(rect)]
        t_decode, rss_decode, _ = median_of([decode_tool, *selected], args.repeat)
        for suffix in (".laz", ".las"):
            ours_out = folder / f"ours-{name}{suffix}"
            peer_out = folder / f"peer-{name}{suffix}"
            t_ours, rss_ours, ours = in_worker("vantrel_side:extract", [index, ours_out, *argv], args.repeat)
            if baseline_tool:
                base_out = folder / f"base-{name}{suffix}"
                tool_out = folder / f"tool-{name}{suffix}"
                t_base, rss_base, _ = median_of([baseline_tool, index, base_out, *argv], args.repeat)
                t_tool, rss_tool, _ = median_of([extract_tool, index, tool_out, *argv], args.repeat)
                same = base_out.read_bytes() == tool_out.read_bytes() == ours_out.read_bytes()
                base_out.unlink(missing_ok=True)
                tool_out.unlink(missing_ok=True)
                baseline_rows.append((name, suffix[1:], t_base, t_tool, rss_base, rss_tool, same))
            if args.no_peer:
                t_peer, rss_peer, peer = float("nan"), 0, ours
            else:
                t_peer, rss_peer, peer = in_worker("extract_peer:run", [index, peer_out, *argv], args.repeat)
            kept_bytes = ours["points_written"] * record_length
            mb = 1 << 20
            print(f"{name:9} {suffix[1:]:4} {ours['tiles_processed']:5} {ours['points_written']:9} |"
                  f" {t_ours:9.2f} {t_peer:7.2f} {t_decode:8.2f} | {t_peer / t_ours:12.2f} {t_ours / t_decode:14.2f} |"
                  f" {rss_ours / mb:14.0f} {rss_peer / mb:6.0f} {rss_decode / mb:6.0f} {kept_bytes / mb:7.0f}"
                  f" {rss_ours / max(kept_bytes, 1):16.2f}", flush=True)
            if peer["points_written"] != ours["points_written"]:
                print(f"          note: the peer kept {peer['points_written']} points (its vectorised"
                      f" trigonometry may judge boundary points differently)")
            ours_out.unlink(missing_ok=True)
            peer_out.unlink(missing_ok=True)
    if baseline_rows:
        mb = 1 << 20
        print(f"\nagainst the baseline build {args.baseline}:")
        print(f"{'case':9} {'out':4} | {'baseline s':>10} {'vantrel s':>9} {'baseline/vantrel':>16} |"
              f" {'RSS MB baseline':>15} {'vantrel':>7} {'baseline/vantrel':>16} | same bytes")
        for name, out_kind, t_base, t_ours, rss_base, rss_ours, same in baseline_rows:
            print(f"{name:9} {out_kind:4} | {t_base:10.2f} {t_ours:9.2f} {t_base / t_ours:16.2f} |"
                  f" {rss_base / mb:15.0f} {rss_ours / mb:7.0f} {rss_base / max(rss_ours, 1):16.2f} | {same}")


if __name__ == "__main__":
    main()
