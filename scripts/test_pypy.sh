#!/usr/bin/env bash
# Builds the module for PyPy and runs the module's Python tests with it. The PyPy
# virtual environment (pytest, and numpy and laspy when binary wheels can be had) and
# the build folder are kept, so a second run only rebuilds what changed. Tests that
# need what could not be installed (e.g. a LAZ backend for laspy) skip. Through ccache
# (scripts/ccache_env.sh), las and core, which do not include Python's headers, come
# from the cache the CPython build in build/test filled; only the bindings compile.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ccache_env.sh

pypy=$(command -v pypy3) || { echo "test_pypy: pypy3 is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
venv=build/pypy-venv
build=build/pypy

if [ ! -x "$venv/bin/python" ]; then
  "$pypy" -m venv "$venv"
fi
if ! "$venv/bin/python" -c 'import pytest' 2>/dev/null; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check pytest
fi
if ! "$venv/bin/python" -c 'import numpy, laspy' 2>/dev/null; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: numpy laspy ||
    echo "test_pypy: numpy or laspy unavailable for PyPy; the tests that need them skip"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_TOOLS=OFF \
      -DPython_EXECUTABLE="$pypy" >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target vantrel

# The command is a C++ program, the same under either interpreter: the tests that run it
# take the Release build's (scripts/test.sh builds it first).
PATH="$PWD/build/test/cli:$PATH" PYTHONPATH="$PWD/$build/bindings" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  tests/python/test_module*.py tests/python/test_geometry*.py tests/python/test_extract*.py \
  tests/python/test_filter.py tests/python/test_polygon.py
