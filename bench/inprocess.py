"""Timing calls inside Python processes that are already running.

A benchmark that sets vantrel against a Python peer must charge neither side for
starting an interpreter or importing modules. Each side is a worker process (this file
run as a script) that imports its module once and then serves requests: for each, one
warm-up call and then REPEAT calls of module.function(*args), each timed with
perf_counter (and process_time) inside the worker. The answer carries every time, the
last call's result (a JSON value) and the worker's peak resident memory so far.

    with Worker("vantrel_side:extract") as ours, Worker("copc_peer:run") as peer:
        t = ours.call([index, output, "cylinder", x, y, r], repeat=5)
        print(t.median, t.result)
"""
import importlib
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

BENCH = Path(__file__).resolve().parent


@dataclass
class Timing:
    seconds: list
    cpu_seconds: list  # the worker's CPU time (all its threads) per call
    result: object
    peak_rss: int  # bytes, of the whole worker since it started

    @property
    def median(self):
        return statistics.median(self.seconds)


class Worker:
    """One long-running Python process calling `target` ("module:function"; modules
    are found in bench/ and on `path`). Close it, or use it as a context manager."""

    def __init__(self, target, path=(), env=None, cpus=None):
        """`cpus`: the CPU numbers the worker may run on (all of this process's when None)."""
        search = [str(BENCH), *map(str, path)]
        pin = None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))
        self._process = subprocess.Popen([sys.executable, __file__, target, *search], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True, env=env, preexec_fn=pin)
        self._answer()  # the import is done before the first request

    def call(self, args, repeat, warmup=1):
        request = {"args": [a if isinstance(a, (int, float)) else str(a) for a in args],
                   "repeat": repeat, "warmup": warmup}
        self._process.stdin.write(json.dumps(request) + "\n")
        self._process.stdin.flush()
        answer = self._answer()
        return Timing(answer["seconds"], answer["cpu_seconds"], answer["result"], answer["peak_rss"])

    def close(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            self._process.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _answer(self):
        line = self._process.stdout.readline()
        if not line:
            self._process.wait(timeout=60)
            sys.exit(f"the benchmark worker failed (exit status {self._process.returncode})")
        answer = json.loads(line)
        if "error" in answer:
            sys.exit(f"the benchmark worker failed: {answer['error']}")
        return answer


def peak_resident_bytes():
    """This process's own high-water mark (VmHWM). ru_maxrss would not do: Linux carries
    it over from the parent through fork and exec, so a worker started by a large
    benchmark process would report the benchmark's size."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def serve(target, search):
    sys.path[:0] = search
    module_name, function_name = target.split(":")
    function = getattr(importlib.import_module(module_name), function_name)
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        try:
            for _ in range(request["warmup"]):
                function(*request["args"])
            seconds, cpu_seconds = [], []
            for _ in range(request["repeat"]):
                start, start_cpu = time.perf_counter(), time.process_time()
                result = function(*request["args"])
                seconds.append(time.perf_counter() - start)
                cpu_seconds.append(time.process_time() - start_cpu)
        except Exception as error:  # reported to the benchmark, which stops
            print(json.dumps({"error": f"{type(error).__name__}: {error}"}), flush=True)
            continue
        peak = peak_resident_bytes()
        print(json.dumps({"seconds": seconds, "cpu_seconds": cpu_seconds, "result": result, "peak_rss": peak}),
              flush=True)


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2:])
