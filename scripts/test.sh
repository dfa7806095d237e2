#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs every test: the C++ tests under
# ctest, the Python tests under CPython and under PyPy, then the C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2

python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
python3 -m pytest -q tests/python

bash scripts/test_pypy.sh

# The C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer.
bash scripts/test_sanitizers.sh asan
bash scripts/test_sanitizers.sh tsan
