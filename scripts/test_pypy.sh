#!/usr/bin/env bash
# Builds the module for PyPy and runs the Python tests with it.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "PyPy tests: not wired yet"
