"""Many extractions over one index across processes: the geometries travel to worker
processes by pickle and the statistics come back the same way. A process pool and a
Dask cluster of two worker processes must write, byte for byte, what the same
extractions write one after another here, and return the same counts. VANTREL_THREADS,
read once per process, caps each process's threads or fails every extraction."""

import concurrent.futures
import copy
import multiprocessing
import os
import pathlib
import pickle
import random
import struct
import subprocess
import sys
import textwrap

import pytest

import vantrel
from vantrel import BoundingBox, Cylinder, Frustum

from test_extract import write_index

SHARED_TILES = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "tiles" / "lone-star"
JOB_COUNT = 20
# Bounds each wait on workers, so that a hung pool fails the test instead of the run.
WAIT_SECONDS = 300


def header_bounds(path):
    """(min_x, min_y, max_x, max_y) from a LAS/LAZ public header, read here without laspy."""
    with open(path, "rb") as file:
        header = file.read(227)
    max_x, min_x, max_y, min_y = struct.unpack_from("<4d", header, 179)
    return min_x, min_y, max_x, max_y


@pytest.fixture(scope="module")
def lone_star(tmp_path_factory):
    """An index over the four shared tiles, and its envelope."""
    if not SHARED_TILES.is_dir():
        pytest.skip(f"shared tiles not found at {SHARED_TILES}")
    paths = sorted(SHARED_TILES.glob("*.laz"))
    bounds = [header_bounds(p) for p in paths]
    folder = tmp_path_factory.mktemp("lone-star-many")
    index = write_index(folder / "index.gpkg", [(str(p), tuple(b)) for p, b in zip(paths, bounds)])
    envelope = (min(b[0] for b in bounds), min(b[1] for b in bounds),
                max(b[2] for b in bounds), max(b[3] for b in bounds))
    return index, envelope


def make_jobs(envelope):
    """(output name, geometry): cylinders, boxes (2D and 3D) and frusta inside the tiles,
    LAS and LAZ outputs alternating."""
    min_x, min_y, max_x, max_y = envelope
    rng = random.Random(20)
    jobs = []
    for i in range(JOB_COUNT):
        x, y = rng.uniform(min_x + 5, max_x - 5), rng.uniform(min_y + 5, max_y - 5)
        kind = i % 3
        if kind == 0:
            geometry = Cylinder(x, y, rng.uniform(2, 10))
        elif kind == 1:
            half = rng.uniform(2, 8)
            geometry = (BoundingBox(x - half, x + half, y - half, y + half) if i % 2 else
                        BoundingBox(x - half, x + half, y - half, y + half, 2320, 2332))
        else:
            bearing = rng.uniform(0, 360)
            geometry = Frustum(x, y, 2335, bearing, -70, bearing + rng.uniform(30, 120), 10, 0.5, 25)
        jobs.append((f"job-{i:02d}" + (".laz" if i % 2 else ".las"), geometry))
    return jobs


def outcome(folder, jobs, stats):
    """name -> (output bytes, or None when nothing was written; the counts)."""
    return {name: ((folder / name).read_bytes() if (folder / name).exists() else None,
                   (s.tiles_processed, s.points_read, s.points_written))
            for (name, _), s in zip(jobs, stats)}


@pytest.fixture(scope="module")
def serial(lone_star, tmp_path_factory):
    """The jobs run one after another in this process: what every other way must give."""
    index, envelope = lone_star
    jobs = make_jobs(envelope)
    folder = tmp_path_factory.mktemp("serial")
    stats = [vantrel.extract(index, str(folder / name), geometry) for name, geometry in jobs]
    result = outcome(folder, jobs, stats)
    # Worth comparing only if each kind of geometry writes real outputs, LAS and LAZ.
    written = [(type(g), name[-4:]) for name, g in jobs if result[name][0]]
    assert {kind: sum(1 for k, _ in written if k is kind) >= 3 for kind in (BoundingBox, Cylinder, Frustum)} == {
        BoundingBox: True, Cylinder: True, Frustum: True}
    assert {suffix for _, suffix in written} == {".las", ".laz"}
    return index, jobs, result


def test_copied_geometries_extract_the_same_bytes(serial, tmp_path):
    index, jobs, want = serial
    for name, geometry in jobs[:3]:  # one of each kind
        for how, made in (("copy", copy.copy(geometry)), ("deepcopy", copy.deepcopy(geometry)),
                          ("pickle", pickle.loads(pickle.dumps(geometry)))):
            stats = vantrel.extract(index, str(tmp_path / f"{how}-{name}"), made)
            got = outcome(tmp_path, [(f"{how}-{name}", made)], [stats])[f"{how}-{name}"]
            assert got == want[name], (how, name)


# Debian's PyPy 3.9 ships a ProcessPoolExecutor that fails on its first submission with
# any start method but fork (AttributeError: '_adjust_process_count').
SPAWN_POOL_WORKS = hasattr(concurrent.futures.ProcessPoolExecutor, "_adjust_process_count")
START_METHODS = [
    "fork",  # the children inherit this process's oneTBB state after its extractions
    pytest.param("spawn", marks=pytest.mark.skipif(not SPAWN_POOL_WORKS,
                                                   reason="this interpreter's ProcessPoolExecutor cannot spawn")),
]


def process_pool(workers, start_method):
    return concurrent.futures.ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context(start_method))


def test_statistics_come_back_from_a_worker_process(serial, tmp_path):
    index, jobs, want = serial
    name, geometry = jobs[0]
    with process_pool(1, "spawn" if SPAWN_POOL_WORKS else "fork") as pool:
        stats = pool.submit(vantrel.extract, index, str(tmp_path / name), geometry).result(timeout=WAIT_SECONDS)
    assert type(stats) is vantrel.ExtractionStats
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == want[name][1]
    assert stats.elapsed_time > 0


@pytest.mark.parametrize("start_method", START_METHODS)
def test_a_process_pool_gives_what_the_serial_loop_gives(serial, tmp_path, start_method):
    index, jobs, want = serial
    with process_pool(2, start_method) as pool:
        stats = list(pool.map(vantrel.extract, [index] * len(jobs), [str(tmp_path / n) for n, _ in jobs],
                              [g for _, g in jobs], timeout=WAIT_SECONDS))
    assert outcome(tmp_path, jobs, stats) == want


def test_a_dask_cluster_gives_what_the_serial_loop_gives(serial, tmp_path):
    distributed = pytest.importorskip("distributed", reason="dask.distributed is not installed for this interpreter")
    index, jobs, want = serial
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, env={"VANTREL_THREADS": "1"},
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        assert sorted(client.run(os.getenv, "VANTREL_THREADS").values()) == ["1", "1"]
        assert len({info["id"] for info in client.scheduler_info()["workers"].values()}) == 2
        futures = client.map(vantrel.extract, [index] * len(jobs), [str(tmp_path / n) for n, _ in jobs],
                             [g for _, g in jobs], pure=False)
        distributed.wait(futures, timeout=WAIT_SECONDS)
        stats = client.gather(futures)
        # Both worker processes took part.
        assert len({w for ws in client.who_has(futures).values() for w in ws}) == 2
    assert all(type(s) is vantrel.ExtractionStats for s in stats)
    assert outcome(tmp_path, jobs, stats) == want


# ---------------------------------------------------------------- VANTREL_THREADS

PROBE = textwrap.dedent("""
    import os, sys, vantrel
    index, output = sys.argv[1], sys.argv[2]
    everything = vantrel.BoundingBox(0, 1e7, 0, 1e7)
    # The most threads seen while an extraction runs: oneTBB's workers may leave once
    # the thread that ran the engine has ended, so a count taken afterwards says little.
    peak = [0]
    def watch(progress):
        if os.path.isdir("/proc/self/task"):
            peak[0] = max(peak[0], len(os.listdir("/proc/self/task")))
    for attempt in range(2):
        try:
            stats = vantrel.extract(index, output, everything, progress=watch)
            print("ok", stats.tiles_processed, stats.points_written)
        except ValueError as failure:
            print("error", failure)
        # Read once per process: a change after the first extraction changes nothing.
        os.environ["VANTREL_THREADS"] = "1" if os.environ.get("VANTREL_THREADS") != "1" else "abc"
    print("threads", peak[0] if os.path.isdir("/proc/self/task") else -1)
""")


def run_probe(index, output, value):
    env = dict(os.environ)
    env.pop("VANTREL_THREADS", None)
    if value is not None:
        env["VANTREL_THREADS"] = value
    done = subprocess.run([sys.executable, "-c", PROBE, index, str(output)], env=env, capture_output=True,
                          text=True, timeout=WAIT_SECONDS)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    return lines[:2], int(lines[2].split()[1])


@pytest.mark.parametrize("value", ["abc", "0", "-2", "1.5", " 2", "0x10", "99999999999999999999999"])
def test_an_invalid_value_fails_every_extraction_naming_the_variable(lone_star, tmp_path, value):
    index, _ = lone_star
    results, _ = run_probe(index, tmp_path / "all.las", value)
    shown = '"' + value + '"'
    message = f"error Extraction failed: Invalid settings: VANTREL_THREADS must be a positive integer, got {shown}"
    assert results == [message, message]
    assert not (tmp_path / "all.las").exists()


def test_a_valid_value_caps_the_threads_and_extracts_the_same(lone_star, tmp_path):
    index, _ = lone_star
    outputs = {}
    threads = {}
    for value in (None, "", "1", "2", "64"):
        output = tmp_path / f"all-{value!r}.laz"
        results, threads[value] = run_probe(index, output, value)
        assert results[0] == results[1] and results[0].startswith("ok 4 "), (value, results)
        outputs[value] = output.read_bytes()
    assert len(set(outputs.values())) == 1
    usable_cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    if threads[None] > 0 and usable_cores > 1:
        # With a cap of one, oneTBB starts no worker thread beside the calling one.
        assert threads["1"] < threads[None] == threads[""]
