#!/usr/bin/env bash
# Installs what vantrel needs on Debian 12, as root: the Debian packages by name, and
# the Python packages into the interpreter scripts/python_env.sh chooses (by default a
# virtual environment of the project's own in .venv/, made here from Debian's python3).
# Idempotent: nothing is fetched when everything is already there.
#
#   scripts/setup.sh            what building the package and the demo need
#   scripts/setup.sh --tests    and what the tests, sanitizer builds and PyPy run need
set -euo pipefail
cd "$(dirname "$0")/.."
tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

# Building the module and the command.
debian=(build-essential cmake ninja-build ccache pkg-config git libsqlite3-dev libtbb-dev libcli11-dev
        libcurl4-openssl-dev libgdal-dev python3 python3-venv python3-dev)
# The demo reads its tiles with laspy; building with --no-build-isolation needs the backend.
pypi=('scikit-build-core>=0.8' numpy 'laspy[lazrs]>=2.7')
pypi_modules=(scikit_build_core numpy laspy lazrs)
if [ "$tests" = 1 ]; then
  debian+=(libgtest-dev gdal-bin sqlite3 nginx openssl pypy3 pypy3-dev pypy3-venv)
  pypi+=(pytest laszip mypy 'dask[distributed]' 'moto[server]' shapely)
  pypi_modules+=(pytest laszip mypy dask distributed moto.server shapely)
fi
bash scripts/apt_install.sh "${debian[@]}"

. scripts/python_env.sh
if [ -n "$python_venv" ] && [ ! -x "$python" ]; then
  echo "setup: making the virtual environment $python_venv from Debian's python3"
  /usr/bin/python3 -m venv "$python_venv"
fi
imports=$(IFS=,; echo "${pypi_modules[*]}")
# laspy writes LAS 1.5 from 2.7 on; an older one in a chosen environment is upgraded.
if ! "$python" -c "import $imports; assert tuple(map(int, laspy.__version__.split('.')[:2])) >= (2, 7)" 2>/dev/null; then
  echo "setup: installing Python packages for $python"
  "$python" -m pip install -q --disable-pip-version-check "${pypi[@]}"
fi
