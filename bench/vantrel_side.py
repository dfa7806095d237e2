"""vantrel's side of the benchmarks that run in Python: one extraction through the
module, with the geometry given as the tools and the peers take it.

    extract(INDEX, OUTPUT, "box", MIN_X, MIN_Y, MAX_X, MAX_Y [, MIN_Z, MAX_Z])
    extract(INDEX, OUTPUT, "cylinder", CX, CY, RADIUS)
    extract(INDEX, OUTPUT, "frustum", OX, OY, OZ, PHI1, THETA1, PHI2, THETA2, DMIN, DMAX)

The module comes from the build folder (VANTREL_BUILD_DIR, else build/test), else from
the installed package.
"""
import os
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def import_vantrel():
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))
    for module in sorted(build.glob("**/vantrel*.so")):
        sys.path.insert(0, str(module.parent))
        break
    import vantrel
    return vantrel


vantrel = import_vantrel()


def geometry(kind, *numbers):
    v = [float(n) for n in numbers]
    if kind == "box":
        min_x, min_y, max_x, max_y, *z = v
        return vantrel.BoundingBox(min_x, max_x, min_y, max_y, *z)
    if kind == "cylinder":
        return vantrel.Cylinder(*v)
    if kind == "frustum":
        return vantrel.Frustum(*v)
    raise ValueError(f"unknown geometry {kind}")


def extract(index, output, kind, *numbers):
    stats = vantrel.extract(str(index), str(output), geometry(kind, *numbers))
    return {"tiles_processed": stats.tiles_processed, "points_read": stats.points_read,
            "points_written": stats.points_written, "module": vantrel.__file__}
