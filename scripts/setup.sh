#!/usr/bin/env bash
# Installs what vantrel needs to build and test on Debian 12, as root. Idempotent:
# nothing is fetched when everything is already there.
set -euo pipefail

bash "$(dirname "$0")/apt_install.sh" build-essential cmake ninja-build ccache pkg-config git libsqlite3-dev \
  libtbb-dev libgtest-dev libcli11-dev gdal-bin libgdal-dev sqlite3 pypy3 pypy3-dev pypy3-venv

python=${PYTHON:-python3}
if ! "$python" -c 'import scikit_build_core, pytest, numpy, laspy, lazrs, laszip, mypy, dask, distributed, shapely' 2>/dev/null; then
  echo "setup: installing Python packages for $python"
  "$python" -m pip install -q --disable-pip-version-check \
    'scikit-build-core>=0.8' pytest numpy 'laspy[lazrs]>=2.5' laszip mypy 'dask[distributed]' shapely
fi
