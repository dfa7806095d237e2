"""extract as a good citizen of the interpreter: the engine runs without the interpreter
lock, so other threads keep running and two extractions overlap, each with its own log
records on its own thread; Ctrl-C (SIGINT) stops an extraction, leaving the previous
output as it was; a progress callable sees the counts grow, and an exception it raises
cancels the run. The long extractions list the four lone-star tiles many times."""

import logging
import os
import signal
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import vantrel
from test_extract import envelope_blob, write_raw_index
from thread_ticks import tick_rate

EVERYTHING = vantrel.BoundingBox(515000, 516000, 4918000, 4919000)
HERE = Path(__file__).resolve().parent


def footprint(path):
    """The tile's header x/y bounds, read from the LAS header itself."""
    with open(path, "rb") as tile:
        header = tile.read(227)
    max_x, min_x, max_y, min_y = struct.unpack_from("<4d", header, 179)
    return min_x, min_y, max_x, max_y


def repeated_index(folder, tiles, times, missing=None):
    """An index listing the tiles `times` over, with `missing` (a tile that does not exist)
    after the first round when given."""
    rows = [(str(path), envelope_blob(*footprint(path))) for path in tiles] * times
    if missing is not None:
        rows.insert(len(tiles), (missing, rows[0][1]))
    # Each location listed `times` over: an index vantrel's writer never makes.
    return write_raw_index(folder / "index.gpkg", rows)


@pytest.fixture(scope="module")
def lone_star_tiles(shared_data):
    tiles = sorted((shared_data / "tiles" / "lone-star").glob("*.laz"))
    if not tiles:
        pytest.skip("no lone-star tiles")
    return tiles


@pytest.fixture(scope="module")
def short_index(lone_star_tiles, tmp_path_factory):
    """Eight rows (about a million points) and a missing tile: a second or so."""
    folder = tmp_path_factory.mktemp("short")
    return repeated_index(folder, lone_star_tiles, 2, missing=str(folder / "missing.laz"))


@pytest.fixture(scope="module")
def long_index(lone_star_tiles, tmp_path_factory):
    """512 rows (66 M points): several seconds even on an idle machine, so a stop sent
    after the first few tiles always arrives while most of the work is still to come."""
    return repeated_index(tmp_path_factory.mktemp("long"), lone_star_tiles, 128)


def test_another_thread_keeps_running_during_an_extraction(short_index, tmp_path):
    """With the lock held throughout, a ticking thread would barely tick (a few ticks a
    second against hundreds); a loose bound keeps a loaded machine from failing it."""
    idle = tick_rate(0.5)
    busy = tick_rate(0, lambda: vantrel.extract(short_index, str(tmp_path / "out.laz"), EVERYTHING))
    assert busy > 0.25 * idle, (busy, idle)


def records_by_thread(run):
    """Runs `run` with a handler on the vantrel logger; {thread id: [messages]}."""
    seen = {}
    lock = threading.Lock()

    class Collect(logging.Handler):
        def emit(self, record):
            with lock:
                seen.setdefault(threading.get_ident(), []).append(record.getMessage())

    logger = logging.getLogger("vantrel")
    handler = Collect()
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        run()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    return seen


def assert_same_log(got, expected):
    """Pool threads interleave the tiles; the first two and last two records are fixed,
    and each tile's own records keep their order."""
    assert got[:2] == expected[:2] and got[-2:] == expected[-2:]
    assert sorted(got) == sorted(expected)
    for line in expected:
        if line.startswith("Processing tile: "):
            tile = line[len("Processing tile: "):]
            mine = [m for m in got if tile in m]
            assert mine[0] == line, mine


def test_two_threads_extract_at_once_each_with_its_own_records(short_index, tmp_path):
    jobs = {"box": EVERYTHING, "cylinder": vantrel.Cylinder(515395, 4918350, 60)}
    sequential = {}
    for name, geometry in jobs.items():
        seen = records_by_thread(lambda: vantrel.extract(short_index, str(tmp_path / f"seq-{name}.laz"), geometry,
                                                         verbose=True))
        [(_, sequential[name])] = seen.items()

    threads = {}
    barrier = threading.Barrier(len(jobs))
    failures = []

    def work(name, geometry):
        try:
            barrier.wait()
            vantrel.extract(short_index, str(tmp_path / f"par-{name}.laz"), geometry, verbose=True)
        except BaseException as failure:  # reported below, on the test's thread
            failures.append(failure)

    def run_both():
        for name, geometry in jobs.items():
            threads[name] = threading.Thread(target=work, args=(name, geometry))
            threads[name].start()
        for thread in threads.values():
            thread.join()

    seen = records_by_thread(run_both)
    assert failures == []
    for name in jobs:
        assert (tmp_path / f"par-{name}.laz").read_bytes() == (tmp_path / f"seq-{name}.laz").read_bytes()
        got = [m.replace(f"par-{name}.laz", f"seq-{name}.laz") for m in seen[threads[name].ident]]
        assert_same_log(got, sequential[name])
    assert len(seen) == len(jobs)  # no record on any other thread


# Python turns SIGINT into KeyboardInterrupt only where it was not ignored when the
# interpreter started; a shell's background job ignores it, so the child asks for it.
SIGINT_SCRIPT = """
import os, signal, sys, time
import vantrel
signal.signal(signal.SIGINT, signal.default_int_handler)
index, output, pid_file = sys.argv[1:4]
def progress(p):
    if p.tiles_done >= 4 and not os.path.exists(pid_file):
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
try:
    vantrel.extract(index, output, vantrel.BoundingBox(515000, 516000, 4918000, 4919000), progress=progress)
except KeyboardInterrupt:
    print("interrupted at", time.monotonic(), flush=True)
else:
    print("finished", flush=True)
"""


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("suffix", [".las", ".laz"])
def test_sigint_stops_an_extraction_and_keeps_the_previous_output(long_index, tmp_path, suffix):
    output = tmp_path / f"out{suffix}"
    output.write_bytes(b"an earlier output")
    ready = tmp_path / "ready"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(HERE), *sys.path]))
    process = subprocess.Popen([sys.executable, "-c", SIGINT_SCRIPT, long_index, str(output), str(ready)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 60
        while not ready.exists() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert process.poll() is None, process.communicate()
        sent_at = time.monotonic()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, err
    word, _, at = out.strip().partition(" at ")
    assert word == "interrupted", (out, err)
    # "interrupted" and the untouched output show that it stopped rather than finished; the
    # bound catches a stop that waits for work in flight to drain, with room for a loaded
    # machine.
    assert float(at) - sent_at < 5.0, f"took {float(at) - sent_at:.2f} s"
    assert output.read_bytes() == b"an earlier output"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([output.name, ready.name])


def test_progress_grows_to_the_totals(short_index, tmp_path):
    seen = []
    on_caller = []

    def progress(p):
        on_caller.append(threading.get_ident())
        seen.append((p.tiles_done, p.tiles_selected, p.points_read, p.points_kept))

    stats = vantrel.extract(short_index, str(tmp_path / "out.laz"), vantrel.Cylinder(515395, 4918350, 60),
                            progress=progress)
    assert set(on_caller) == {threading.get_ident()}
    assert seen[-1] == (stats.tiles_processed, stats.tiles_processed, stats.points_read, stats.points_written)
    assert [s for s in seen if s[0] == s[1]] == [seen[-1]], "the totals come once, at the end"
    for earlier, later in zip(seen, seen[1:]):
        assert earlier[1] == later[1] and all(a <= b for a, b in zip(earlier, later)), seen
    assert all(s[3] <= s[2] for s in seen)


def test_progress_objects(short_index, tmp_path):
    kept = []
    vantrel.extract(short_index, str(tmp_path / "out.laz"), EVERYTHING, progress=kept.append)
    last = kept[-1]
    assert type(last).__name__ == "ExtractionProgress" and vantrel.ExtractionProgress is type(last)
    assert repr(last) == (f"ExtractionProgress(tiles_done=9, tiles_selected=9, points_read={last.points_read}, "
                          f"points_kept={last.points_kept})")
    with pytest.raises(TypeError):
        vantrel.ExtractionProgress()
    with pytest.raises(AttributeError):
        last.tiles_done = 1
    assert "ExtractionProgress" not in vantrel.__all__


def test_an_exception_in_progress_cancels_the_run(long_index, tmp_path):
    output = tmp_path / "out.laz"
    output.write_bytes(b"an earlier output")
    refusal = RuntimeError("stop here")
    calls = []

    def progress(p):
        calls.append(p.tiles_done)
        raise refusal

    started = time.monotonic()
    with pytest.raises(RuntimeError) as raised:
        vantrel.extract(long_index, str(output), EVERYTHING, progress=progress)
    took = time.monotonic() - started
    assert raised.value is refusal
    assert len(calls) == 1 and calls[0] < 512
    assert output.read_bytes() == b"an earlier output"
    assert [p.name for p in tmp_path.iterdir()] == [output.name]
    assert took < 30, took  # far less than the whole extraction
