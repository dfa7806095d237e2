"""How freely a Python thread runs: the rate of a thread that sleeps 1 ms per tick. A
thread starved of the interpreter lock ticks a few times a second against hundreds.
Shared by the concurrency tests and bench/extract_python.py; the standard library only."""
import threading
import time


def tick_rate(seconds, during=None):
    """Ticks per second of a thread sleeping 1 ms per tick, measured while `during` runs
    (or for `seconds` when there is none)."""
    stop = threading.Event()
    ticks = [0]

    def tick():
        while not stop.is_set():
            time.sleep(0.001)
            ticks[0] += 1

    ticker = threading.Thread(target=tick)
    start = time.perf_counter()
    ticker.start()
    try:
        if during is None:
            time.sleep(seconds)
        else:
            during()
    finally:
        stop.set()
        ticker.join()
    return ticks[0] / (time.perf_counter() - start)
