"""Point clouds that look like airborne scans, for the LAZ codec tests: runs of near
neighbours with rare long jumps, pulses with several returns, GPS times that repeat
within a pulse and grow between pulses, classes, colours and wave packets that change
in runs, extra bytes that mostly repeat."""
import laspy
import numpy as np


def scan(point_format, count, extra_bytes=0, seed=0):
    """A laspy.LasData of `count` points of `point_format` (0-10)."""
    rng = np.random.default_rng(seed)
    header = laspy.LasHeader(point_format=point_format, version="1.4" if point_format >= 6 else "1.3")
    if extra_bytes:
        header.add_extra_dim(laspy.ExtraBytesParams(name="extra", type=f"{extra_bytes}u1"))
    header.scales = [0.01, 0.01, 0.01]
    header.offsets = [500000.0, 4000000.0, 0.0]
    las = laspy.LasData(header)

    # Pulses of 1-5 returns; returns of a pulse share the time and lie close together.
    returns = rng.choice([1, 1, 1, 2, 3, 4, 5], size=count)
    pulse = np.repeat(np.arange(count), returns)[:count]
    first = np.r_[True, pulse[1:] != pulse[:-1]]
    number = returns[pulse]
    ret = np.zeros(count, dtype=np.int64)
    for k in range(count):
        ret[k] = 1 if first[k] else ret[k - 1] + 1
    ret = np.minimum(ret, number)

    step = rng.integers(-40, 41, size=count)
    step[rng.random(count) < 0.001] = rng.integers(-10**6, 10**6)  # line changes
    las.X = 10**6 + np.cumsum(step)
    las.Y = 2 * 10**6 + np.cumsum(rng.integers(-25, 26, size=count))
    las.Z = 20000 + np.cumsum(rng.integers(-6, 7, size=count)) - 300 * (ret - 1)
    las.return_number = ret
    las.number_of_returns = number
    las.intensity = np.where(rng.random(count) < 0.7, 800 + rng.integers(0, 5, size=count),
                             rng.integers(0, 65536, size=count))
    classes = np.repeat(rng.choice([1, 2, 3, 5, 6, 9], size=count // 40 + 1), 40)[:count]
    las.classification = classes
    las.scan_direction_flag = (np.arange(count) // 500) % 2
    las.edge_of_flight_line = rng.random(count) < 0.002
    las.point_source_id = 11 + (np.arange(count) // 70000)
    las.user_data = np.where(rng.random(count) < 0.98, 0, rng.integers(0, 256, size=count))
    angle = np.clip(np.round(np.sin(np.arange(count) / 300.0) * 30), -90, 90).astype(np.int64)
    if point_format >= 6:
        las.scan_angle = angle * 100
        las.scanner_channel = (np.arange(count) // 1000) % 4
    else:
        las.scan_angle_rank = angle

    dims = set(las.point_format.dimension_names)
    if "gps_time" in dims:
        pulse_time = 300000.0 + np.cumsum(rng.choice([0.00001, 0.00001, 0.00002, 0.5e-5], size=count))
        times = pulse_time[pulse]
        jumps = rng.random(count) < 0.0005
        times[jumps] += 86400.0 * 7  # a far time now and then, back right after
        las.gps_time = times
    if "red" in dims:
        tone = np.repeat(rng.integers(0, 65536, size=(count // 25 + 1, 3)), 25, axis=0)[:count]
        grey = rng.random(count) < 0.2
        tone[grey, 1] = tone[grey, 0]
        tone[grey, 2] = tone[grey, 0]
        las.red, las.green, las.blue = tone[:, 0], tone[:, 1], tone[:, 2]
    if "nir" in dims:
        las.nir = rng.integers(0, 65536, size=count)
    if "wavepacket_index" in dims:
        size = rng.choice([64, 64, 128, 256], size=count)
        contiguous = rng.random(count) < 0.8
        gap = np.where(contiguous, 0, rng.integers(1, 10**6, size=count))
        las.wavepacket_index = rng.integers(1, 3, size=count)
        las.wavepacket_offset = 60 + np.cumsum(np.r_[0, size[:-1]] + gap)
        las.wavepacket_size = size
        las.return_point_wave_location = (rng.random(count) * 1000).astype(np.float32)
        las.x_t = np.full(count, 0.25, dtype=np.float32)
        las.y_t = (rng.random(count) - 0.5).astype(np.float32)
        las.z_t = np.full(count, -1.0, dtype=np.float32)
    if extra_bytes:
        values = np.repeat(rng.integers(0, 256, size=(count // 100 + 1, extra_bytes)), 100, axis=0)[:count]
        las.extra = values.astype(np.uint8)
    return las


def layered_scan(point_format, count, extra_bytes=0, seed=0):
    """A scan whose channels switch in runs and for lone points (into channels seen
    before and new ones), with odd return pairs and rare classification flags, the
    cases where the layered items change context."""
    las = scan(point_format, count, extra_bytes, seed)
    rng = np.random.default_rng(seed + 7)
    channel = np.array(las.scanner_channel)
    lone = rng.random(count) < 0.01
    channel[lone] = rng.integers(0, 4, size=int(lone.sum()))
    las.scanner_channel = channel
    odd = rng.random(count) < 0.003
    returns = np.array(las.return_number)
    returns[odd] = rng.integers(0, 16, size=int(odd.sum()))
    las.return_number = returns
    many = rng.random(count) < 0.002
    number = np.array(las.number_of_returns)
    number[many] = rng.integers(0, 16, size=int(many.sum()))
    las.number_of_returns = number
    for flag in ("synthetic", "key_point", "withheld", "overlap"):
        setattr(las, flag, rng.random(count) < 0.01)
    return las
