"""Whole files through vantrel on one core against laspy on the same core.

Each source file gets a one-tile index (bench/make_tiles.py) and a box wider than its
footprint, so vantrel.extract reads every point and writes every point: the whole-tile
extraction. The peer (bench/las_copy_peer.py run()) reads the file with laspy (LAZ
decoded by lazrs on one thread) and writes it back the same way. Both run in Python
processes that are already running and are pinned to the same single CPU
(bench/inprocess.py: imports done, one warm-up call each, then --repeat rounds in which
each side is timed once, taking turns; medians), so neither pays for an interpreter's
start-up, neither gets a second core, and both meet the same load.

Sources: the four real lone-star LAZ tiles (format 1) and a generated format 7 scan of
1 000 000 points written through lazrs, each to LAS (the decoder's case), and the
largest real LAS file to LAS and to LAZ (the reader's and the encoder's). Prints
million points per second of each side and the ratio laspy / vantrel; asserts nothing
about time.

    python3 bench/las_read_write.py [--repeat N] [--cpu K]
"""
import argparse
import os
import statistics
import sys
import tempfile
from pathlib import Path

import laspy

REPO = Path(__file__).resolve().parents[1]
DATA = REPO.parent / "shared" / "data"
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "python"))
import make_tiles  # noqa: E402
from inprocess import Timing, Worker  # noqa: E402


def sources(workdir):
    """(source, output extension) pairs."""
    cases = [(path, "las") for path in make_tiles.lone_star_tiles()]
    from laz_scan import scan

    generated = workdir / "scan-format7.laz"
    scan(7, 1_000_000, 0, seed=7).write(generated, laz_backend=laspy.LazBackend.Lazrs)
    cases.append((generated, "las"))
    las_files = sorted(DATA.glob("las/*.las"), key=lambda p: p.stat().st_size)
    if las_files:
        cases += [(las_files[-1], "las"), (las_files[-1], "laz")]
    return cases


def alternating(calls, repeat):
    """Each (worker, args) called twice as a warm-up, then `repeat` rounds of one timed
    call each, taking turns, so that the load of a shared machine reaches every side
    alike. A Timing per call, of its timed rounds."""
    for worker, call_args in calls:
        worker.call(call_args, repeat=1)
    rounds = [[worker.call(call_args, repeat=1, warmup=0) for worker, call_args in calls] for _ in range(repeat)]
    return [Timing([r[i].seconds[0] for r in rounds], [r[i].cpu_seconds[0] for r in rounds], rounds[-1][i].result,
                   rounds[-1][i].peak_rss) for i in range(len(calls))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the one CPU both sides run on (default: the highest this process may use)")
    args = parser.parse_args()
    env = dict(os.environ, VANTREL_THREADS="1")
    ratios = []
    with tempfile.TemporaryDirectory() as tmp:
        workdir = Path(tmp)
        cases = sources(workdir)
        if not cases:
            sys.exit(f"no source file under {DATA}")
        print(f"one CPU ({args.cpu}) each; timed in running processes, warm-up calls, then {args.repeat} alternating"
              f" rounds; medians")
        print(f"{'source':28} {'to':>4} {'points':>9} {'vantrel':>9} {'laspy':>9} {'laspy/v':>8}"
              f"   (million points/s)")
        with Worker("vantrel_side:extract", env=env, cpus={args.cpu}) as ours_side, \
                Worker("las_copy_peer:run", cpus={args.cpu}) as peer_side:
            for number, (source, extension) in enumerate(cases):
                header = laspy.read(source).header
                min_x, min_y, max_x, max_y = (*header.mins[:2], *header.maxs[:2])
                index = make_tiles.write_geopackage(workdir / f"index-{number}.gpkg",
                                                    [(source, (min_x, min_y, max_x, max_y))])
                box = ["box", min_x - 1, min_y - 1, max_x + 1, max_y + 1]
                ours, peer = alternating([(ours_side, [index, workdir / f"ours.{extension}", *box]),
                                          (peer_side, [source, workdir / f"peer.{extension}"])], args.repeat)
                points = peer.result["points_written"]
                if ours.result["points_written"] != points:
                    sys.exit(f"{source.name}: vantrel wrote {ours.result['points_written']} points, laspy {points}")
                ratios.append(peer.median / ours.median)
                print(f"{source.name[:28]:28} {extension.upper():>4} {points:9d} {points / ours.median / 1e6:9.2f}"
                      f" {points / peer.median / 1e6:9.2f} {peer.median / ours.median:7.2f}x", flush=True)
    print(f"median ratio laspy / vantrel: {statistics.median(ratios):.2f}x; "
          f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
