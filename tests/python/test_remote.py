"""Tiles read over HTTP and S3: the same output bytes and statistics as the local
files, only the ranges a geometry needs, and every fault ending clearly in bounded time.

nginx (Debian's) serves a folder of links to the shared tiles and to COPC files written
here; a fault-injecting server misbehaves one way per path; moto stands in for S3. All
listen on loopback and are stopped by the tests. Faulty tiles come second in their
index, after a good local tile, so a skipped tile leaves the output of the good one.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

laspy = pytest.importorskip("laspy")
np = pytest.importorskip("numpy")
pytest.importorskip("lazrs")

import vantrel  # noqa: E402
from vantrel import BoundingBox, Cylinder, Frustum  # noqa: E402

from copc_writer import ENTRY, cube_of, format6_records, write_copc  # noqa: E402
from remote_servers import FaultServer, MotoS3, Nginx, parse_range, self_signed_certificate  # noqa: E402
from test_extract import write_index  # noqa: E402

SHARED = Path(__file__).resolve().parents[2].parent / "shared" / "data"
LONE_STAR = SHARED / "tiles" / "lone-star"
pytestmark = [
    pytest.mark.skipif(not LONE_STAR.is_dir(), reason=f"shared tiles not found at {LONE_STAR}"),
    pytest.mark.skipif(shutil.which("nginx") is None and not Path("/usr/sbin/nginx").exists(),
                       reason="nginx is not installed (scripts/setup.sh installs it)"),
]
EVERYWHERE = (-1e9, -1e9, 1e9, 1e9)
SECRET = "X-Amz-Credential=AKIDNOTSHOWN&X-Amz-Signature=f00dfeedNOTSHOWN"


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """(nginx, {name: local path}): the shared files by link, and two COPC layouts."""
    root = tmp_path_factory.mktemp("web")
    (root / "shared").symlink_to(SHARED)
    las = laspy.read(str(LONE_STAR / "split-1.laz"))
    records, scales, offsets = format6_records(las)
    center = (515396.5, 4918352.5, 2330.5)
    write_copc(root / "thinned.copc.laz", records, 6, scales, offsets, center=center, halfsize=16.0,
               max_node_points=4000, thin_cells=8)
    write_copc(root / "pages.copc.laz", records, 6, scales, offsets, center=center, halfsize=16.0,
               max_node_points=3000, thin_cells=4, page_depth=2)
    with Nginx(root) as web:
        yield web, root


def geometries_over(paths):
    """Every geometry kind, placed over the middle of the tiles' common bounds."""
    headers = [laspy.read(str(p)).header if p.stat().st_size < 5_000_000 else laspy.open(str(p)).header
               for p in paths]
    lo = np.min([h.mins for h in headers], axis=0)
    hi = np.max([h.maxs for h in headers], axis=0)
    cx, cy, cz = (lo + hi) / 2
    span = max(hi[0] - lo[0], hi[1] - lo[1])
    return {
        "box": BoundingBox(cx - span / 8, cx + span / 8, cy - span / 8, cy + span / 8),
        "box 3d": BoundingBox(lo[0], hi[0], lo[1], hi[1], cz - (hi[2] - lo[2]) / 6, cz + (hi[2] - lo[2]) / 6),
        "cylinder": Cylinder(cx, cy, span / 10),
        "frustum": Frustum(cx, cy, hi[2] + 5, 10, -40, 80, -5, 0.0, span),
    }


TILE_SETS = {
    "LAZ tiles": ["shared/tiles/lone-star/split-1.laz", "shared/tiles/lone-star/split-2.laz",
                  "shared/tiles/lone-star/split-3.laz", "shared/tiles/lone-star/split-4.laz"],
    "LAS (format 7)": ["shared/las/autzen_trim_7.las"],
    "layered LAZ": ["shared/laz/autzen_trim.laz"],
    "COPC written here": ["thinned.copc.laz", "pages.copc.laz"],
    "COPC shared": ["shared/laz/simple.copc.laz"],
}


def extract(tmp_path, tag, locations, geometry):
    (tmp_path / f"{tag}.gpkg").unlink(missing_ok=True)
    index = write_index(tmp_path / f"{tag}.gpkg", [(location, EVERYWHERE) for location in locations])
    output = tmp_path / f"{tag}.laz"
    stats = vantrel.extract(index, str(output), geometry)
    return (stats.tiles_processed, stats.points_read, stats.points_written), output.read_bytes()


@pytest.mark.parametrize("tile_set", TILE_SETS)
def test_url_extractions_equal_local_ones(served, tmp_path, tile_set):
    web, root = served
    names = [n for n in TILE_SETS[tile_set] if (root / n).exists()]
    if not names:
        pytest.skip(f"{tile_set}: files absent")
    local = [str(root / n) for n in names]
    remote = [f"{web.url}/{n}?{SECRET}" for n in names]
    for kind, geometry in geometries_over([root / n for n in names]).items():
        before = len(web.log())
        expected = extract(tmp_path, "local", local, geometry)
        got = extract(tmp_path, "remote", remote, geometry)
        assert got[0] == expected[0], (tile_set, kind)
        assert got[1] == expected[1], (tile_set, kind)
        requests = web.log()[before:]
        # Every request asked for a range, and none for a whole file.
        assert requests and all(row[1] == 206 and row[3] for row in requests), requests


def test_many_jobs_over_urls_equal_the_same_jobs_over_local_files(served, tmp_path):
    """Remote tiles are opened and planned ahead for every job reading them; each job
    still writes what it writes from the local files."""
    web, root = served
    names = TILE_SETS["LAZ tiles"] + TILE_SETS["COPC written here"]
    outputs = {}
    for side, locations in [("local", [str(root / n) for n in names]),
                            ("remote", [f"{web.url}/{n}" for n in names])]:
        index = write_index(tmp_path / f"{side}.gpkg", [(location, EVERYWHERE) for location in locations])
        shapes = geometries_over([root / n for n in names])
        jobs = [(str(tmp_path / f"{side}-{kind}.laz"), geometry) for kind, geometry in shapes.items()]
        results = vantrel.extract_each(index, jobs)
        outputs[side] = [(type(r).__name__, getattr(r, "points_written", None)) for r in results]
        outputs[side + " bytes"] = [Path(path).read_bytes() if Path(path).exists() else None for path, _ in jobs]
    assert outputs["remote"] == outputs["local"]
    assert outputs["remote bytes"] == outputs["local bytes"]
    assert any(written for _, written in outputs["local"])


def test_a_small_copc_query_reads_a_small_part(served, tmp_path):
    web, root = served
    tile = root / "thinned.copc.laz"
    before = len(web.log())
    extract(tmp_path, "small", [f"{web.url}/thinned.copc.laz"], Cylinder(515395.3, 4918346.1, 0.5))
    sent = sum(row[2] for row in web.log()[before:])
    whole = extract(tmp_path, "whole", [str(tile)], BoundingBox(-1e9, 1e9, -1e9, 1e9))
    assert whole[0][2] > 0
    # Head and tail of the tile twice (the reading, and the output's header) and a few nodes.
    assert sent < tile.stat().st_size / 2, (sent, tile.stat().st_size)


@pytest.fixture(scope="module")
def deep_hierarchy(served):
    """A COPC file whose hierarchy (about 580 KiB) is split into pages below depth 3 (cubes
    of 4 m): most of its pages lie outside the bytes that opening the file fetches."""
    _, root = served
    las = laspy.read(str(LONE_STAR / "split-1.laz"))
    records, scales, offsets = format6_records(las)
    path = root / "deep.copc.laz"
    _, info = write_copc(path, records, 6, scales, offsets, center=(515396.5, 4918352.5, 2330.5), halfsize=16.0,
                         max_node_points=25, thin_cells=0, page_depth=3)
    data = path.read_bytes()
    root_page = data[info["root_hier_offset"]:info["root_hier_offset"] + info["root_hier_size"]]
    pages = [(key, offset, size) for *key, offset, size, count in ENTRY.iter_unpack(root_page) if count == -1]
    return path, info, pages


def requested_spans(rows, size):
    return [parse_range(row[3], size) for row in rows]


def test_copc_hierarchy_pages_are_fetched_where_the_geometry_reaches(served, deep_hierarchy, tmp_path):
    web, _ = served
    path, info, pages = deep_hierarchy
    size = path.stat().st_size
    data = path.read_bytes()
    table_at = struct.unpack_from("<Q", data, struct.unpack_from("<I", data, 96)[0])[0]
    evlrs_at = struct.unpack_from("<Q", data, 235)[0]
    # A thin cylinder on the corner of four columns of page cubes.
    cx, cy, radius = 515396.5, 4918352.5, 0.5
    near, far = [], []
    for key, offset, length in pages:
        lo_x, lo_y, _, hi_x, hi_y, _ = cube_of(info["center"], info["halfsize"], key)
        dx, dy = max(lo_x - cx, 0, cx - hi_x), max(lo_y - cy, 0, cy - hi_y)
        (near if dx * dx + dy * dy <= radius * radius else far).append((offset, offset + length - 1))

    before = len(web.log())
    got = extract(tmp_path, "remote", [f"{web.url}/deep.copc.laz"], Cylinder(cx, cy, radius))
    rows = web.log()[before:]
    assert got == extract(tmp_path, "local", [str(path)], Cylinder(cx, cy, radius))
    assert got[0][2] > 0

    # Opening the file reads its head, its tail, its chunk table and the header of the
    # hierarchy's record (where the root page starts); later requests never touch a page
    # whose cube the cylinder misses, except between two pages it reaches, where one
    # request fetches both.
    spans = requested_spans(rows, size)
    opening = [span for span in spans if span[0] in (0, table_at, evlrs_at) or span[1] == size - 1]
    later = [span for span in spans if span not in opening]
    overlaps = lambda a, b: a[0] <= b[1] and b[0] <= a[1]  # noqa: E731
    hull = (min(page[0] for page in near), max(page[1] for page in near))
    unread = [page for page in far if not any(overlaps(page, span) for span in opening)]
    assert len(near) >= 4 and len(unread) > 10, (near, far, opening)
    assert not [page for page in unread if not overlaps(page, hull) and any(overlaps(page, s) for s in later)], (rows, near, size, table_at)
    fetching_near = [span for span in later if any(overlaps(span, page) for page in near)]
    assert 0 < len(fetching_near) < len(near), (fetching_near, near)
    assert all(any(s[0] <= page[0] and page[1] <= s[1] for s in fetching_near + opening) for page in near)

@pytest.fixture(scope="module")
def served_over_tls(served, tmp_path_factory):
    """nginx over TLS with HTTP/2, on a certificate made here, serving the same folder."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed (scripts/setup.sh installs it)")
    _, root = served
    certificate, key = self_signed_certificate(tmp_path_factory.mktemp("tls"))
    with Nginx(root, tls=(certificate, key)) as web:
        yield web, root, certificate


def test_https_with_http2_equals_local(served_over_tls, tmp_path, monkeypatch):
    web, root, certificate = served_over_tls
    names = ["pages.copc.laz", "shared/tiles/lone-star/split-1.laz", "shared/tiles/lone-star/split-2.laz"]
    urls = [f"{web.url}/{n}" for n in names]
    geometry = Cylinder(515396.5, 4918352.5, 8.0)
    expected = extract(tmp_path, "local", [str(root / n) for n in names], geometry)
    assert expected[0][2] > 0

    # Untrusted, the certificate skips every tile with the TLS failure.
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    index = write_index(tmp_path / "untrusted.gpkg", [(url, EVERYWHERE) for url in urls])
    stats = vantrel.extract(index, str(tmp_path / "untrusted.laz"), geometry)
    assert stats.tiles_skipped == len(names)
    assert all("certificate" in message for _, message in stats.skipped), stats.skipped

    for variable in ("CURL_CA_BUNDLE", "SSL_CERT_FILE"):
        monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
        monkeypatch.setenv(variable, str(certificate))
        before = len(web.log())
        assert extract(tmp_path, f"trusted-{variable}", urls, geometry) == expected, variable
        rows = web.log()[before:]
        assert rows and all(row[0].endswith(" HTTP/2.0") and row[1] == 206 for row in rows), rows
        # Requests share connections (HTTP/2 streams) rather than opening one each.
        assert len({row[5] for row in rows}) < len(rows), rows


# mode -> (tile read, text the warning carries, VANTREL_HTTP_TIMEOUT, seconds it may take)
FAULTS = {
    "404": (False, "HTTP status 404", "10", 10),
    "403": (False, "HTTP status 403", "10", 10),
    "500-twice": (True, None, "10", 15),
    "500": (False, "HTTP status 500 after 3 tries", "10", 15),
    "reset": (False, "after 3 tries", "10", 15),
    "truncated": (False, "the body is shorter than the range asked for", "10", 10),
    "no-range": (False, "the server ignores Range requests", "10", 10),
    "slow": (False, "after 3 tries", "1", 15),
    "etag": (False, "the object changed while it was read (ETag \"v1\", then \"v2\")", "10", 10),
}


@pytest.fixture(scope="module")
def fault_server():
    data = (LONE_STAR / "split-2.laz").read_bytes()
    files = {"split-2.laz": data, "survey/split-2.laz": data}
    with FaultServer(files) as server:
        yield server


def run_cli(tool, args, env_extra, timeout):
    env = dict(os.environ, **env_extra)
    return subprocess.run([str(tool("vantrel")), *args], capture_output=True, text=True, env=env, timeout=timeout)


@pytest.fixture(scope="module")
def references(tmp_path_factory):
    folder = tmp_path_factory.mktemp("references")
    box = BoundingBox(515370, 515420, 4918320, 4918380)
    one = extract(folder, "one", [str(LONE_STAR / "split-1.laz")], box)
    both = extract(folder, "both", [str(LONE_STAR / "split-1.laz"), str(LONE_STAR / "split-2.laz")], box)
    return one[1], both[1]


@pytest.mark.parametrize("mode", FAULTS)
def test_faults_end_clearly(fault_server, references, tool, tmp_path, mode):
    read, text, timeout, seconds = FAULTS[mode]
    url = f"{fault_server.url}/{mode}/split-2.laz"
    index = write_index(tmp_path / "index.gpkg", [(str(LONE_STAR / "split-1.laz"), EVERYWHERE),
                                                   (f"{url}?{SECRET}", EVERYWHERE)])
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    output = out_dir / "result.laz"
    done = run_cli(tool, ["extract", str(index), str(output), "--box", "515370", "515420", "4918320", "4918380"],
                   {"VANTREL_HTTP_TIMEOUT": timeout}, timeout=seconds)
    assert done.returncode == 0, done.stderr
    assert output.read_bytes() == references[1 if read else 0]
    assert "NOTSHOWN" not in done.stderr + done.stdout
    if read:
        assert "warning" not in done.stderr
    else:
        assert f'"{url}"' in done.stderr and text in done.stderr, done.stderr
    assert sorted(p.name for p in out_dir.iterdir()) == ["result.laz"]


def test_a_failing_remote_tile_leaves_the_previous_output(fault_server, tool, tmp_path):
    index = write_index(tmp_path / "index.gpkg", [(f"{fault_server.url}/404/split-2.laz", EVERYWHERE)])
    output = tmp_path / "result.laz"
    output.write_bytes(b"previous output")
    done = run_cli(tool, ["extract", str(index), str(output), "--box", "515370", "515420", "4918320", "4918380"],
                   {}, timeout=10)
    assert "HTTP status 404" in done.stderr
    assert output.read_bytes() == b"previous output"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.gpkg", "result.laz"]


def test_ctrl_c_stops_requests_in_flight(fault_server, tool, tmp_path):
    # The later tiles' opens are started ahead, so they are in flight too.
    index = write_index(tmp_path / "index.gpkg", [(f"{fault_server.url}/slow/split-2.laz?tile={n}", EVERYWHERE)
                                                  for n in range(3)])
    output = tmp_path / "result.laz"
    output.write_bytes(b"previous output")
    seen = len(fault_server.requests)
    env = dict(os.environ, VANTREL_HTTP_TIMEOUT="60")
    process = subprocess.Popen([str(tool("vantrel")), "extract", str(index), str(output), "--box", "515370",
                                "515420", "4918320", "4918380"], stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 10
        while len(fault_server.requests) == seen and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(fault_server.requests) > seen, "the command never asked for the tile"
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=5)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
    assert process.returncode == 130, stderr
    assert output.read_bytes() == b"previous output"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.gpkg", "result.laz"]


@pytest.fixture(scope="module")
def s3_bucket():
    pytest.importorskip("moto")
    boto3 = pytest.importorskip("boto3")
    with MotoS3() as s3:
        client = boto3.client("s3", endpoint_url=s3.url, region_name="us-east-1", aws_access_key_id="testing",
                              aws_secret_access_key="testing")
        client.create_bucket(Bucket="survey")
        client.upload_file(str(LONE_STAR / "split-1.laz"), "survey", "tiles/split 1.laz",
                           ExtraArgs={"ACL": "public-read"})  # readable without credentials too
        yield s3


@pytest.mark.parametrize("credentials", [
    {"AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing"},
    {"AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing", "AWS_SESSION_TOKEN": "token"},
    {},
], ids=["signed", "signed with a session token", "anonymous"])
def test_s3_locations_through_an_endpoint(s3_bucket, references, tool, tmp_path, credentials):
    env = {"AWS_ENDPOINT_URL": s3_bucket.url, "AWS_REGION": "us-east-1", "AWS_ACCESS_KEY_ID": "",
           "AWS_SECRET_ACCESS_KEY": "", "AWS_SESSION_TOKEN": "", **credentials}
    index = write_index(tmp_path / "index.gpkg", [("s3://survey/tiles/split 1.laz", EVERYWHERE),
                                                  ("s3://survey/tiles/missing.laz", EVERYWHERE)])
    output = tmp_path / "result.laz"
    done = run_cli(tool, ["extract", str(index), str(output), "--box", "515370", "515420", "4918320", "4918380"],
                   env, timeout=20)
    assert done.returncode == 0, done.stderr
    assert output.exists(), done.stderr
    assert output.read_bytes() == references[0]
    assert '"s3://survey/tiles/missing.laz"' in done.stderr and "HTTP status 404" in done.stderr, done.stderr
    assert "testing" not in done.stderr and "token" not in done.stderr


@pytest.mark.parametrize("credentials", [
    {"AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "SECRETKEY"},
    {"AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "SECRETKEY", "AWS_SESSION_TOKEN": "SESSIONTOKEN"},
    {},
], ids=["signed", "signed with a session token", "anonymous"])
def test_s3_requests_carry_their_signature(fault_server, tool, tmp_path, credentials):
    """What goes on the wire: path-style addressing under the endpoint, SigV4 with the
    payload hash header S3 requires, the session token, and nothing without credentials."""
    env = {"AWS_ENDPOINT_URL": f"{fault_server.url}/ok/", "AWS_REGION": "eu-west-3", "AWS_ACCESS_KEY_ID": "",
           "AWS_SECRET_ACCESS_KEY": "", "AWS_SESSION_TOKEN": "", **credentials}
    index = write_index(tmp_path / "index.gpkg", [("s3://survey/split-2.laz", EVERYWHERE)])
    seen = len(fault_server.requests)
    done = run_cli(tool, ["extract", str(index), str(tmp_path / "out.laz"), "--box", "515370", "515420", "4918320",
                          "4918380"], env, timeout=20)
    assert done.returncode == 0 and "warning" not in done.stderr, done.stderr
    requests = fault_server.requests[seen:]
    assert requests and all(r["name"] == "survey/split-2.laz" for r in requests)
    for r in requests:
        if not credentials:
            assert r["Authorization"] is None and r["x-amz-content-sha256"] is None
            continue
        assert r["Authorization"].startswith("AWS4-HMAC-SHA256 Credential=AKIDTEST/"), r
        assert "/eu-west-3/s3/aws4_request" in r["Authorization"]
        assert "x-amz-content-sha256" in r["Authorization"].split("SignedHeaders=")[1]
        assert r["x-amz-content-sha256"] == "UNSIGNED-PAYLOAD" and r["x-amz-date"]
        assert r["x-amz-security-token"] == credentials.get("AWS_SESSION_TOKEN")
    assert "SECRETKEY" not in done.stderr


def test_index_of_remote_tiles(served, fault_server, tool, tmp_path):
    """`vantrel index` reads remote headers (URL arguments and --from-list) and writes the
    locations as given; an extraction through that index equals one through a local index."""
    web, root = served
    names = [f"shared/tiles/lone-star/split-{i}.laz" for i in (1, 2, 3, 4)]
    listing = tmp_path / "urls.txt"
    listing.write_text("# the survey\n\n" + "".join(f"  {web.url}/{n}?{SECRET}\r\n" for n in names[1:]) +
                       f"{fault_server.url}/404/gone.laz?{SECRET}\n")
    index = tmp_path / "remote.gpkg"
    before = len(web.log())
    done = run_cli(tool, ["index", f"{web.url}/{names[0]}", "--from-list", str(listing), "-o", str(index)], {},
                   timeout=30)
    # Each tile's head and tail (the extraction's, which holds what the index stores of
    # these tiles), asked for at once, and nothing else.
    assert sorted(row[3] for row in web.log()[before:]) == ["bytes=-131072"] * 4 + ["bytes=0-16383"] * 4
    assert done.returncode == 1 and "Indexed 4 tiles" in done.stdout, done.stderr
    assert f"skipping {fault_server.url}/404/gone.laz: HTTP status 404" in done.stderr
    assert "NOTSHOWN" not in done.stderr
    import sqlite3
    with sqlite3.connect(index) as db:
        rows = [row[0] for row in db.execute("SELECT location FROM tiles ORDER BY fid")]
    assert rows == [f"{web.url}/{names[0]}"] + [f"{web.url}/{n}?{SECRET}" for n in names[1:]]
    local = tmp_path / "local.gpkg"
    assert run_cli(tool, ["index", *[str(root / n) for n in names], "-o", str(local)], {}, timeout=30).returncode == 0
    box = BoundingBox(515370, 515420, 4918320, 4918380)
    remote_stats = vantrel.extract(str(index), str(tmp_path / "remote.laz"), box)
    local_stats = vantrel.extract(str(local), str(tmp_path / "local.laz"), box)
    assert (tmp_path / "remote.laz").read_bytes() == (tmp_path / "local.laz").read_bytes()
    assert remote_stats.points_written == local_stats.points_written > 0
    refused = run_cli(tool, ["index", "-o", str(tmp_path / "none.gpkg")], {}, timeout=30)
    assert refused.returncode != 0 and "PATH or --from-list is required" in refused.stderr


def _extract_in_child(index, output):
    box = BoundingBox(515370, 515420, 4918320, 4918380)
    return vantrel.extract(index, output, box).points_written


def test_a_forked_child_reads_remote_tiles_too(served, tmp_path):
    """A child forked after its parent's remote extraction has no copy of the parent's
    request thread: it must start its own rather than wait forever."""
    import multiprocessing
    web, _ = served
    index = write_index(tmp_path / "index.gpkg", [(f"{web.url}/shared/tiles/lone-star/split-1.laz", EVERYWHERE)])
    parent = _extract_in_child(index, str(tmp_path / "parent.laz"))
    with multiprocessing.get_context("fork").Pool(1) as pool:
        child = pool.apply_async(_extract_in_child, (index, str(tmp_path / "child.laz"))).get(timeout=30)
    assert child == parent > 0
    assert (tmp_path / "child.laz").read_bytes() == (tmp_path / "parent.laz").read_bytes()
