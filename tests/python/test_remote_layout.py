"""Remote tiles whose layout the index stores (`vantrel index` without --no-layouts): the
same output bytes as without it and as the local files, the chunks asked for in the first
round trip, and a tile changed since it was indexed read afresh, never mixed.

nginx serves the shared tiles and COPC files written here (see test_remote.py); a proxy
adding a delay to each request counts round trips; the fault server changes ETags and
sends none.
"""
import logging
import os
import shutil
import sqlite3
import subprocess
from pathlib import Path

import pytest

laspy = pytest.importorskip("laspy")
np = pytest.importorskip("numpy")
pytest.importorskip("lazrs")

import vantrel  # noqa: E402
from vantrel import BoundingBox, Cylinder  # noqa: E402

from copc_writer import format6_records, write_copc  # noqa: E402
from remote_servers import DelayingProxy, FaultServer, Nginx, rounds  # noqa: E402
from test_extract import write_index  # noqa: E402
from test_remote import EVERYWHERE, LONE_STAR, SECRET, deep_hierarchy, geometries_over, served  # noqa: E402,F401

pytestmark = [
    pytest.mark.skipif(not LONE_STAR.is_dir(), reason=f"shared tiles not found at {LONE_STAR}"),
    pytest.mark.skipif(shutil.which("nginx") is None and not Path("/usr/sbin/nginx").exists(),
                       reason="nginx is not installed (scripts/setup.sh installs it)"),
]
LAYOUTS = "vantrel_tile_layouts"
LAZ_TILES = [f"shared/tiles/lone-star/split-{i}.laz" for i in (1, 2, 3, 4)]
BOX = BoundingBox(515370, 515420, 4918320, 4918380)


def run_cli(tool, args, timeout=60):
    done = subprocess.run([str(tool("vantrel")), *args], capture_output=True, text=True, timeout=timeout)
    return done


def index_urls(tool, path, urls, *options):
    Path(path).unlink(missing_ok=True)
    done = run_cli(tool, ["index", *urls, "-o", str(path), *options])
    assert done.returncode == 0, done.stderr
    return str(path)


def stored(index):
    """{location: (size, etag, last_modified, bytes of the ranges blob)}, or None without the table."""
    with sqlite3.connect(index) as db:
        tables = dict(db.execute("SELECT table_name, data_type FROM gpkg_contents"))
        if LAYOUTS not in tables:
            return None
        assert tables[LAYOUTS] == "attributes"
        # The extraction still takes the first features table.
        assert [t for t, kind in tables.items() if kind == "features"] == ["tiles"]
        return {row[0]: (row[1], row[2], row[3], len(row[4]))
                for row in db.execute(f"SELECT location, size, etag, last_modified, ranges FROM {LAYOUTS}")}


def extract(index, output, geometry, **options):
    stats = vantrel.extract(index, str(output), geometry, **options)
    return (stats.tiles_processed, stats.tiles_skipped, stats.points_read, stats.points_written), \
        Path(output).read_bytes() if Path(output).exists() else None


TILE_SETS = {
    "LAZ tiles": LAZ_TILES,
    "COPC written here": ["thinned.copc.laz", "pages.copc.laz"],
    "COPC shared": ["shared/laz/simple.copc.laz"],
    # A hierarchy of about 580 KiB: only its first levels fit under the cap, the pages
    # below are fetched as without a stored layout.
    "COPC over the cap": ["deep.copc.laz"],
}


@pytest.mark.parametrize("tile_set", TILE_SETS)
def test_stored_layouts_keep_output_bytes(served, deep_hierarchy, tool, tmp_path, tile_set):
    """Through an index with stored layouts, one without (--no-layouts) and the first with
    its table dropped (an index written before it existed), every geometry kind gives the
    local files' bytes."""
    web, root = served
    names = [n for n in TILE_SETS[tile_set] if (root / n).exists()]
    if not names:
        pytest.skip(f"{tile_set}: files absent")
    urls = [f"{web.url}/{n}?{SECRET}" for n in names]
    local = index_urls(tool, tmp_path / "local.gpkg", [str(root / n) for n in names])
    indexes = {
        "stored": index_urls(tool, tmp_path / "stored.gpkg", urls),
        "--no-layouts": index_urls(tool, tmp_path / "plain.gpkg", urls, "--no-layouts"),
    }
    indexes["no table"] = str(shutil.copy(indexes["stored"], tmp_path / "old.gpkg"))
    with sqlite3.connect(indexes["no table"]) as db:
        db.execute(f"DROP TABLE {LAYOUTS}")
        db.execute("DELETE FROM gpkg_contents WHERE table_name = ?", (LAYOUTS,))
    assert stored(local) is None
    layouts = stored(indexes["stored"])
    assert set(layouts) == set(urls)
    assert all(size == (root / n).stat().st_size for n, (size, *_ ) in zip(names, layouts.values()))
    # Each blob holds at most the cap's 128 KiB and a 16-byte place per range.
    assert all(0 < blob <= 128 * 1024 + 16 * 64 for *_, blob in layouts.values()), layouts
    assert stored(indexes["--no-layouts"]) is None and stored(indexes["no table"]) is None

    for kind, geometry in geometries_over([root / n for n in names]).items():
        expected = extract(local, tmp_path / "local.laz", geometry)
        for label, index in indexes.items():
            before = len(web.log())
            got = extract(index, tmp_path / f"{label}.laz", geometry)
            assert got == expected, (tile_set, kind, label)
            rows = web.log()[before:]
            assert all(row[1] == 206 for row in rows), rows
            if label == "stored":
                # Nothing the index holds is asked for again: no head, no tail.
                assert not [row for row in rows if row[3] in ("bytes=0-16383", "bytes=-131072")], rows

    # Many jobs in one pass read the stored layouts the same way.
    shapes = geometries_over([root / n for n in names])
    written = {}
    for label, index in (("local", local), ("stored", indexes["stored"])):
        jobs = [(str(tmp_path / f"each-{label}-{kind}.laz"), geometry) for kind, geometry in shapes.items()]
        results = vantrel.extract_each(index, jobs)
        written[label] = [(getattr(r, "points_written", type(r).__name__),
                           Path(path).read_bytes() if Path(path).exists() else None) for r, (path, _) in
                          zip(results, jobs)]
    assert written["stored"] == written["local"]


def test_a_copc_cylinder_costs_one_round_trip_with_a_stored_layout(served, tool, tmp_path):
    web, root = served
    names = ["thinned.copc.laz", "pages.copc.laz"]
    with DelayingProxy(web.url, delay=0.1, max_requests=400, lifetime=120.0) as proxy:
        urls = [f"{proxy.url}/{n}" for n in names]
        local = index_urls(tool, tmp_path / "local.gpkg", [str(root / n) for n in names])
        expected = extract(local, tmp_path / "local.laz", Cylinder(515396.5, 4918352.5, 2.0))
        assert expected[0][3] > 0
        counted = {}
        for label, options in (("stored", []), ("--no-layouts", ["--no-layouts"])):
            index = index_urls(tool, tmp_path / f"{label}.gpkg", urls, *options)
            for name in names:
                one = tmp_path / f"{label}-{name}.gpkg"
                shutil.copy(index, one)
                with sqlite3.connect(one) as db:
                    db.execute("DELETE FROM tiles WHERE location != ?", (f"{proxy.url}/{name}",))
                mark = len(proxy.served)
                got = extract(str(one), tmp_path / f"{label}.laz", Cylinder(515396.5, 4918352.5, 2.0))
                assert got[0][3] > 0
                counted[label, name] = (rounds(proxy.served[mark:]), [r[2] for r in proxy.served[mark:]])
            got = extract(index, tmp_path / f"{label}.laz", Cylinder(515396.5, 4918352.5, 2.0))
            assert got == expected, label
    for name in names:
        assert counted["stored", name][0] == 1, counted
        assert counted["--no-layouts", name][0] == 2, counted


@pytest.fixture()
def replaceable(tmp_path):
    """(nginx, folder, two COPC files of different points and sizes): nginx serves `folder`."""
    folder = tmp_path / "web"
    folder.mkdir()
    versions = []
    for split, node_points in ((1, 4000), (2, 2500)):
        las = laspy.read(str(LONE_STAR / f"split-{split}.laz"))
        records, scales, offsets = format6_records(las)
        path = tmp_path / f"version-{split}.copc.laz"
        write_copc(path, records, 6, scales, offsets, center=(515396.5, 4918352.5, 2330.5), halfsize=32.0,
                   max_node_points=node_points, thin_cells=8)
        versions.append(path)
    assert versions[0].stat().st_size != versions[1].stat().st_size
    with Nginx(folder) as web:
        yield web, folder, versions


def test_a_tile_replaced_after_indexing_is_read_afresh(replaceable, tool, tmp_path, caplog):
    web, folder, (old, new) = replaceable
    shutil.copy(old, folder / "t.copc.laz")
    index = index_urls(tool, tmp_path / "stored.gpkg", [f"{web.url}/t.copc.laz"])
    assert stored(index)[f"{web.url}/t.copc.laz"][0] == old.stat().st_size

    shutil.copy(new, folder / "t.copc.laz")
    later = os.stat(old).st_mtime + 100  # another Last-Modified and ETag, whatever the clock did
    os.utime(folder / "t.copc.laz", (later, later))
    expected = extract(write_index(tmp_path / "local.gpkg", [(str(new), EVERYWHERE)]), tmp_path / "local.laz", BOX)
    assert expected[0][3] > 0

    before = len(web.log())
    with caplog.at_level(logging.INFO, logger="vantrel"):
        got = extract(index, tmp_path / "remote.laz", BOX, verbose=True)
    assert got == expected
    assert any("changed since it was indexed" in r.getMessage() for r in caplog.records), caplog.text
    # The stored layout's chunk requests come first and are judged stale; then the tile
    # is opened afresh, head and tail first.
    ranges = [row[3] for row in web.log()[before:]]
    assert "bytes=0-16383" in ranges and "bytes=-131072" in ranges, ranges
    assert ranges.index("bytes=0-16383") > 0, ranges


@pytest.fixture(scope="module")
def fault_server():
    data = (LONE_STAR / "split-2.laz").read_bytes()
    with FaultServer({"split-2.laz": data}) as server:
        yield server


def test_validators_decide_what_is_stored_and_trusted(fault_server, tool, tmp_path):
    """No ETag nor Last-Modified: nothing stored, the tile read as without the table. An
    ETag that changes between indexing and the first read: read afresh, and a fresh read
    whose responses disagree among themselves fails the tile, as without a stored layout."""
    reference = extract(write_index(tmp_path / "local.gpkg", [(str(LONE_STAR / "split-2.laz"), EVERYWHERE)]),
                        tmp_path / "local.laz", BOX)
    assert reference[0][3] > 0
    urls = {mode: f"{fault_server.url}/{mode}/split-2.laz" for mode in ("no-validators", "etag", "etag-every")}
    index = index_urls(tool, tmp_path / "stored.gpkg", list(urls.values()))
    layouts = stored(index)
    assert set(layouts) == {urls["etag"], urls["etag-every"]}
    assert layouts[urls["etag"]][1:3] == ('"v1"', None)

    for mode, readable in (("no-validators", True), ("etag", True), ("etag-every", False)):
        one = tmp_path / f"{mode}.gpkg"
        shutil.copy(index, one)
        with sqlite3.connect(one) as db:
            db.execute("DELETE FROM tiles WHERE location != ?", (urls[mode],))
        got = vantrel.extract(str(one), str(tmp_path / f"{mode}.laz"), BOX)
        if readable:
            assert got.tiles_skipped == 0 and (tmp_path / f"{mode}.laz").read_bytes() == reference[1], mode
        else:
            assert got.tiles_skipped == 1
            assert "the object changed while it was read" in got.skipped[0][1], got.skipped


def test_malformed_stored_ranges_are_passed_over(served, tool, tmp_path):
    """A layout row whose blob is cut short is not used: the tile is read as without it."""
    web, root = served
    url = f"{web.url}/pages.copc.laz"
    index = index_urls(tool, tmp_path / "stored.gpkg", [url])
    with sqlite3.connect(index) as db:
        db.execute(f"UPDATE {LAYOUTS} SET ranges = substr(ranges, 1, length(ranges) - 7)")
    local = write_index(tmp_path / "local.gpkg", [(str(root / "pages.copc.laz"), EVERYWHERE)])
    geometry = Cylinder(515396.5, 4918352.5, 3.0)
    before = len(web.log())
    assert extract(index, tmp_path / "remote.laz", geometry) == extract(local, tmp_path / "local.laz", geometry)
    assert "bytes=0-16383" in [row[3] for row in web.log()[before:]]
