"""Layer skipping benchmark: a small box over one layered (format 7) LAZ tile.

Builds (once, cached in --dir) one tile of a few million points from translated
copies of the lone-star tiles converted to point format 7 with laspy + lazrs, and a
one-row GeoPackage index over it, then times (a warm-up round, then the median of
--repeat rounds):

  * the chunk step alone (core/tools/layer_skip_bench, a child process timing itself)
    with layered chunks decoded positions first, the rest only for chunks that keep a
    point ("layers"), and with every chunk decoded whole before the test ("whole", the
    previous behaviour);
  * a whole extraction by vantrel.extract and the same extraction by the laspy + lazrs
    (parallel) + numpy peer (bench/extract_peer.py run()), each timed inside a Python
    process of its own that is already running (bench/inprocess.py);
  * with --baseline-build FOLDER (a build of a commit before layer skipping): that
    build's extract_tool against this build's on the same job, and both builds'
    decode_tiles decoding the tile whole (child processes on both sides).

Every round runs each job once, so that the load of a shared machine hits them alike.
Prints times and ratios; asserts nothing about them. Both chunk-step modes must keep
the same number of points, and both extractions must write the same count.

    python3 bench/layer_skip.py [--grid N] [--box-size METRES] [--repeat K] [--dir FOLDER]
                                [--baseline-build FOLDER]
"""
import argparse
import json
import resource
import statistics
import sys
import tempfile
from pathlib import Path

import laspy
import numpy as np

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
import make_tiles  # noqa: E402
from extract import find_tool, timed_child  # noqa: E402
from inprocess import Worker  # noqa: E402


def find_tool_in(build, name):
    build = Path(build)
    for candidate in [build / name, *build.glob(f"**/{name}")]:
        if candidate.is_file():
            return candidate
    sys.exit(f"{name} is not built under {build}")


def build_tile(folder, grid):
    """One format-7 LAZ tile of grid x grid shifted copies of the lone-star tiles."""
    folder = Path(folder)
    tile = folder / f"layered-{grid}.laz"
    index = folder / f"layered-{grid}.gpkg"
    if tile.exists() and index.exists():
        return tile, index
    sources = make_tiles.lone_star_tiles()
    if not sources:
        sys.exit("the lone-star tiles are absent (shared/data/tiles/lone-star)")
    originals = [laspy.read(path) for path in sources]
    header = originals[0].header
    step = 100.0
    parts = []
    for gx in range(grid):
        for gy in range(grid):
            for las in originals:
                # Whole stored units, so that every copy's records stay exact.
                xs = las.X + int(round(gx * step / header.scales[0]))
                ys = las.Y + int(round(gy * step / header.scales[1]))
                zs = las.Z
                parts.append((xs, ys, zs, las))
    count = sum(len(p[0]) for p in parts)
    out_header = laspy.LasHeader(point_format=7, version="1.4")
    out_header.scales = header.scales
    out_header.offsets = header.offsets
    out = laspy.LasData(out_header)
    out.points = laspy.ScaleAwarePointRecord.zeros(count, header=out_header)
    at = 0
    for xs, ys, zs, las in parts:
        n = len(xs)
        sl = slice(at, at + n)
        out.X[sl] = xs
        out.Y[sl] = ys
        out.Z[sl] = zs
        out.intensity[sl] = las.intensity
        out.return_number[sl] = np.clip(las.return_number, 1, 15)
        out.number_of_returns[sl] = np.clip(las.number_of_returns, 1, 15)
        out.classification[sl] = las.classification
        out.gps_time[sl] = las.gps_time
        out.point_source_id[sl] = las.point_source_id
        out.user_data[sl] = las.user_data
        out.red[sl] = las.intensity
        out.green[sl] = las.intensity // 2
        out.blue[sl] = 255
        at += n
    out.update_header()
    out.write(tile, laz_backend=laspy.LazBackend.LazrsParallel)
    make_tiles.write_geopackage(index, [(tile, make_tiles.footprint(out))])
    return tile, index


def interleaved_medians(jobs, workers, repeat):
    """Runs every job (a child process) and every worker call (in a running Python
    process) once per round, a warm-up round and then `repeat` rounds, so that a change
    of load on the machine hits all of them alike; returns per job (median wall
    seconds, its last JSON output) and the median CPU seconds (user + system), which
    other processes on the machine disturb less than wall time."""
    walls = {name: [] for name in [*jobs, *workers]}
    cpus = {name: [] for name in walls}
    outputs = {}
    for round_number in range(repeat + 1):
        for name, argv in jobs.items():
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            seconds, _, out = timed_child(argv)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if round_number > 0:
                walls[name].append(seconds)
                cpus[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
            outputs[name] = json.loads(out)
        for name, (worker, args) in workers.items():
            timing = worker.call(args, repeat=1, warmup=0)
            if round_number > 0:
                walls[name] += timing.seconds
                cpus[name] += timing.cpu_seconds
            outputs[name] = timing.result
    medians = {name: (statistics.median(walls[name]), outputs[name]) for name in walls}
    return medians, {name: statistics.median(cpus[name]) for name in cpus}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=int, default=3)
    parser.add_argument("--box-size", type=float, default=20.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--dir")
    parser.add_argument("--baseline-build")
    args = parser.parse_args()
    folder = Path(args.dir) if args.dir else Path(tempfile.gettempdir()) / "vantrel-bench-layer-skip"
    folder.mkdir(parents=True, exist_ok=True)
    tile, index = build_tile(folder, args.grid)
    header = laspy.open(tile).header
    cx = (header.mins[0] + header.maxs[0]) / 2
    cy = (header.mins[1] + header.maxs[1]) / 2
    half = args.box_size / 2
    box = [f"{cx - half:.3f}", f"{cy - half:.3f}", f"{cx + half:.3f}", f"{cy + half:.3f}"]
    print(f"tile: {tile} ({header.point_count} points, format {header.point_format.id}); "
          f"box {args.box_size} m around the centre; a warm-up round, then the median of {args.repeat}")

    bench_tool = find_tool("layer_skip_bench")
    ours_out = folder / "ours.las"
    peer_out = folder / "peer.las"
    base_out = folder / "baseline.las"
    tool_out = folder / "tool.las"
    jobs = {
        "layers": [bench_tool, "layers", tile, *box],
        "whole": [bench_tool, "whole", tile, *box],
    }
    if args.baseline_build:
        jobs["tool"] = [find_tool("extract_tool"), index, tool_out, "box", *box]
        jobs["baseline"] = [find_tool_in(args.baseline_build, "extract_tool"), index, base_out, "box", *box]
        jobs["decode now"] = [find_tool("decode_tiles"), tile]
        jobs["decode baseline"] = [find_tool_in(args.baseline_build, "decode_tiles"), tile]
    with Worker("vantrel_side:extract") as ours_side, Worker("extract_peer:run") as peer_side:
        workers = {"ours": (ours_side, [index, ours_out, "box", *box]),
                   "peer": (peer_side, [index, peer_out, "box", *box])}
        medians, cpu = interleaved_medians(jobs, workers, args.repeat)
    (t_layers, layers), (t_whole, whole) = medians["layers"], medians["whole"]
    (t_ours, ours), (t_peer, peer) = medians["ours"], medians["peer"]
    if layers["kept"] != whole["kept"] or layers["points"] != whole["points"]:
        sys.exit(f"the chunk steps disagree: {layers} vs {whole}")
    if ours.get("points_written") != peer.get("points_written"):
        sys.exit(f"the extractions disagree: {ours} vs {peer}")

    print(f"kept points: {layers['kept']} of {layers['points']}; the chunk step's own clock: "
          f"{layers['seconds']:.3f} s with layers skipped, {whole['seconds']:.3f} s whole")
    print("                           wall (median) CPU (median)")
    print(f"chunk step, layers skipped : {t_layers:8.3f} s   {cpu['layers']:8.3f} s")
    print(f"chunk step, whole decode   : {t_whole:8.3f} s   {cpu['whole']:8.3f} s")
    print(f"  whole / layers           : {t_whole / t_layers:8.2f}x   {cpu['whole'] / cpu['layers']:8.2f}x")
    print(f"vantrel.extract            : {t_ours:8.3f} s   {cpu['ours']:8.3f} s")
    print(f"laspy+lazrs+numpy peer     : {t_peer:8.3f} s   {cpu['peer']:8.3f} s")
    print(f"  peer / vantrel           : {t_peer / t_ours:8.2f}x   {cpu['peer'] / cpu['ours']:8.2f}x")
    if args.baseline_build:
        (t_base, base), (t_tool, tool) = medians["baseline"], medians["tool"]
        if base.get("points_written") != tool.get("points_written") or base_out.read_bytes() != tool_out.read_bytes():
            sys.exit(f"the builds wrote different outputs: {base} vs {tool}")
        c_base, c_tool, c_now, c_dec_base = cpu["baseline"], cpu["tool"], cpu["decode now"], cpu["decode baseline"]
        print(f"extract_tool, this build   : {t_tool:8.3f} s   {c_tool:8.3f} s")
        print(f"extract_tool, baseline     : {t_base:8.3f} s   {c_base:8.3f} s   (same output bytes)")
        print(f"  baseline / this build    : {t_base / t_tool:8.2f}x   {c_base / c_tool:8.2f}x")
        t_dec_now, t_dec_base = medians["decode now"][0], medians["decode baseline"][0]
        print(f"whole decode, this build   : {t_dec_now:8.3f} s   {c_now:8.3f} s")
        print(f"whole decode, baseline     : {t_dec_base:8.3f} s   {c_dec_base:8.3f} s")
        print(f"  baseline / this build    : {t_dec_base / t_dec_now:8.2f}x   {c_dec_base / c_now:8.2f}x")

if __name__ == "__main__":
    main()
