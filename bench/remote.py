"""Remote COPC benchmark: small geometries over four COPC tiles served over HTTP.

Four tiles of bench/copc.py's kind, --copies x --copies blocks of the merged lone-star
survey each (default 8: about 33 million points and 330 m square per tile; 4 gives
bench/copc.py's 8.3 million), built once and cached in --dir, are served by nginx on a
loopback port, directly and through a proxy in this script that adds --delay (20 ms)
before every request, as a distant server would. For cylinders of 1 to 10 m radius and
a 10 m box across the corner the four tiles share, it compares, on the same URLs:

  * vantrel.extract (byte ranges through libcurl, VANTREL_HTTP_CONNECTIONS at once),
  * a laspy user's script (bench/copc_peer.py: laspy.CopcReader.query per tile),

each running in its own Python process that stays up (bench/remote_worker.py), timed
inside it: one warm-up, then the median of --repeat runs. For each it prints the
requests nginx served and the bytes it sent (one run), the share of the touched tiles'
bytes that is, the rounds of requests (through the proxy: a request that reached it
after one of its round's answers had left starts a new round), the time, and laspy's
time over vantrel's, in wall and in CPU time (every thread of each worker process).
Last, the 5 m cylinder's transfer at both tile sizes (4 x 4 and 8 x 8 copies; the other
size's tiles are built in their own cache folder). Nothing is asserted.

The index lists the tiles' URLs and is written by `vantrel index` over them, so it
stores each tile's layout (its header, VLRs and COPC hierarchy pages, with the object's
validators): vantrel asks for a query's chunks in its first round trip. --no-layouts
writes it without them (vantrel then reads each tile's head and tail first, one round
more); laspy reads the same index either way.

    python3 bench/remote.py [--repeat K] [--delay SECONDS] [--copies N] [--dir FOLDER] [--no-layouts]
"""
import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "python"))
import copc  # noqa: E402
from remote_servers import DelayingProxy, Nginx, rounds  # noqa: E402


def cases(rows):
    bounds = [b for _, b in rows]
    corner_x = (bounds[0][2] + bounds[1][0]) / 2
    corner_y = (bounds[0][3] + bounds[2][1]) / 2
    cx, cy = bounds[0][0] + 20.0, bounds[0][1] + 22.0
    out = [(f"cylinder r={r:g} m", ["cylinder", cx, cy, r]) for r in (1.0, 2.0, 5.0, 10.0)]
    out.append(("box 10 m across the 4 tiles' corner", ["box", corner_x - 5, corner_y - 5, corner_x + 5, corner_y + 5]))
    return out


def touched(rows, geometry):
    kind, *v = geometry
    lo_x, lo_y, hi_x, hi_y = (v[0] - v[2], v[1] - v[2], v[0] + v[2], v[1] + v[2]) if kind == "cylinder" else v[:4]
    return [t for t, (a, b, c, d) in rows if c >= lo_x and hi_x >= a and d >= lo_y and hi_y >= b]


class Worker:
    def __init__(self, side, build):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(build / "bindings"), os.environ.get("PYTHONPATH", "")]))
        self.process = subprocess.Popen([sys.executable, str(REPO / "bench" / "remote_worker.py"), side],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def run(self, index, output, geometry):
        self.process.stdin.write(json.dumps({"index": str(index), "output": str(output), "geometry": geometry}) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("a benchmark worker died")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def measure(worker, web, proxy, index, output, geometry, repeat):
    worker.run(index, output, geometry)  # warm-up
    mark, proxy_mark = len(web.log()), len(proxy.served)
    first = worker.run(index, output, geometry)
    served = web.log()[mark:]
    runs = [first] + [worker.run(index, output, geometry) for _ in range(repeat - 1)]
    return {"seconds": statistics.median(r["seconds"] for r in runs),
            "cpu": statistics.median(r["cpu_seconds"] for r in runs), "points": first["points_written"],
            "requests": len(served), "bytes": sum(row[2] for row in served),
            "rounds": rounds(proxy.served[proxy_mark:proxy_mark + len(served)]) if proxy.served[proxy_mark:] else None}


def default_folder(copies):
    name = "vantrel-bench-copc" if copies == copc.COPIES else f"vantrel-bench-copc-{copies}x{copies}"
    return Path(tempfile.gettempdir()) / name


def tile_sizes(folder, rows):
    return {t: (folder / f"tile-{t}.copc.laz").stat().st_size for t, _ in rows}


def write_index(index, base, rows, build, layouts):
    """The tiles at `base` indexed by `vantrel index` (their footprints are the headers'
    bounds, the rows' own), storing their layouts unless `layouts` is false."""
    index.unlink(missing_ok=True)
    urls = [f"{base}/tile-{t}.copc.laz" for t, _ in rows]
    done = subprocess.run([str(build / "cli" / "vantrel"), "index", *urls, "-o", str(index),
                           *([] if layouts else ["--no-layouts"])], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"vantrel index failed: {done.stderr.strip()}")
    return index


def compare(workers, folder, rows, delay, repeat, build, layouts):
    sizes = tile_sizes(folder, rows)
    out = folder / "out"
    out.mkdir(exist_ok=True)
    with Nginx(folder) as web, DelayingProxy(web.url, delay=delay) as proxy:
        for label, base in (("loopback", web.url), (f"loopback + {delay * 1000:g} ms per request", proxy.url)):
            index = write_index(folder / "remote.gpkg", base, rows, build, layouts)
            stored = os.path.getsize(index) - os.path.getsize(write_index(folder / "plain.gpkg", base, rows, build, False))
            print(f"\n{label}: 4 COPC tiles of {sum(sizes.values()) / 2**20:.0f} MiB; index "
                  f"{'with' if layouts else 'without'} stored layouts ({stored / len(rows) / 1024:.1f} KiB a tile "
                  f"more than without); median of {repeat} "
                  f"runs after a warm-up; KiB, requests and rounds of one run; load average "
                  f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
            print(f"{'geometry':36} {'points':>7} {'touched':>8} | {'vantrel':>7} {'req':>4} {'rnd':>3} {'KiB':>7} "
                  f"{'share':>6} | {'laspy':>7} {'req':>4} {'rnd':>3} {'KiB':>7} | {'laspy/v':>7} {'CPU':>6}")
            ratios = []
            for name, geometry in cases(rows):
                got = {side: measure(w, web, proxy, index, out / f"{side}.las", geometry, repeat)
                       for side, w in workers.items()}
                ours, peer = got["vantrel"], got["laspy"]
                if ours["points"] != peer["points"]:
                    sys.exit(f"{name}: kept points differ: {ours} / {peer}")
                touched_bytes = sum(sizes[t] for t in touched(rows, geometry))
                ratios.append(peer["seconds"] / ours["seconds"])
                rnd = {side: "-" if got[side]["rounds"] is None else got[side]["rounds"] for side in got}
                print(f"{name:36} {ours['points']:7d} {touched_bytes / 2**20:6.1f}Mi | "
                      f"{ours['seconds']:7.3f} {ours['requests']:4d} {rnd['vantrel']:>3} {ours['bytes'] / 1024:7.0f} "
                      f"{100 * ours['bytes'] / touched_bytes:5.2f}% | "
                      f"{peer['seconds']:7.3f} {peer['requests']:4d} {rnd['laspy']:>3} {peer['bytes'] / 1024:7.0f} | "
                      f"{ratios[-1]:6.1f}x {peer['cpu'] / ours['cpu']:5.1f}x", flush=True)
            print(f"median laspy / vantrel: {statistics.median(ratios):.1f}x; load average "
                  f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def cylinder_share(worker, copies, radius, build, layouts):
    """(points kept, tile points, bytes sent, tile bytes) of vantrel's cylinder of `radius`
    at the usual place in tile 0 of the tiles of `copies` x `copies` blocks."""
    folder = default_folder(copies)
    folder.mkdir(parents=True, exist_ok=True)
    rows = copc.build_tiles(folder, copies)
    geometry = next(g for _, g in cases(rows) if g[0] == "cylinder" and g[3] == radius)
    with Nginx(folder) as web:
        index = write_index(folder / "remote.gpkg", web.url, rows, build, layouts)
        (folder / "out").mkdir(exist_ok=True)
        mark = len(web.log())
        got = worker.run(index, folder / "out" / "share.las", geometry)
        served = web.log()[mark:]
    with open(folder / "tile-0.copc.laz", "rb") as tile:
        tile_points = struct.unpack("<Q", tile.read(255)[247:255])[0]  # LAS 1.4's 64-bit point count
    return got["points_written"], tile_points, sum(row[2] for row in served), tile_sizes(folder, rows)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--delay", type=float, default=0.020)
    parser.add_argument("--copies", type=int, default=8, help="blocks per axis of each tile (default 8)")
    parser.add_argument("--dir", help="the tiles' cache folder (default: one per --copies in the temporary folder)")
    parser.add_argument("--no-layouts", action="store_true", help="index the URLs without storing their layouts")
    args = parser.parse_args()
    folder = Path(args.dir) if args.dir else default_folder(args.copies)
    folder.mkdir(parents=True, exist_ok=True)
    rows = copc.build_tiles(folder, args.copies)
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))

    workers = {side: Worker(side, build) for side in ("vantrel", "laspy")}
    try:
        compare(workers, folder, rows, args.delay, args.repeat, build, not args.no_layouts)
        print("\nthe 5 m cylinder at both tile sizes (vantrel, on loopback; nodes of at most 60,000 points):")
        for copies in sorted({copc.COPIES, 8, args.copies}):
            kept, tile_points, sent, tile_bytes = cylinder_share(workers["vantrel"], copies, 5.0, build,
                                                                 not args.no_layouts)
            print(f"  {copies} x {copies} copies: {tile_points / 1e6:.1f} M points, {tile_bytes / 2**20:.1f} MiB a tile; "
                  f"keeps {kept} points ({100 * kept / tile_points:.2f} % of the tile's); "
                  f"transfers {sent / 1024:.0f} KiB ({100 * sent / tile_bytes:.2f} % of the tile's bytes)")
    finally:
        for worker in workers.values():
            worker.close()


if __name__ == "__main__":
    main()
