"""A small writer of cloud-optimised LAZ files, for tests and benchmarks.

It sorts points into an octree (a node holding more than `max_node_points` passes its
points on to its eight children, keeping a thinned sample of them when `thin_cells` is
set, the way such files keep coarse levels near the root), then writes a LAZ 1.4 (or 1.5) file:
the info record as first VLR, the LASzip VLR, one variable-size chunk per node with
points (compressed by lazrs, used as a black box), and the hierarchy EVLR, whose pages
may be nested below a given depth. `edit_entries` lets a test change the hierarchy
before it is written, to make layouts that disagree with the chunks.

Only numpy, lazrs and the standard library are needed, so the benchmark imports it too.
"""
import io
import struct

import numpy as np

INFO_SIZE = 160
ENTRY = struct.Struct("<4iQii")  # depth, x, y, z, offset, byte size, point count
HEADER_SIZE = 375
HEADER_SIZE_1_5 = 393
VLR_HEADER = 54
EVLR_HEADER = 60
MAX_DEPTH = 20


class Node:
    def __init__(self, key, indices):
        self.key = key  # (depth, x, y, z)
        self.indices = indices  # record indices stored in this node's chunk, in file order
        self.offset = 0
        self.byte_size = 0


def cube_of(center, halfsize, key):
    """The cube (min_x, min_y, min_z, max_x, max_y, max_z) of `key`, computed the way a
    reader does: side = 2 * halfsize / 2^depth, min = center - halfsize + key * side."""
    depth, *position = key
    side = 2.0 * halfsize / 2.0**depth
    mins = [c - halfsize + k * side for c, k in zip(center, position)]
    return (*mins, *(m + side for m in mins))


def build_octree(xyz, center, halfsize, max_node_points, thin_cells):
    """Nodes with points, depth first. A point's integer position at the deepest level
    decides its node at every level, so no point is sent to two children."""
    lowest = np.asarray(center) - halfsize
    cells = 2**MAX_DEPTH
    grid = np.floor((xyz - lowest) / (2.0 * halfsize) * cells).astype(np.int64)
    np.clip(grid, 0, cells - 1, out=grid)
    nodes = []

    def visit(key, indices):
        depth = key[0]
        if len(indices) <= max_node_points or depth == MAX_DEPTH:
            nodes.append(Node(key, indices))
            return
        rest = indices
        bits = thin_cells.bit_length() - 1 if thin_cells else 0
        shift = MAX_DEPTH - depth - bits
        if thin_cells and shift >= 0:
            # One point per cell of a thin_cells^3 grid over the node stays at this node.
            local = (grid[indices] >> shift) & (thin_cells - 1)
            flat = (local[:, 0] * thin_cells + local[:, 1]) * thin_cells + local[:, 2]
            _, first = np.unique(flat, return_index=True)
            keep = np.zeros(len(indices), dtype=bool)
            keep[first] = True
            nodes.append(Node(key, indices[keep]))
            rest = indices[~keep]
        else:
            nodes.append(Node(key, indices[:0]))
        shift = MAX_DEPTH - depth - 1
        octant = ((grid[rest] >> shift) & 1) * np.array([4, 2, 1])
        octant = octant.sum(axis=1)
        order = np.argsort(octant, kind="stable")
        counts = np.bincount(octant, minlength=8)
        start = 0
        for child in range(8):
            part = rest[order[start:start + counts[child]]]
            start += counts[child]
            if len(part) == 0:
                continue
            cx, cy, cz = (child >> 2) & 1, (child >> 1) & 1, child & 1
            visit((depth + 1, key[1] * 2 + cx, key[2] * 2 + cy, key[3] * 2 + cz), part)

    visit((0, 0, 0, 0), np.arange(len(xyz)))
    return nodes


def hierarchy_pages(entries, page_depth):
    """Splits entries (dicts with key, offset, byte_size, point_count) into a root page
    and, when page_depth is given, one child page per node at that depth holding its
    whole subtree; returns [(page_key or None, [entries])], root page first."""
    if page_depth is None:
        return [(None, entries)]
    root, children = [], {}
    for entry in entries:
        depth, x, y, z = entry["key"]
        if depth < page_depth:
            root.append(entry)
            continue
        shift = depth - page_depth
        children.setdefault((page_depth, x >> shift, y >> shift, z >> shift), []).append(entry)
    return [(None, root)] + sorted(children.items())


def write_copc(path, records, point_format, scales, offsets, *, max_node_points=5000, thin_cells=8,
               page_depth=None, center=None, halfsize=None, edit_entries=None, info_override=None, minor=4):
    """Writes `records` (a numpy structured array of LAS point records of format 6, 7 or
    8, e.g. laspy's `points.array`) as a cloud-optimised LAZ file of version 1.`minor`
    (4 or 5; 1.5 adds the GPS-time bounds and time offset, here zero). `center` and
    `halfsize` place the root cube (default: around the points); it must hold them. Returns the nodes (each
    with key, indices into `records`, offset and byte size) and the info values."""
    import lazrs

    header_size = HEADER_SIZE_1_5 if minor == 5 else HEADER_SIZE

    scales = np.asarray(scales, dtype=np.float64)
    offsets = np.asarray(offsets, dtype=np.float64)
    raw = np.ascontiguousarray(records)
    xyz = np.stack([raw["X"] * scales[0] + offsets[0], raw["Y"] * scales[1] + offsets[1],
                    raw["Z"] * scales[2] + offsets[2]], axis=1)
    mins, maxs = xyz.min(axis=0), xyz.max(axis=0)
    center = (mins + maxs) / 2.0 if center is None else np.asarray(center, dtype=np.float64)
    if halfsize is None:
        halfsize = float((maxs - mins).max()) / 2.0 * 1.0001 + 1e-3
    nodes = build_octree(xyz, center, halfsize, max_node_points, thin_cells)
    nodes_with_points = [n for n in nodes if len(n.indices)]

    vlr = lazrs.LazVlr.new_for_compression(point_format, raw.dtype.itemsize - {6: 30, 7: 36, 8: 38}[point_format],
                                           use_variable_size_chunks=True)
    laszip_data = bytes(vlr.record_data())
    info_at = header_size + VLR_HEADER
    point_data_offset = header_size + 2 * VLR_HEADER + INFO_SIZE + len(laszip_data)

    out = io.BytesIO()
    out.write(b"\0" * point_data_offset)
    compressor = lazrs.LasZipCompressor(out, vlr)
    for i, node in enumerate(nodes_with_points):
        compressor.compress_many(np.frombuffer(raw[node.indices].tobytes(), dtype=np.uint8))
        if i + 1 < len(nodes_with_points):  # done() closes the last chunk itself
            compressor.finish_current_chunk()
    compressor.done()
    # The chunk table gives each chunk's size; chunks follow the 8-byte table position.
    out.seek(point_data_offset)
    table = lazrs.read_chunk_table(out, vlr)
    out.seek(0, io.SEEK_END)
    assert len(table) == len(nodes_with_points)
    at = point_data_offset + 8
    for node, (count, size) in zip(nodes_with_points, table):
        assert count == len(node.indices)
        node.offset, node.byte_size = at, size
        at += size

    entries = [{"key": n.key, "offset": n.offset, "byte_size": n.byte_size, "point_count": len(n.indices)}
               for n in sorted(nodes, key=lambda n: n.key)]  # breadth first, not in chunk order
    if edit_entries:
        entries = edit_entries(entries)

    evlr_at = out.tell()
    pages = hierarchy_pages(entries, page_depth)
    page_sizes = [ENTRY.size * (len(page) + (len(pages) - 1 if i == 0 else 0)) for i, (_, page) in enumerate(pages)]
    page_at = [evlr_at + EVLR_HEADER]
    for size in page_sizes[:-1]:
        page_at.append(page_at[-1] + size)
    body = bytearray()
    for i, (_, page) in enumerate(pages):
        for e in page:
            body += ENTRY.pack(*e["key"], e["offset"], e["byte_size"], e["point_count"])
        if i == 0:
            for j, (key, _) in enumerate(pages[1:], start=1):
                body += ENTRY.pack(*key, page_at[j], page_sizes[j], -1)
    out.write(struct.pack("<H16sHQ32s", 0, b"copc", 1000, len(body), b"hierarchy"))
    out.write(bytes(body))

    info = {"center": center, "halfsize": halfsize, "spacing": 2 * halfsize / 128,
            "root_hier_offset": page_at[0], "root_hier_size": page_sizes[0]}
    info.update(info_override or {})
    info_data = struct.pack("<5d2Q2d11Q", *info["center"], info["halfsize"], info["spacing"],
                            info["root_hier_offset"], info["root_hier_size"], 0.0, 0.0, *([0] * 11))

    returns = raw["bit_fields"] & 0x0F if "bit_fields" in raw.dtype.names else np.ones(len(raw), np.uint8)
    by_return = np.bincount(returns, minlength=16)[1:16]
    header = bytearray(header_size)
    header[0:4] = b"LASF"
    struct.pack_into("<H", header, 6, 16)  # WKT coordinate system bit, as formats 6+ require
    header[24:26] = bytes([1, minor])
    header[26:58] = b"vantrel tests".ljust(32, b"\0")
    header[58:90] = b"copc_writer.py".ljust(32, b"\0")
    struct.pack_into("<HHHIIBHI", header, 90, 1, 2024, header_size, point_data_offset, 2, point_format | 0x80,
                     raw.dtype.itemsize, 0)
    struct.pack_into("<3d3d6d", header, 131, *scales, *offsets, maxs[0], mins[0], maxs[1], mins[1], maxs[2], mins[2])
    struct.pack_into("<QQIQ15Q", header, 227, 0, evlr_at, 1, len(raw), *by_return)
    vlrs = struct.pack("<H16sHH32s", 0, b"copc", 1, INFO_SIZE, b"copc info") + info_data
    vlrs += struct.pack("<H16sHH32s", 0, b"laszip encoded", 22204, len(laszip_data), b"laszip") + laszip_data
    data = out.getbuffer()
    data[:header_size] = bytes(header)
    data[header_size:point_data_offset] = vlrs
    assert info_at + INFO_SIZE <= point_data_offset
    with open(path, "wb") as f:
        f.write(data)
    return nodes_with_points, info


def format6_records(las, point_format=6):
    """laspy LasData of any format -> (structured records of `point_format`, scales, offsets)."""
    import laspy

    converted = laspy.convert(las, point_format_id=point_format)
    return converted.points.array, np.array(las.header.scales), np.array(las.header.offsets)
