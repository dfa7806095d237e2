#!/usr/bin/env bash
# Sets up the machine, installs vantrel and runs a demo extraction.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
python3 scripts/demo.py
