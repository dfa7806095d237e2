"""Builds tile sets with a GeoPackage tile index, for the demo and the benchmarks.

The GeoPackage is written with Python's sqlite3 alone: the metadata tables a reader
consults (gpkg_spatial_ref_sys, gpkg_contents, gpkg_geometry_columns) and one feature
table with a `location` column and polygon geometries whose blobs carry an xy envelope.

    python3 bench/make_tiles.py OUT_DIR [--grid N] [--las]

builds N x N translated copies of the four real lone-star tiles (4 * N * N tiles) in
OUT_DIR and writes OUT_DIR/index.gpkg.
"""
import argparse
import os
import sqlite3
import struct
import sys
from pathlib import Path

import laspy
import numpy as np

REPO = Path(__file__).resolve().parent.parent
LONE_STAR = REPO.parent / "shared" / "data" / "tiles" / "lone-star"


def geometry_blob(min_x, min_y, max_x, max_y):
    """A GeoPackage geometry: header with an xy envelope, then a WKB polygon."""
    header = b"GP" + bytes([0, 0x03]) + struct.pack("<i", 0)
    envelope = struct.pack("<4d", min_x, max_x, min_y, max_y)
    ring = [(min_x, min_y), (max_x, min_y), (max_x, max_y), (min_x, max_y), (min_x, min_y)]
    wkb = struct.pack("<BIII", 1, 3, 1, len(ring)) + b"".join(struct.pack("<2d", *p) for p in ring)
    return header + envelope + wkb


def write_geopackage(path, tiles, table="tiles"):
    """tiles: (location, (min_x, min_y, max_x, max_y)) in the order the rows should have."""
    path = Path(path)
    if path.exists():
        path.unlink()
    db = sqlite3.connect(path)
    try:
        db.executescript(
            """
            PRAGMA application_id = 1196444487;
            PRAGMA user_version = 10300;
            CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY,
              organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL,
              definition TEXT NOT NULL, description TEXT);
            INSERT INTO gpkg_spatial_ref_sys VALUES
              ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', NULL),
              ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL);
            CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,
              identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL
              DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE,
              max_x DOUBLE, max_y DOUBLE, srs_id INTEGER);
            CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
              geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL,
              m TINYINT NOT NULL, CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name));
            """
        )
        quoted = '"' + table.replace('"', '""') + '"'
        db.execute(f"CREATE TABLE {quoted} (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom POLYGON, location TEXT)")
        db.execute(
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES (?, 'features', ?, 0)",
            (table, table),
        )
        db.execute("INSERT INTO gpkg_geometry_columns VALUES (?, 'geom', 'POLYGON', 0, 0, 0)", (table,))
        db.executemany(
            f"INSERT INTO {quoted} (location, geom) VALUES (?, ?)",
            [(str(location), geometry_blob(*bounds)) for location, bounds in tiles],
        )
        db.commit()
    finally:
        db.close()
    return path


def footprint(las):
    h = las.header
    return (float(h.mins[0]), float(h.mins[1]), float(h.maxs[0]), float(h.maxs[1]))


def lone_star_tiles():
    if not LONE_STAR.is_dir():
        return []
    return sorted(LONE_STAR.glob("*.laz"))


def translated_copies(sources, out_dir, grid, step, suffix=".laz"):
    """Writes grid x grid copies of every source tile, each copy moved by a whole
    number of stored units so its records stay exact. Returns the index rows."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    originals = [laspy.read(path) for path in sources]
    rows = []
    for gx in range(grid):
        for gy in range(grid):
            for path, las in zip(sources, originals):
                h = las.header
                shift_x = int(round(gx * step / h.scales[0]))
                shift_y = int(round(gy * step / h.scales[1]))
                copy = laspy.LasData(h.copy(), las.points.copy())
                copy.X = las.X + shift_x
                copy.Y = las.Y + shift_y
                copy.update_header()
                target = out_dir / f"{path.stem}-{gx}-{gy}{suffix}"
                copy.write(target)
                rows.append((target, footprint(copy)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--grid", type=int, default=4)
    parser.add_argument("--las", action="store_true", help="write uncompressed tiles")
    args = parser.parse_args()
    sources = lone_star_tiles()
    if not sources:
        sys.exit(f"no tiles in {LONE_STAR}")
    rows = translated_copies(sources, args.out_dir, args.grid, 50.0, ".las" if args.las else ".laz")
    index = write_geopackage(Path(args.out_dir) / "index.gpkg", rows)
    points = sum(laspy.open(location).header.point_count for location, _ in rows)
    print(f"{len(rows)} tiles, {points} points, index {index}")


if __name__ == "__main__":
    main()
