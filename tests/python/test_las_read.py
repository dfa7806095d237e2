"""Every real file in the shared data reads as laspy reads it: header fields, VLRs,
EVLRs, paddings and the raw point records, through las_dump.

Byte-level fields (GUID, VLR data, paddings) are checked against the file's own bytes,
the decoded fields against laspy."""
import struct
from pathlib import Path

import laspy
import pytest

REPO = Path(__file__).resolve().parents[2]
DATA = REPO.parent / "shared" / "data"

# Files that the strict header rules reject, with the start of the expected text.
REJECTED = {
    # generating software "pylas\0 Mapper": bytes after the terminating NUL
    "1_4_w_evlr.las": "the bytes are not zero-filled: [112, 121, 108, 97, 115, 0, 32, 77",
    "1_4_w_evlr.laz": "the bytes are not zero-filled: [112, 121, 108, 97, 115, 0, 32, 77",
}


def data_files(folder, pattern):
    return sorted((DATA / folder).glob(pattern)) if (DATA / folder).is_dir() else []


LAS_FILES = data_files("las", "*.las")
LAZ_FILES = data_files("laz", "*.laz")


def text_of(raw):
    """A VLR text: up to the first NUL when the rest is NUL and it is ASCII, otherwise
    every byte, with invalid UTF-8 replaced."""
    head, _, tail = raw.partition(b"\0")
    if tail.strip(b"\0") == b"" and head.isascii():
        return head.decode()
    return raw.decode("utf-8", "replace")


def raw_layout(path):
    """The byte-level parts of a LAS file, parsed straight from its bytes."""
    data = Path(path).read_bytes()
    minor = data[25]
    header_size, point_offset, vlr_count = struct.unpack_from("<HII", data, 94)
    record_length = struct.unpack_from("<H", data, 105)[0]
    compressed = data[104] & 0x80
    standard = 227 if minor <= 2 else 235 if minor == 3 else 375
    layout = {
        "guid": data[8:24].hex(),
        "padding": data[standard:header_size].hex() if header_size > standard else "",
        "vlrs": [],
        "evlrs": [],
        "point_padding": "",
    }
    at = header_size
    for _ in range(vlr_count):
        record_id, length = struct.unpack_from("<HH", data, at + 18)
        layout["vlrs"].append((data[at + 2:at + 18], record_id, data[at + 22:at + 54], data[at + 54:at + 54 + length]))
        at += 54 + length
    layout["vlr_padding"] = data[at:point_offset].hex()
    if minor == 4:
        evlr_start, evlr_count = struct.unpack_from("<QI", data, 235)
        legacy = struct.unpack_from("<I", data, 107)[0]
        count = legacy or struct.unpack_from("<Q", data, 247)[0]
        if evlr_start and evlr_count:
            if not compressed:
                layout["point_padding"] = data[point_offset + count * record_length:evlr_start].hex()
            at = evlr_start
            for _ in range(evlr_count):
                record_id, length = struct.unpack_from("<HQ", data, at + 18)
                layout["evlrs"].append((data[at + 2:at + 18], record_id, data[at + 28:at + 60],
                                        data[at + 60:at + 60 + length]))
                at += 60 + length
    return layout


def records_json(records):
    return [{"user_id": text_of(u), "record_id": r, "description": text_of(d), "data": data.hex()}
            for u, r, d, data in records]


def check_header_against_laspy(ours, path):
    # The LASzip backend is the one that reads every shared file (the other rejects
    # a variable-chunk file without a chunk table).
    las = laspy.read(str(path), laz_backend=laspy.LazBackend.Laszip)
    h = las.header
    theirs_version = f"{h.version.major}.{h.version.minor}"
    if ours["version"] == theirs_version:
        assert ours["warnings"] == []
    else:
        assert ours["warnings"] == [f"upgrading las version to {ours['version']} (from {theirs_version})"]
    assert ours["point_format"]["number"] == h.point_format.id
    assert ours["point_format"]["compressed"] == (Path(path).read_bytes()[104] >= 128)
    assert ours["point_format"]["record_length"] == las.points.array.dtype.itemsize
    for axis, name in enumerate("xyz"):
        assert ours["transforms"][name] == {"scale": h.scales[axis], "offset": h.offsets[axis]}
        assert ours["bounds"]["min"][axis] == h.mins[axis]
        assert ours["bounds"]["max"][axis] == h.maxs[axis]
    assert ours["number_of_points"] == h.point_count
    by_return = {str(i + 1): int(n) for i, n in enumerate(h.number_of_points_by_return) if n}
    assert ours["number_of_points_by_return"] == by_return
    assert ours["file_source_id"] == h.file_source_id
    encoding = h.global_encoding
    assert ours["gps_time_type"] == ("standard" if encoding.gps_time_type == laspy.header.GpsTimeType.STANDARD
                                     else "week")
    assert ours["has_synthetic_return_numbers"] == bool(encoding.synthetic_return_numbers)
    assert ours["has_wkt_crs"] == bool(encoding.wkt)
    assert ours["system_identifier"] == h.system_identifier
    assert ours["generating_software"] == h.generating_software
    date = h.creation_date
    expected_date = None if date is None else {"day_of_year": date.timetuple().tm_yday, "year": date.year}
    assert ours["date"] == expected_date
    # laspy's text of a clean VLR field is ours too; laspy mostly hides the LASzip VLR.
    def visible(vlrs, key):
        return [v for v in vlrs if key(v) != ("laszip encoded", 22204)]

    ours_vlrs = visible(ours["vlrs"], lambda v: (v["user_id"], v["record_id"]))
    theirs_vlrs = visible(h.vlrs, lambda v: (v.user_id, v.record_id))
    assert len(ours_vlrs) == len(theirs_vlrs)
    for mine, vlr in zip(ours_vlrs, theirs_vlrs):
        assert mine["record_id"] == vlr.record_id
        if "\0" not in mine["user_id"] and "\ufffd" not in mine["user_id"]:
            assert mine["user_id"] == vlr.user_id
    return las


@pytest.mark.parametrize("path", LAS_FILES + LAZ_FILES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_reads_like_laspy(path, las_dump):
    if path.name in REJECTED:
        with pytest.raises(RuntimeError) as failure:
            las_dump(path)
        assert str(failure.value).startswith(REJECTED[path.name])
        return
    ours, records = las_dump(path)
    las = check_header_against_laspy(ours, path)
    raw = raw_layout(path)
    assert ours["guid"] == raw["guid"]
    assert ours["padding"] == raw["padding"]
    expected_vlr_padding = raw["vlr_padding"]
    if ours["version"] == "1.0" and not expected_vlr_padding.endswith("ccdd"):
        expected_vlr_padding += "ccdd"
    assert ours["vlr_padding"] == expected_vlr_padding
    assert ours["vlrs"] == records_json(raw["vlrs"])
    # A COPC hierarchy record comes without its data: its pages are read where a query needs them.
    hierarchy = (b"copc".ljust(16, b"\0"), 1000)
    assert ours["evlrs"] == records_json([(u, r, d, b"" if (u, r) == hierarchy else data)
                                          for u, r, d, data in raw["evlrs"]])
    assert ours["point_padding"] == raw["point_padding"]
    assert records == las.points.array.tobytes()


def test_shared_data_has_las_files(shared_data):
    assert LAS_FILES, f"no LAS files under {shared_data / 'las'}"
