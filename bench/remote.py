"""Remote COPC benchmark: small geometries over four COPC tiles served over HTTP.

The four tiles of bench/copc.py (about 8.3 million points each, built once and cached in
--dir) are served by nginx on a loopback port, directly and through a proxy in this
script that adds --delay (20 ms) before every request, as a distant server would. For
cylinders of 1 to 10 m radius and a 10 m box across the corner the four tiles share,
it compares, on the same URLs:

  * vantrel.extract (byte ranges through libcurl, VANTREL_HTTP_CONNECTIONS at once),
  * a laspy user's script (bench/copc_peer.py: laspy.CopcReader.query per tile),

each running in its own Python process that stays up (bench/remote_worker.py), timed
inside it: one warm-up, then the median of --repeat runs. For each it prints the
requests nginx served and the bytes it sent (one run), the share of the touched tiles'
bytes that is, and the time; then laspy's time over vantrel's. Nothing is asserted.

    python3 bench/remote.py [--repeat K] [--delay SECONDS] [--dir FOLDER]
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
sys.path.insert(0, str(REPO / "bench"))
sys.path.insert(0, str(REPO / "tests" / "python"))
import copc  # noqa: E402
import make_tiles  # noqa: E402
from remote_servers import DelayingProxy, Nginx  # noqa: E402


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


def measure(worker, web, index, output, geometry, repeat):
    worker.run(index, output, geometry)  # warm-up
    mark = len(web.log())
    first = worker.run(index, output, geometry)
    served = web.log()[mark:]
    times = [first["seconds"]] + [worker.run(index, output, geometry)["seconds"] for _ in range(repeat - 1)]
    return {"seconds": statistics.median(times), "points": first["points_written"], "requests": len(served),
            "bytes": sum(row[2] for row in served)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--delay", type=float, default=0.020)
    parser.add_argument("--dir", default=str(Path(tempfile.gettempdir()) / "vantrel-bench-copc"))
    args = parser.parse_args()
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    rows = copc.build_tiles(folder)
    sizes = {t: (folder / f"tile-{t}.copc.laz").stat().st_size for t, _ in rows}
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    out = folder / "out"
    out.mkdir(exist_ok=True)

    workers = {side: Worker(side, build) for side in ("vantrel", "laspy")}
    try:
        with Nginx(folder) as web, DelayingProxy(web.url, delay=args.delay) as proxy:
            for label, base in (("loopback", web.url), (f"loopback + {args.delay * 1000:g} ms per request", proxy.url)):
                index = folder / "remote.gpkg"
                index.unlink(missing_ok=True)
                make_tiles.write_geopackage(index, [(f"{base}/tile-{t}.copc.laz", bounds) for t, bounds in rows])
                print(f"\n{label}: 4 COPC tiles of {sum(sizes.values()) / 2**20:.0f} MiB; median of {args.repeat} "
                      f"runs after a warm-up; KiB and requests of one run")
                print(f"{'geometry':36} {'points':>7} {'touched':>8} | {'vantrel':>7} {'req':>4} {'KiB':>7} "
                      f"{'share':>6} | {'laspy':>7} {'req':>4} {'KiB':>7} | {'laspy/v':>7}")
                ratios = []
                for name, geometry in cases(rows):
                    got = {side: measure(w, web, index, out / f"{side}.las", geometry, args.repeat)
                           for side, w in workers.items()}
                    ours, peer = got["vantrel"], got["laspy"]
                    if ours["points"] != peer["points"]:
                        sys.exit(f"{name}: kept points differ: {ours} / {peer}")
                    touched_bytes = sum(sizes[t] for t in touched(rows, geometry))
                    ratios.append(peer["seconds"] / ours["seconds"])
                    print(f"{name:36} {ours['points']:7d} {touched_bytes / 2**20:6.1f}Mi | "
                          f"{ours['seconds']:7.3f} {ours['requests']:4d} {ours['bytes'] / 1024:7.0f} "
                          f"{100 * ours['bytes'] / touched_bytes:5.2f}% | "
                          f"{peer['seconds']:7.3f} {peer['requests']:4d} {peer['bytes'] / 1024:7.0f} | "
                          f"{ratios[-1]:6.1f}x", flush=True)
                print(f"median laspy / vantrel: {statistics.median(ratios):.1f}x")
    finally:
        for worker in workers.values():
            worker.close()


if __name__ == "__main__":
    main()
