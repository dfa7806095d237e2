"""The three sides of bench/many.py, each run inside its own long-running worker process
(bench/inprocess.py). Every side reads the same jobs file: one line per pole, "x y
radius", and writes one LAZ file per pole into OUT_DIR (pole-NNNN.laz).

    each(INDEX, POLES, OUT_DIR [, SUFFIX])   vantrel.extract_each, all poles in one pass
    loop(INDEX, POLES, OUT_DIR)              vantrel.extract once per pole
    peer(INDEX, POLES, OUT_DIR)              laspy (lazrs) + numpy, once per pole: read
                                             each tile the circle's square meets, keep the
                                             points inside, write them
"""
from pathlib import Path

import laspy
import numpy as np

from extract_peer import read_index
from vantrel_side import vantrel

BACKEND = laspy.LazBackend.LazrsParallel


def read_poles(path):
    return [tuple(float(v) for v in line.split()) for line in Path(path).read_text().splitlines() if line]


def _summary(results):
    failed = [r for r in results if isinstance(r, ValueError)]
    kept = sum(r.points_written for r in results if not isinstance(r, ValueError))
    return {"jobs": len(results), "failed": len(failed), "points_written": kept}


def each(index, poles, out_dir, suffix=".laz"):
    jobs = [(f"{out_dir}/pole-{i:04d}{suffix}", vantrel.Cylinder(x, y, r))
            for i, (x, y, r) in enumerate(read_poles(poles))]
    return _summary(vantrel.extract_each(str(index), jobs))


def loop(index, poles, out_dir):
    results = []
    for i, (x, y, r) in enumerate(read_poles(poles)):
        try:
            results.append(vantrel.extract(str(index), f"{out_dir}/pole-{i:04d}.laz", vantrel.Cylinder(x, y, r)))
        except ValueError as error:
            results.append(error)
    return _summary(results)


def peer(index, poles, out_dir):
    rows = read_index(str(index))
    kept_total = 0
    for i, (x, y, r) in enumerate(read_poles(poles)):
        kept, header = [], None
        for location, (min_x, min_y, max_x, max_y) in rows:
            if max_x < x - r or min_x > x + r or max_y < y - r or min_y > y + r:
                continue
            las = laspy.read(location, laz_backend=BACKEND)
            header = header or las.header
            dx = np.asarray(las.x) - x
            dy = np.asarray(las.y) - y
            kept.append(las.points.array[r * r >= dx * dx + dy * dy])
        if header is None:
            continue
        points = np.concatenate(kept)
        if len(points) == 0:
            continue
        out = laspy.LasData(laspy.LasHeader(point_format=header.point_format, version=header.version))
        out.header.scales, out.header.offsets = header.scales, header.offsets
        out.points = laspy.ScaleAwarePointRecord(points, header.point_format, header.scales, header.offsets)
        out.write(f"{out_dir}/pole-{i:04d}.laz", laz_backend=BACKEND)
        kept_total += len(points)
    return {"jobs": i + 1, "points_written": kept_total}

