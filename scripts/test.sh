#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs every test: the C++ tests under
# ctest, the Python tests under CPython and under PyPy, then the C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer.
#
# las and core are compiled once per set of flags: the Release build in build/test
# makes the C++ tests, the tools, the vantrel command and the CPython module, and the
# CPython tests run against those (PYTHONPATH, PATH) rather than a second pip build.
# Everything compiles through ccache (scripts/ccache_env.sh), so the builds that need
# the same objects again (the wheel of the type-checking test, the PyPy module) get
# them from the cache. `pip install .` itself is shown by scripts/demo.sh and by that
# wheel test. Each step prints how long it took.
#
#   scripts/test.sh          everything
#   scripts/test.sh quick    the Release build, its ctest and the CPython tests only
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  "") ;;
  quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac
bash scripts/setup.sh --tests
. scripts/ccache_env.sh
. scripts/python_env.sh

# Wall time and the processor time of the step's processes (user + system, all cores):
# on a loaded machine the second says what the step costs.
started=$SECONDS
times_file=$(mktemp)
trap 'rm -f "$times_file"*' EXIT
children_cpu() {  # sets $cpu; `times` must run in this shell, not in a subshell
  local file=$times_file.$BASHPID
  times >"$file"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.0f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$file")
}
timed() {
  local name=$1 begin=$SECONDS cpu_begin
  shift
  children_cpu
  cpu_begin=$cpu
  "$@"
  children_cpu
  echo "test: $name took $((SECONDS - begin)) s wall, $((cpu - cpu_begin)) s of processor time (total $((SECONDS - started)) s)"
}

build=build/test
logs=build/test-logs
mkdir -p "$logs"

release_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" >/dev/null
  cmake --build "$build" -j2
}
timed "Release build" release_build

# Then two lanes of one build job each (the machine's two cores), balanced by their
# measured times, each logging to its own file. One builds oneTBB and the tests for
# ThreadSanitizer and runs them, then runs the tests of the Release build (ctest, then
# CPython); beside it, the ASan+UBSan build, the PyPy module and its tests, and the
# ASan+UBSan tests. The test runs take two jobs each: several cases mostly wait
# (timeouts, subprocesses), and the other lane's work fills those gaps.
python_tests() {
  PYTHONPATH="$PWD/$build/bindings${PYTHONPATH:+:$PYTHONPATH}" PATH="$PWD/$build/cli:$PATH" \
    "$python" -m pytest -q -p no:cacheprovider tests/python
}
if [ "$quick" = 1 ]; then
  timed "ctest (Release)" ctest --test-dir "$build" --output-on-failure -j2
  timed "pytest (CPython)" python_tests
  echo "test: the quick lane passed in $((SECONDS - started)) s"
  exit 0
fi
tsan_and_release_lane() {
  export JOBS=1 CMAKE_BUILD_PARALLEL_LEVEL=1
  timed "oneTBB build for TSan" tsan_tbb
  timed "TSan build" bash scripts/test_sanitizers.sh tsan build
  JOBS=2 timed "TSan ctest" bash scripts/test_sanitizers.sh tsan test
  timed "ctest (Release)" ctest --test-dir "$build" --output-on-failure -j2
  timed "pytest (CPython)" python_tests
}
tsan_tbb() { bash scripts/build_tsan_tbb.sh build/tbb-tsan >/dev/null; }  # prints its prefix
asan_and_pypy_lane() {
  export JOBS=1 CMAKE_BUILD_PARALLEL_LEVEL=1
  timed "ASan+UBSan build" bash scripts/test_sanitizers.sh asan build
  timed "PyPy build and pytest" bash scripts/test_pypy.sh
  JOBS=2 timed "ASan+UBSan ctest" bash scripts/test_sanitizers.sh asan test
}
# Waits for a lane; prints its log, and fails the run when the lane failed.
finish_lane() {
  local name=$1 pid=$2 status=0
  wait "$pid" || status=$?
  echo "=== $name (log: $logs/$name.log)"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "test: the $name lane failed (status $status)" >&2
    kill $(jobs -p) 2>/dev/null || true
    exit "$status"
  fi
}
lanes_started=$SECONDS
tsan_and_release_lane >"$logs/tsan-and-release.log" 2>&1 &
first_pid=$!
asan_and_pypy_lane >"$logs/asan-and-pypy.log" 2>&1 &
second_pid=$!
finish_lane tsan-and-release "$first_pid"
finish_lane asan-and-pypy "$second_pid"
echo "test: the two lanes took $((SECONDS - lanes_started)) s (total $((SECONDS - started)) s)"
echo "test: everything passed in $((SECONDS - started)) s"
