"""Cloud-optimised LAZ tiles: vantrel leaves out the chunks whose octree cube a geometry
cannot reach, and writes exactly what reading every chunk writes.

The files come from copc_writer.py (lone-star points converted to format 6) and the
shared simple.copc.laz. The full path is the same file with the info record's record ID
changed from 1 to 2 (same size, so every offset stays): it is no longer the COPC info
record, and vantrel reads every chunk. Outputs carry no record of the "copc" user, so
both outputs must match byte for byte.
"""
import io
import json
import os
import pathlib
import pickle
import struct
import subprocess
import sys

import pytest

laspy = pytest.importorskip("laspy")
np = pytest.importorskip("numpy")
pytest.importorskip("lazrs")

import vantrel  # noqa: E402
from vantrel import BoundingBox, Cylinder, Frustum, Polygon  # noqa: E402

from copc_writer import ENTRY, cube_of, format6_records, write_copc  # noqa: E402
from test_extract import write_index  # noqa: E402

SHARED = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data"
TILE = SHARED / "tiles" / "lone-star" / "split-1.laz"
SIMPLE_COPC = SHARED / "laz" / "simple.copc.laz"
pytestmark = pytest.mark.skipif(not TILE.is_file(), reason=f"shared tiles not found at {TILE.parent}")

# The root cube is placed so that node faces fall on coordinates the points use:
# six points lie on the plane x = 515396.5, a face at every depth.
CENTER = (515396.5, 4918352.5, 2330.5)
HALFSIZE = 16.0
FACE_X = 515396.5


def info_record_at(data):
    """The info record's user ID, right after the header (375 bytes in 1.4, 393 in 1.5)."""
    at = struct.unpack_from("<H", data, 94)[0] + 2
    assert data[at:at + 4] == b"copc"
    return at


def full_path_twin(path, twin):
    data = bytearray(pathlib.Path(path).read_bytes())
    record_id_at = info_record_at(data) + 16
    assert struct.unpack_from("<H", data, record_id_at)[0] == 1
    struct.pack_into("<H", data, record_id_at, 2)
    pathlib.Path(twin).write_bytes(bytes(data))


def sorted_records(array):
    data = array.tobytes()
    size = array.dtype.itemsize
    return sorted(data[i:i + size] for i in range(0, len(data), size))


def dump(tool, path, prefix):
    subprocess.run([str(tool("las_dump")), str(path), str(prefix)], check=True, capture_output=True)
    return json.loads(pathlib.Path(f"{prefix}.json").read_text())


@pytest.fixture(scope="module")
def source():
    las = laspy.read(str(TILE))
    records, scales, offsets = format6_records(las)
    xyz = np.stack([np.asarray(las.x), np.asarray(las.y), np.asarray(las.z)], axis=1)
    return records, scales, offsets, xyz


@pytest.fixture(scope="module")
def copc_files(source, tmp_path_factory):
    """name -> (path, nodes): three layouts of the same points."""
    records, scales, offsets, _ = source
    folder = tmp_path_factory.mktemp("copc")
    layouts = {
        "thinned": dict(max_node_points=4000, thin_cells=8),
        "leaves_only": dict(max_node_points=2500, thin_cells=0),
        "nested_pages": dict(max_node_points=3000, thin_cells=4, page_depth=2),
        "thinned_1_5": dict(max_node_points=4000, thin_cells=8, minor=5),
    }
    files = {}
    for name, options in layouts.items():
        path = folder / f"{name}.copc.laz"
        nodes, _ = write_copc(path, records, 6, scales, offsets, center=CENTER, halfsize=HALFSIZE, **options)
        files[name] = (path, nodes)
    return files


def extract_both(tmp_path, path, geometry, tag):
    """(pruned result, full-path result): each (stats tuple or error text, output bytes)."""
    twin = tmp_path / f"{tag}-twin.laz"
    full_path_twin(path, twin)
    results = []
    for kind, tile in (("copc", path), ("twin", twin)):
        index = write_index(tmp_path / f"{tag}-{kind}.gpkg", [(str(tile), (-1e9, -1e9, 1e9, 1e9))])
        output = tmp_path / f"{tag}-{kind}-out.las"
        try:
            stats = vantrel.extract(index, str(output), geometry)
            outcome = (stats.tiles_processed, stats.points_read, stats.points_written)
        except ValueError as error:
            outcome = str(error).replace(str(tile), "TILE")
        data = output.read_bytes() if output.exists() else b""
        results.append((outcome, data))
    return results


def geometry_table(nodes):
    """Geometries placed against the octree of the lone-star layouts."""
    leaf = max(nodes, key=lambda n: n.key[0])
    lo_x, lo_y, lo_z, hi_x, hi_y, hi_z = cube_of(CENTER, HALFSIZE, leaf.key)
    return {
        "box on a leaf cube": BoundingBox(lo_x, hi_x, lo_y, hi_y),
        "box ending on the face x=515396.5": BoundingBox(FACE_X - 1.0, FACE_X, 4918340, 4918365),
        "box starting on the face x=515396.5": BoundingBox(FACE_X, FACE_X + 0.75, 4918340, 4918365),
        "box touching a cube corner": BoundingBox(hi_x, hi_x + 0.5, hi_y, hi_y + 0.5),
        "z slab inside one node layer": BoundingBox(515390, 515402, 4918338, 4918366, 2331.0, 2332.5),
        "z slab ending on a face": BoundingBox(515390, 515402, 4918338, 4918366, 2326.5 - 2.0, 2326.5),
        "z slab above every point": BoundingBox(515390, 515402, 4918338, 4918366, 2400.0, 2500.0),
        "box beside the points": BoundingBox(515300, 515310, 4918300, 4918310),
        "cylinder 0.5 m on a corner": Cylinder(FACE_X, 4918352.5, 0.5),
        "cylinder 2 m": Cylinder(515395.3, 4918346.1, 2.0),
        "cylinder 20 m": Cylinder(515396.5, 4918352.5, 20.0),
        "frustum across several nodes": Frustum(515393.0, 4918345.0, 2334.0, 20, -30, 70, 10, 1.0, 9.0),
        "frustum looking down": Frustum(515396.5, 4918352.5, 2345.0, 0, -90, 360, -60, 0.0, 30.0),
        # Polygons covering whole cubes: their points inside the cube are kept untested.
        "polygon covering most cubes": Polygon([(515370, 4918330), (515425, 4918330), (515425, 4918375),
                                                (515397, 4918352.7), (515370, 4918375)]),
        "polygon with a hole on the face x=515396.5": Polygon(
            [(515380, 4918336), (515412, 4918336), (515412, 4918369), (515380, 4918369)],
            [[(FACE_X, 4918345), (FACE_X + 3, 4918350), (FACE_X, 4918360)]]),
        "polygon bounded in z": Polygon([(515370, 4918330), (515425, 4918330), (515425, 4918375), (515370, 4918375)],
                                        min_z=2326.5, max_z=2334.0),
        "polygon on a leaf cube": Polygon([(lo_x, lo_y), (hi_x, lo_y), (hi_x, hi_y), (lo_x, hi_y)]),
    }


def test_laspy_reads_the_written_files_back(source, copc_files, tool, tmp_path):
    records, _, _, xyz = source
    for name, (path, nodes) in copc_files.items():
        with laspy.CopcReader.open(str(path)) as reader:
            everything = reader.query()
            bounds = laspy.copc.Bounds(mins=np.array([515394.0, 4918349.0]), maxs=np.array([515396.5, 4918351.0]))
            queried = reader.query(bounds)
        assert len(everything) == len(records)
        assert sorted_records(everything.array) == sorted_records(records), name
        inside = (xyz[:, 0] >= 515394.0) & (xyz[:, 0] <= 515396.5) & (xyz[:, 1] >= 4918349.0) & \
            (xyz[:, 1] <= 4918351.0)
        assert len(queried) >= inside.sum() > 0, name

        # vantrel sees the same octree, chunk for chunk, and every point lies in its cube.
        cubes = dump(tool, path, tmp_path / name)["chunk_cubes"]
        assert cubes == [list(cube_of(CENTER, HALFSIZE, n.key)) for n in nodes], name
        for node, cube in zip(nodes, cubes):
            points = xyz[node.indices]
            assert (points >= np.array(cube[:3])).all() and (points <= np.array(cube[3:])).all()


def test_pruned_extraction_writes_the_full_path_bytes(copc_files, tmp_path):
    kept_on_face = 0
    for name, (path, nodes) in copc_files.items():
        for n, (label, geometry) in enumerate(geometry_table(nodes).items()):
            pruned, full = extract_both(tmp_path, path, geometry, f"{name}-{n}")
            assert pruned[0] == full[0], (name, label)
            assert pruned[1] == full[1], (name, label)
            if "face x=" in label and pruned[1]:
                kept = laspy.read(io.BytesIO(pruned[1]))
                kept_on_face += int((np.asarray(kept.x) == FACE_X).sum())
    # The face geometries did keep points lying exactly on a node face.
    assert kept_on_face > 0


@pytest.mark.skipif(not SIMPLE_COPC.is_file(), reason=f"{SIMPLE_COPC} not found")
def test_shared_copc_file(tool, tmp_path):
    cubes = dump(tool, SIMPLE_COPC, tmp_path / "simple")["chunk_cubes"]
    assert cubes and len(cubes) > 1
    deepest = max(cubes, key=lambda c: c[0] - c[3])  # smallest side
    lo_x, lo_y, lo_z, hi_x, hi_y, hi_z = deepest
    mid_z = (lo_z + hi_z) / 2
    geometries = [
        BoundingBox(lo_x, hi_x, lo_y, hi_y),
        BoundingBox(hi_x, hi_x + 5, hi_y, hi_y + 5),
        BoundingBox(lo_x - 50, hi_x + 50, lo_y - 50, hi_y + 50, mid_z - 5, mid_z + 5),
        Cylinder(hi_x, hi_y, 10.0),
        Cylinder(lo_x, lo_y, 150.0),
        Frustum(lo_x, lo_y, mid_z, 10, -20, 80, 20, 0.0, 200.0),
        BoundingBox(lo_x, hi_x, lo_y, hi_y, 1e6, 2e6),
    ]
    for n, geometry in enumerate(geometries):
        pruned, full = extract_both(tmp_path, SIMPLE_COPC, geometry, f"simple-{n}")
        assert pruned == full, geometry


def corrupt(entries, how):
    data = [e for e in entries if e["point_count"] > 0]
    if how == "byte size disagrees":
        data[1]["byte_size"] += 1
    elif how == "offset disagrees":
        data[2]["offset"] += 4
    elif how == "a node is missing":
        entries.remove(data[-1])
    elif how == "a node is listed twice":
        entries.append(dict(data[3]))
    elif how == "two nodes share a key":
        data[4]["key"] = data[5]["key"]
    elif how == "counts do not add up":
        data[0]["point_count"] += 1
        data[1]["point_count"] -= 1
    return entries


@pytest.mark.parametrize("how,options", [
    ("byte size disagrees", {}),
    ("offset disagrees", {}),
    ("a node is missing", {}),
    ("a node is listed twice", {}),
    ("two nodes share a key", {}),
    ("counts do not add up", {}),
    ("root page past the end", {"info_override": {"root_hier_size": 32 * 10**6}}),
    ("root page not whole entries", {"info_override_delta": 16}),
    ("no root cube", {"info_override": {"halfsize": 0.0}}),
    ("child page past the end", {"page_depth": 1, "child_page": "past end"}),
    ("child page loops to the root", {"page_depth": 1, "child_page": "root"}),
])
def test_inconsistent_layouts_are_read_whole(source, tool, tmp_path, how, options):
    records, scales, offsets, _ = source
    path = tmp_path / "bad.copc.laz"
    options = dict(options)
    delta = options.pop("info_override_delta", 0)
    child_page = options.pop("child_page", None)
    nodes, info = write_copc(path, records, 6, scales, offsets, center=CENTER, halfsize=HALFSIZE,
                             max_node_points=4000, edit_entries=lambda e: corrupt(e, how), **options)
    data = bytearray(path.read_bytes())
    info_data = 375 + 54
    if delta:
        struct.pack_into("<Q", data, info_data + 48, info["root_hier_size"] - delta)
    if child_page:
        # The root page's last entry points to a child page: send it elsewhere.
        last = info["root_hier_offset"] + info["root_hier_size"] - ENTRY.size
        entry = list(ENTRY.unpack_from(data, last))
        assert entry[-1] == -1
        entry[4] = len(data) - 16 if child_page == "past end" else info["root_hier_offset"]
        entry[5] = 64 if child_page == "past end" else info["root_hier_size"]
        ENTRY.pack_into(data, last, *entry)
    path.write_bytes(bytes(data))

    assert dump(tool, path, tmp_path / "bad")["chunk_cubes"] is None
    with laspy.open(str(path)) as reader:  # the points themselves are intact
        assert reader.header.point_count == len(records)
    pruned, full = extract_both(tmp_path, path, Cylinder(515395.3, 4918346.1, 2.0), "bad")
    assert pruned == full
    assert pruned[0][2] > 0


def test_chunks_left_out_are_never_decoded(source, copc_files, tmp_path):
    """A damaged chunk far from the geometry stops the full path but not the pruned one;
    the pruned run still counts its points as read."""
    records, _, _, xyz = source
    path, nodes = copc_files["leaves_only"]
    far = max(nodes, key=lambda n: cube_of(CENTER, HALFSIZE, n.key)[1])
    data = bytearray(path.read_bytes())
    for at in range(far.offset + 8, far.offset + far.byte_size):
        data[at] ^= 0x5A
    damaged = tmp_path / "damaged.copc.laz"
    damaged.write_bytes(bytes(data))

    cylinder = Cylinder(515395.0, 4918342.0, 0.5)
    assert cube_of(CENTER, HALFSIZE, far.key)[1] > 4918342.0 + 1.0
    inside = ((xyz[:, 0] - 515395.0) ** 2 + (xyz[:, 1] - 4918342.0) ** 2 <= 0.25).sum()
    assert inside > 0
    pruned, full = extract_both(tmp_path, damaged, cylinder, "damaged")
    assert pruned[0] == (1, len(records), inside)
    assert full[0] != pruned[0]


# With one thread a group holds at most 65,536 points: a query reaching more of a tile
# has its chunks handed out largest first in runs, and their kept records must still
# reach the output in file order, a failure too.
ONE_THREAD_GROUP = 65536
ONE_THREAD_EXTRACT = """
import pickle, sys
import vantrel
index, output, geometry = pickle.load(sys.stdin.buffer)
try:
    stats = vantrel.extract(index, output, geometry)
    print(repr((stats.tiles_processed, stats.points_read, stats.points_written, stats.skipped)))
except ValueError as error:
    print(repr(str(error)))
"""


def extract_on_one_thread(tmp_path, path, geometry, tag):
    """Like extract_both, each extraction in a child process on one thread."""
    twin = tmp_path / f"{tag}-twin.laz"
    full_path_twin(path, twin)
    env = dict(os.environ, VANTREL_THREADS="1", PYTHONPATH=str(pathlib.Path(vantrel.__file__).parent))
    results = []
    for kind, tile in (("copc", path), ("twin", twin)):
        index = write_index(tmp_path / f"{tag}-{kind}.gpkg", [(str(tile), (-1e9, -1e9, 1e9, 1e9))])
        output = tmp_path / f"{tag}-{kind}-out.laz"
        done = subprocess.run([sys.executable, "-c", ONE_THREAD_EXTRACT], env=env, capture_output=True, timeout=120,
                              input=pickle.dumps((str(index), str(output), geometry)), check=True)
        outcome = done.stdout.decode().replace(str(tile), "TILE").replace(str(twin), "TILE")
        results.append((outcome, output.read_bytes() if output.exists() else b""))
    return results


def reached_nodes(nodes, rect):
    """The nodes (in file order) whose cube meets the rectangle (min x, min y, max x, max y)."""
    reached = []
    for node in nodes:
        lo_x, lo_y, _, hi_x, hi_y, _ = cube_of(CENTER, HALFSIZE, node.key)
        if lo_x <= rect[2] and rect[0] <= hi_x and lo_y <= rect[3] and rect[1] <= hi_y:
            reached.append(node)
    return reached


def test_reaches_beyond_a_group_write_the_full_path_bytes(source, copc_files, tmp_path):
    records = source[0]
    rects = {"west of x=515397.2": (515390, 4918335, 515397.2, 4918370),
             "a strip across y": (515390, 4918355, 515405, 4918363.5)}
    for name in ("thinned", "leaves_only"):
        path, nodes = copc_files[name]
        for label, rect in rects.items():
            reached = sum(len(n.indices) for n in reached_nodes(nodes, rect))
            assert ONE_THREAD_GROUP < reached < len(records), (name, label)
            box = BoundingBox(rect[0], rect[2], rect[1], rect[3])
            pruned, full = extract_on_one_thread(tmp_path, path, box, f"{name}-{len(label)}")
            assert pruned == full, (name, label)
            assert pruned[1], (name, label)


def test_a_failing_chunk_drops_a_reordered_tile_as_in_file_order(copc_files, tmp_path):
    path, nodes = copc_files["leaves_only"]
    rect = (515390, 4918335, 515397.2, 4918370)
    reached = [n for n in reached_nodes(nodes, rect) if len(n.indices) > 0]
    # The first reached chunk, and a larger one after it in the same run, which is
    # handed out (and fails) first.
    first = reached[0]
    run, points = [], 0
    for node in reached:
        if points + len(node.indices) > ONE_THREAD_GROUP:
            break
        run.append(node)
        points += len(node.indices)
    later = max(run[1:], key=lambda n: len(n.indices))
    assert len(later.indices) > len(first.indices)
    box = BoundingBox(rect[0], rect[2], rect[1], rect[3])
    for damaged in ((later,), (first, later)):
        data = bytearray(path.read_bytes())
        for node in damaged:  # every layer's bytes
            for at in range(node.offset + 40, node.offset + node.byte_size):
                data[at] ^= 0x5A
        tag = f"damaged-{len(damaged)}"
        target = tmp_path / f"{tag}.copc.laz"
        target.write_bytes(bytes(data))
        pruned, full = extract_on_one_thread(tmp_path, target, box, tag)
        assert pruned == full
        assert "Failed to read points from" in pruned[0] and pruned[1] == b"", damaged
