"""End-to-end extractions over the real lone-star tiles, indexed by ogr2ogr.

Each extraction (through core/tools/extract_tool) must give, record for record, the
points a reference computes here with laspy and numpy from the geometry formulas,
concatenated in index order; the output header comes from the first selected tile.
"""
import json
import math
import shutil
import subprocess

import laspy
import numpy as np
import pytest

TWO_PI = 6.283185307179586
DEG = 0.017453292519943295


@pytest.fixture(scope="module")
def tiles(tmp_path_factory, shared_data):
    """The tiles in a deliberately unsorted index order, and an index written by ogr2ogr."""
    if shutil.which("ogr2ogr") is None:
        pytest.skip("ogr2ogr (gdal-bin) is not installed")
    lone_star = shared_data / "tiles" / "lone-star"
    order = [lone_star / f"split-{i}.laz" for i in (3, 1, 4, 2)]
    features = []
    for path in order:
        h = laspy.open(path).header
        x0, y0, x1, y1 = h.mins[0], h.mins[1], h.maxs[0], h.maxs[1]
        ring = [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]]
        features.append({"type": "Feature", "properties": {"location": str(path)},
                         "geometry": {"type": "Polygon", "coordinates": [ring]}})
    folder = tmp_path_factory.mktemp("lone-star-index")
    geojson = folder / "tiles.geojson"
    geojson.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    index = folder / "index.gpkg"
    subprocess.run(["ogr2ogr", "-f", "GPKG", str(index), str(geojson), "-nln", "tiles"], check=True,
                   capture_output=True)
    return {"index": index, "order": order, "data": [laspy.read(p) for p in order]}


def scaled(las):
    h = las.header
    return (las.X.astype(np.float64) * h.scales[0] + h.offsets[0],
            las.Y.astype(np.float64) * h.scales[1] + h.offsets[1],
            las.Z.astype(np.float64) * h.scales[2] + h.offsets[2])


def box_mask(g, x, y, z):
    mask = (x >= g["min_x"]) & (x <= g["max_x"]) & (y >= g["min_y"]) & (y <= g["max_y"])
    if "min_z" in g:
        mask &= (z >= g["min_z"]) & (z <= g["max_z"])
    return mask


def cylinder_mask(g, x, y, z):
    dx = x - g["cx"]
    dy = y - g["cy"]
    return g["r"] * g["r"] >= dx * dx + dy * dy


def frustum_ranges(phi1, theta1, phi2, theta2):
    dphi = abs(phi2 - phi1)
    if dphi >= 359.9 or dphi <= 0.1:
        start, end, wraps = 0.0, TWO_PI, False
    else:
        p1, p2 = (math.fmod(p * DEG, TWO_PI) for p in (phi1, phi2))
        p1, p2 = (p + TWO_PI if p < 0 else p for p in (p1, p2))
        d = abs(p2 - p1)
        if TWO_PI - d >= d:
            start, end, wraps = min(p1, p2), max(p1, p2), False
        else:
            start, end, wraps = max(p1, p2), min(p1, p2), True
    return start, end, wraps, min(theta1 * DEG, theta2 * DEG), max(theta1 * DEG, theta2 * DEG)


def frustum_mask(g, x, y, z):
    start, end, wraps, tmin, tmax = frustum_ranges(g["phi1"], g["theta1"], g["phi2"], g["theta2"])
    dx, dy, dz = x - g["ox"], y - g["oy"], z - g["oz"]
    h2 = dy * dy + dx * dx
    dist = np.sqrt(dz * dz + h2)
    mask = np.zeros(len(x), dtype=bool)
    # Trigonometry through Python's math (the C library), point by point, for the
    # candidates only: numpy's vectorised asin/atan2 may differ in the last bit.
    for i in np.nonzero((dist >= g["dmin"] * 0.999 - 1) & (dist <= g["dmax"] * 1.001 + 1))[0]:
        d = float(dist[i])
        if d < 1e-10:
            d, elevation, azimuth = 0.0, 0.0, 0.0
        else:
            elevation = math.asin(float(dz[i]) / d)
            if math.sqrt(float(h2[i])) < 1e-10:
                azimuth = 0.0
            else:
                azimuth = math.fmod(math.atan2(float(dx[i]), float(dy[i])), TWO_PI)
                if azimuth < 0:
                    azimuth += TWO_PI
        if g["dmin"] > d or d > g["dmax"] or tmin > elevation or elevation > tmax:
            continue
        if end >= 6.283185306179586:
            mask[i] = True
        elif wraps:
            mask[i] = azimuth >= start or azimuth <= end
        else:
            mask[i] = start <= azimuth <= end
    return mask


def meets(case, g, rect):
    """Tile selection for the box and the cylinder; None for the frustum."""
    x0, y0, x1, y1 = rect
    if case.startswith("box"):
        return x1 >= g["min_x"] and g["max_x"] >= x0 and y1 >= g["min_y"] and g["max_y"] >= y0
    if case == "cylinder":
        nx, ny = min(x1, max(x0, g["cx"])), min(y1, max(y0, g["cy"]))
        return g["r"] * g["r"] >= (nx - g["cx"]) ** 2 + (ny - g["cy"]) ** 2
    return None


CENTER_X, CENTER_Y = 515385.0, 4918360.0
CASES = {
    "box": (box_mask, ["box", 515378.5, 4918352.25, 515391.0, 4918371.0],
            dict(min_x=515378.5, min_y=4918352.25, max_x=515391.0, max_y=4918371.0)),
    "box3d": (box_mask, ["box", 515378.5, 4918352.25, 515391.0, 4918371.0, 2328.0, 2331.5],
              dict(min_x=515378.5, min_y=4918352.25, max_x=515391.0, max_y=4918371.0, min_z=2328.0, max_z=2331.5)),
    "cylinder": (cylinder_mask, ["cylinder", CENTER_X, CENTER_Y, 9.5], dict(cx=CENTER_X, cy=CENTER_Y, r=9.5)),
    # A sector through north, and a band across the horizontal.
    "frustum": (frustum_mask, ["frustum", CENTER_X, CENTER_Y, 2330.0, 300.0, -25.0, 80.0, 20.0, 3.0, 16.0],
                dict(ox=CENTER_X, oy=CENTER_Y, oz=2330.0, phi1=300.0, theta1=-25.0, phi2=80.0, theta2=20.0,
                     dmin=3.0, dmax=16.0)),
}


@pytest.mark.parametrize("suffix", [".las", ".laz"])
@pytest.mark.parametrize("case", list(CASES))
def test_extraction_matches_reference(tiles, tmp_path, tool, case, suffix):
    mask_of, argv, geometry = CASES[case]
    extract_tool = tool("extract_tool")
    output = tmp_path / f"out{suffix}"
    run = subprocess.run([str(extract_tool), str(tiles["index"]), str(output), argv[0], *(repr(float(v)) for v in argv[1:])],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    stats = json.loads(run.stdout)

    kept = [las.points.array[mask_of(geometry, *scaled(las))] for las in tiles["data"]]
    expected = np.concatenate(kept)
    assert len(expected) > 1000, "the case should keep a good share of points"
    assert stats["points_written"] == len(expected)

    out = laspy.read(output)
    assert out.header.point_count == len(expected)
    assert out.points.array.dtype == expected.dtype
    assert out.points.array.tobytes() == expected.tobytes()

    footprints = [(las.header.mins[0], las.header.mins[1], las.header.maxs[0], las.header.maxs[1])
                  for las in tiles["data"]]
    selected = [las for las, rect in zip(tiles["data"], footprints) if meets(case, geometry, rect)]
    if selected:  # known here for the box and the cylinder
        assert stats["tiles_processed"] == len(selected)
        assert stats["points_read"] == sum(len(las.points) for las in selected)
    # The header of the first selected tile, bounds widened to the stored grid.
    first = selected[0] if selected else tiles["data"][0]
    assert list(out.header.scales) == list(first.header.scales)
    assert list(out.header.offsets) == list(first.header.offsets)
    assert out.header.version == first.header.version
    assert out.header.point_format.id == first.header.point_format.id
    ex, ey, ez = scaled(laspy.LasData(out.header, out.points))
    for axis, values in enumerate((ex, ey, ez)):
        scale, offset = out.header.scales[axis], out.header.offsets[axis]
        assert out.header.mins[axis] == math.floor((values.min() - offset) / scale) * scale + offset
        assert out.header.maxs[axis] == math.ceil((values.max() - offset) / scale) * scale + offset
