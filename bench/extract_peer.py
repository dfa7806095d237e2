"""The benchmark's peer: the same extraction job done with laspy (lazrs, parallel
backend), numpy and sqlite3.

    python3 bench/extract_peer.py INDEX OUTPUT box MIN_X MIN_Y MAX_X MAX_Y
    python3 bench/extract_peer.py INDEX OUTPUT cylinder CX CY RADIUS
    python3 bench/extract_peer.py INDEX OUTPUT frustum OX OY OZ PHI1 THETA1 PHI2 THETA2 DMIN DMAX

Selects the tiles whose GeoPackage envelope meets the geometry, reads each whole,
keeps the points inside, writes them with the first selected tile's header and
prints {"tiles_processed", "points_read", "points_written"} as JSON. The benchmarks
call run() inside a running process (bench/inprocess.py).
"""
import json
import math
import sqlite3
import struct
import sys

import laspy
import numpy as np

TWO_PI = 6.283185307179586
DEG = 0.017453292519943295
BACKEND = laspy.LazBackend.LazrsParallel


def envelope(blob):
    flags = blob[3]
    order = "<" if flags & 1 else ">"
    min_x, max_x, min_y, max_y = struct.unpack(order + "4d", blob[8:40])
    return min_x, min_y, max_x, max_y


def read_index(path):
    db = sqlite3.connect(path)
    try:
        table = db.execute("SELECT table_name FROM gpkg_contents WHERE data_type = 'features' LIMIT 1").fetchone()[0]
        column = db.execute("SELECT column_name FROM gpkg_geometry_columns WHERE table_name = ?", (table,)).fetchone()[0]
        quoted = lambda name: '"' + name.replace('"', '""') + '"'
        rows = db.execute(f"SELECT location, {quoted(column)} FROM {quoted(table)}").fetchall()
    finally:
        db.close()
    return [(location, envelope(blob)) for location, blob in rows]


class Box:
    def __init__(self, min_x, min_y, max_x, max_y):
        self.b = (min_x, min_y, max_x, max_y)

    def meets(self, r):
        return r[2] >= self.b[0] and self.b[2] >= r[0] and r[3] >= self.b[1] and self.b[3] >= r[1]

    def mask(self, x, y, z):
        return (x >= self.b[0]) & (x <= self.b[2]) & (y >= self.b[1]) & (y <= self.b[3])


class Cylinder:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def meets(self, rect):
        nx = min(rect[2], max(rect[0], self.cx))
        ny = min(rect[3], max(rect[1], self.cy))
        return self.r * self.r >= (nx - self.cx) ** 2 + (ny - self.cy) ** 2

    def mask(self, x, y, z):
        dx, dy = x - self.cx, y - self.cy
        return self.r * self.r >= dx * dx + dy * dy


class Frustum:
    def __init__(self, ox, oy, oz, phi1, theta1, phi2, theta2, dmin, dmax):
        self.o = (ox, oy, oz)
        self.dmin, self.dmax = dmin, dmax
        dphi = abs(phi2 - phi1)
        if dphi >= 359.9 or dphi <= 0.1:
            self.start, self.end, self.wraps = 0.0, TWO_PI, False
        else:
            p1, p2 = (math.fmod(p * DEG, TWO_PI) % TWO_PI for p in (phi1, phi2))
            if TWO_PI - abs(p2 - p1) >= abs(p2 - p1):
                self.start, self.end, self.wraps = min(p1, p2), max(p1, p2), False
            else:
                self.start, self.end, self.wraps = max(p1, p2), min(p1, p2), True
        self.tmin, self.tmax = sorted((theta1 * DEG, theta2 * DEG))

    def in_sector(self, a):
        if self.end >= TWO_PI - 1e-9:
            return np.ones_like(a, dtype=bool) if isinstance(a, np.ndarray) else True
        if self.wraps:
            return (a >= self.start) | (a <= self.end)
        return (a >= self.start) & (a <= self.end)

    def meets(self, rect):
        # The sector's outline at both band elevations and at the horizontal.
        reaches = [d * math.cos(t) for d in (self.dmin, self.dmax) for t in (self.tmin, self.tmax)]
        if self.tmin <= 0 <= self.tmax:
            reaches += [self.dmin, self.dmax]
        bearings = [self.start, self.end] + [0.0] * self.wraps
        bearings += [c for c in (0.0, math.pi / 2, math.pi, 3 * math.pi / 2) if self.in_sector(c)]
        xs = [self.o[0]] + [self.o[0] + r * math.sin(a) for a in bearings for r in reaches]
        ys = [self.o[1]] + [self.o[1] + r * math.cos(a) for a in bearings for r in reaches]
        return rect[2] >= min(xs) and max(xs) >= rect[0] and rect[3] >= min(ys) and max(ys) >= rect[1]

    def mask(self, x, y, z):
        dx, dy, dz = x - self.o[0], y - self.o[1], z - self.o[2]
        h2 = dy * dy + dx * dx
        dist = np.sqrt(dz * dz + h2)
        with np.errstate(invalid="ignore", divide="ignore"):
            elevation = np.where(dist < 1e-10, 0.0, np.arcsin(dz / dist))
        azimuth = np.mod(np.arctan2(dx, dy), TWO_PI)
        azimuth = np.where(np.sqrt(h2) < 1e-10, 0.0, azimuth)
        inside = (dist >= self.dmin) & (dist <= self.dmax) & (elevation >= self.tmin) & (elevation <= self.tmax)
        return inside & self.in_sector(azimuth)


GEOMETRIES = {"box": (Box, 4), "cylinder": (Cylinder, 3), "frustum": (Frustum, 9)}


def run(index, output, kind, *numbers):
    """The extraction; {"tiles_processed", "points_read", "points_written"}."""
    cls, count = GEOMETRIES[kind]
    assert len(numbers) == count, f"{kind} takes {count} numbers"
    geometry = cls(*map(float, numbers))
    selected = [location for location, rect in read_index(index) if geometry.meets(rect)]
    points_read = 0
    kept = []
    header = None
    for location in selected:
        las = laspy.read(location, laz_backend=BACKEND)
        if header is None:
            header = las.header
        points_read += len(las.points)
        kept.append(las.points[geometry.mask(las.x, las.y, las.z)])
        del las
    written = sum(len(p) for p in kept)
    if written:
        out = laspy.LasData(header)
        out.points = laspy.ScaleAwarePointRecord(
            np.concatenate([p.array for p in kept]), header.point_format, header.scales, header.offsets)
        kept.clear()
        out.write(output, laz_backend=BACKEND)
    return {"tiles_processed": len(selected), "points_read": points_read, "points_written": written}


if __name__ == "__main__":
    print(json.dumps(run(*sys.argv[1:])))
