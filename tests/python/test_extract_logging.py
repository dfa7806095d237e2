"""What an extraction tells Python's logging: skipped tiles as warnings and, with
verbose=True, progress at INFO, all on the "vantrel" logger, handed over before extract
returns or raises. The tiles are tiny LAS files written byte by byte, so these tests
need neither numpy nor laspy and run the same on PyPy."""

import logging
import struct
import subprocess
import sys

import pytest

import vantrel
from test_extract import write_index

BOX = vantrel.BoundingBox(0, 200, 0, 100)


def write_tile(path, x0, count=10):
    """A LAS 1.2 file of `count` format 0 points on a line from (x0 + 1, 50, 0), scale 0.01."""
    points = [(x0 + 1 + i, 50, 0) for i in range(count)]
    header = bytearray(227)
    header[0:4] = b"LASF"
    header[24:26] = bytes([1, 2])
    struct.pack_into("<HIIBHI", header, 94, 227, 227, 0, 0, 20, count)
    struct.pack_into("<I", header, 111, count)
    struct.pack_into("<3d3d", header, 131, 0.01, 0.01, 0.01, 0, 0, 0)
    struct.pack_into("<6d", header, 179, x0 + count, x0 + 1, 50, 50, 0, 0)
    records = b"".join(struct.pack("<3iHBBbBH", round(x * 100), round(y * 100), round(z * 100), 0, 0b1001, 2, 0, 0, 0)
                       for x, y, z in points)
    path.write_bytes(bytes(header) + records)
    return str(path)


@pytest.fixture
def tiles(tmp_path):
    """Two readable tiles side by side, and a listed tile that does not exist between them."""
    left = write_tile(tmp_path / "left.las", 0)
    right = write_tile(tmp_path / "right.las", 100)
    missing = str(tmp_path / "missing.las")
    rows = [(left, (0, 0, 100, 100)), (missing, (50, 0, 150, 100)),
            (right, (100, 0, 200, 100))]
    return write_index(tmp_path / "index.gpkg", rows), left, missing, right


def vantrel_records(caplog):
    return [(r.name, r.levelname, r.getMessage()) for r in caplog.records if r.name.startswith("vantrel")]


def failed_to_open(path):
    return f'Failed to open "{path}": LAS/LAZ file error: No such file or directory (os error 2)'


def test_a_missing_tile_is_one_warning_naming_it(tiles, tmp_path, caplog):
    index, _, missing, _ = tiles
    caplog.set_level(logging.WARNING, logger="vantrel")
    stats = vantrel.extract(index, str(tmp_path / "out.las"), BOX)
    assert (stats.tiles_processed, stats.points_read, stats.points_written) == (3, 20, 20)
    assert vantrel_records(caplog) == [("vantrel", "WARNING", failed_to_open(missing))]


def test_verbose_progress_at_info_in_order(tiles, tmp_path, caplog):
    index, left, missing, right = tiles
    output = tmp_path / "out.las"
    caplog.set_level(logging.INFO, logger="vantrel")
    vantrel.extract(index, str(output), BOX, verbose=True)

    got = vantrel_records(caplog)
    assert {name for name, _, _ in got} == {"vantrel"}
    messages = [message for _, _, message in got]
    levels = dict((message, level) for _, level, message in got)
    # Tiles are read in parallel: each tile's own lines keep their order, the tiles may interleave.
    per_tile = {
        left: [f'Processing tile: "{left}"', f'Tile "{left}": 10 -> 10 points'],
        missing: [f'Processing tile: "{missing}"', failed_to_open(missing)],
        right: [f'Processing tile: "{right}"', f'Tile "{right}": 10 -> 10 points'],
    }
    assert messages[:2] == [f'Opening tile index: "{index}"', "Found 3 intersecting tiles"]
    assert messages[-2:] == ["Total: read 20 points, writing 20 points", f'Wrote output to: "{output}"']
    middle = messages[2:-2]
    assert sorted(middle) == sorted(line for lines in per_tile.values() for line in lines)
    for lines in per_tile.values():
        assert middle.index(lines[0]) < middle.index(lines[1])
    assert {m: levels[m] for m in messages if levels[m] != "INFO"} == {failed_to_open(missing): "WARNING"}


def test_info_needs_verbose_and_an_enabled_level(tiles, tmp_path, caplog):
    index, _, missing, _ = tiles
    caplog.set_level(logging.DEBUG, logger="vantrel")
    vantrel.extract(index, str(tmp_path / "quiet.las"), BOX)                   # not verbose
    assert vantrel_records(caplog) == [("vantrel", "WARNING", failed_to_open(missing))]

    caplog.clear()
    caplog.set_level(logging.WARNING, logger="vantrel")
    vantrel.extract(index, str(tmp_path / "warnings.las"), BOX, verbose=True)  # INFO not enabled
    assert vantrel_records(caplog) == [("vantrel", "WARNING", failed_to_open(missing))]

    caplog.clear()
    caplog.set_level(logging.ERROR, logger="vantrel")
    vantrel.extract(index, str(tmp_path / "errors.las"), BOX, verbose=True)
    assert vantrel_records(caplog) == []


def test_a_handler_of_ones_own_on_the_vantrel_logger(tiles, tmp_path):
    index, _, missing, _ = tiles
    seen = []

    class Collect(logging.Handler):
        def emit(self, record):
            seen.append((record.levelno, record.getMessage()))

    logger = logging.getLogger("vantrel")
    handler = Collect()
    logger.addHandler(handler)
    try:
        stats = vantrel.extract(index, str(tmp_path / "none.las"), vantrel.BoundingBox(0, 200, 0, 100, 10, 20))
        assert stats.points_written == 0
        assert seen == [(logging.WARNING, failed_to_open(missing)), (logging.WARNING, "No points to write!")]

        logger.setLevel(logging.ERROR)
        seen.clear()
        vantrel.extract(index, str(tmp_path / "none.las"), vantrel.BoundingBox(0, 200, 0, 100, 10, 20))
        assert seen == []
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)


def test_records_of_a_failing_extraction_arrive_before_it_raises(tmp_path, caplog):
    """The first listed tile gives the output its header; missing, it fails the whole
    extraction, and the warning of its skip is logged first."""
    missing = str(tmp_path / "first.las")
    rows = [(missing, (0, 0, 100, 100)), (write_tile(tmp_path / "t.las", 100), (100, 0, 200, 100))]
    index = write_index(tmp_path / "index.gpkg", rows)
    caplog.set_level(logging.WARNING, logger="vantrel")
    with pytest.raises(ValueError, match="^Extraction failed: LAS/LAZ file error: "):
        vantrel.extract(index, str(tmp_path / "out.las"), BOX)
    assert vantrel_records(caplog) == [("vantrel", "WARNING", failed_to_open(missing))]


def test_an_exception_from_logging_is_raised_by_extract(tiles, tmp_path):
    index, _, _, _ = tiles

    def refuse(record):
        raise ZeroDivisionError("filter refused")

    logger = logging.getLogger("vantrel")
    logger.addFilter(refuse)
    try:
        with pytest.raises(ZeroDivisionError, match="filter refused"):
            vantrel.extract(index, str(tmp_path / "out.las"), BOX)
    finally:
        logger.removeFilter(refuse)
    # The failing record may come before the extraction ends (which it then cancels) or
    # after; either way no temporary file is left, and nothing for the next call.
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != "out.las") == ["index.gpkg", "left.las",
                                                                                 "right.las"]
    assert vantrel.extract(index, str(tmp_path / "again.las"), BOX).points_written == 20


SCRIPT = """
import logging, sys
import vantrel
if sys.argv[1] == "configured":
    logging.basicConfig()
vantrel.extract(sys.argv[2], sys.argv[3], vantrel.BoundingBox(0, 200, 0, 100), verbose=True)
vantrel.extract(sys.argv[2], sys.argv[3], vantrel.BoundingBox(0, 200, 0, 100, 10, 20))
"""


@pytest.mark.parametrize("mode", ["plain", "configured"])
def test_an_unconfigured_interpreter_prints_nothing(tiles, tmp_path, mode):
    index, _, missing, _ = tiles
    done = subprocess.run([sys.executable, "-c", SCRIPT, mode, index, str(tmp_path / "out.las")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    if mode == "plain":
        assert done.stderr == ""
    else:   # basicConfig: WARNING and above, on stderr
        assert done.stderr.splitlines() == [f"WARNING:vantrel:{failed_to_open(missing)}",
                                            f"WARNING:vantrel:{failed_to_open(missing)}",
                                            "WARNING:vantrel:No points to write!"]


def test_the_module_attaches_only_a_null_handler():
    handlers = logging.getLogger("vantrel").handlers
    assert handlers and all(type(h) is logging.NullHandler for h in handlers)
