#!/usr/bin/env bash
# Installs what vantrel needs to build and test on Debian 12, as root. Idempotent:
# nothing is fetched when everything is already there.
set -euo pipefail

apt_packages=(build-essential cmake ninja-build pkg-config git libsqlite3-dev libtbb-dev libgtest-dev
              gdal-bin sqlite3 pypy3 pypy3-dev pypy3-venv)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python=${PYTHON:-python3}
if ! "$python" -c 'import scikit_build_core, pytest, numpy, laspy, lazrs, laszip' 2>/dev/null; then
  echo "setup: installing Python packages for $python"
  "$python" -m pip install -q --disable-pip-version-check \
    'scikit-build-core>=0.8' pytest numpy 'laspy[lazrs]>=2.5' laszip
fi
