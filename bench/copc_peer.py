"""The COPC benchmark's peer: a laspy user's script for the same extraction.

    python3 bench/copc_peer.py INDEX OUTPUT box MIN_X MIN_Y MAX_X MAX_Y [MIN_Z MAX_Z]
    python3 bench/copc_peer.py INDEX OUTPUT cylinder CX CY RADIUS

Selects the tiles whose GeoPackage envelope meets the geometry's bounds (sqlite3), asks
laspy.CopcReader.query for the points of each within those bounds, keeps the points
inside the geometry (numpy), writes them with the first tile's header (LAZ when
OUTPUT ends in .laz) and prints {"tiles_processed", "points_written"} as JSON. The
benchmark calls run() inside a running process (bench/inprocess.py).
"""
import json
import sqlite3
import struct
import sys

import laspy
import numpy as np


def envelope(blob):
    order = "<" if blob[3] & 1 else ">"
    min_x, max_x, min_y, max_y = struct.unpack(order + "4d", blob[8:40])
    return min_x, min_y, max_x, max_y


def selected_tiles(index, bounds):
    db = sqlite3.connect(index)
    try:
        rows = db.execute("SELECT location, geom FROM tiles").fetchall()
    finally:
        db.close()
    min_x, min_y, max_x, max_y = bounds
    return [location for location, blob in rows
            if (lambda e: e[2] >= min_x and max_x >= e[0] and e[3] >= min_y and max_y >= e[1])(envelope(blob))]


def run(index, output, kind, *numbers):
    """The extraction; {"tiles_processed", "points_written"}."""
    values = [float(v) for v in numbers]
    if kind == "box":
        min_x, min_y, max_x, max_y, *z = values
        bounds2d = (min_x, min_y, max_x, max_y)
        mins, maxs = ([min_x, min_y, z[0]], [max_x, max_y, z[1]]) if z else ([min_x, min_y], [max_x, max_y])

        def inside(p):
            keep = (p.x >= min_x) & (p.x <= max_x) & (p.y >= min_y) & (p.y <= max_y)
            if z:
                keep &= (p.z >= z[0]) & (p.z <= z[1])
            return keep
    else:
        cx, cy, radius = values
        bounds2d = (cx - radius, cy - radius, cx + radius, cy + radius)
        mins, maxs = [cx - radius, cy - radius], [cx + radius, cy + radius]

        def inside(p):
            dx, dy = np.asarray(p.x) - cx, np.asarray(p.y) - cy
            return radius * radius >= dx * dx + dy * dy

    query = laspy.copc.Bounds(mins=np.array(mins), maxs=np.array(maxs))
    tiles = selected_tiles(index, bounds2d)
    kept, header = [], None
    for location in tiles:
        with laspy.CopcReader.open(location) as reader:
            if header is None:
                header = reader.header
            points = reader.query(query)
        kept.append(points.array[np.asarray(inside(points), dtype=bool)])
    written = 0
    if header is not None:
        records = np.concatenate(kept)
        written = len(records)
        out = laspy.LasData(laspy.LasHeader(point_format=header.point_format, version=header.version))
        out.header.scales, out.header.offsets = header.scales, header.offsets
        out.points = laspy.ScaleAwarePointRecord(records, header.point_format, header.scales, header.offsets)
        out.write(output)
    return {"tiles_processed": len(tiles), "points_written": written}


if __name__ == "__main__":
    print(json.dumps(run(*sys.argv[1:])))
