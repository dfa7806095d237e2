#!/usr/bin/env bash
# Sets up the machine, installs vantrel and runs a demo extraction, first from Python,
# then with the vantrel command: index the tiles, list what a cylinder selects, extract.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/ccache_env.sh
. scripts/python_env.sh
built=$SECONDS
"$python" -m pip install -q --disable-pip-version-check --no-build-isolation .
echo "demo: pip install . took $((SECONDS - built)) s"
"$python" scripts/demo.py
# The command pip installed with the module, in the environment's scripts folder.
vantrel=$("$python" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')/vantrel

work=$(mktemp -d -t vantrel-cli-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
tiles=../shared/data/tiles/lone-star
if [ ! -d "$tiles" ]; then
  # Without the shared data, the generated tiles of demo.py, kept in a folder of their own.
  "$python" scripts/demo.py "$work/generated" >/dev/null
  tiles=$(ls "$work"/generated/tile-*.laz)
fi

echo
echo "\$ vantrel index TILES -o tiles.gpkg"
"$vantrel" index $tiles -o "$work/tiles.gpkg"
# A cylinder around the middle of the index's extent, a fifth of its width across.
read -r cx cy radius < <("$python" -c "
import sqlite3, sys
x0, y0, x1, y1 = sqlite3.connect(sys.argv[1]).execute(
    'SELECT min_x, min_y, max_x, max_y FROM gpkg_contents').fetchone()
print('%.2f %.2f %.2f' % ((x0 + x1) / 2, (y0 + y1) / 2, min(x1 - x0, y1 - y0) / 5))" "$work/tiles.gpkg")
echo "\$ vantrel tiles tiles.gpkg --cylinder $cx $cy $radius"
"$vantrel" tiles "$work/tiles.gpkg" --cylinder "$cx" "$cy" "$radius"
echo "\$ vantrel extract -v tiles.gpkg cylinder.laz --cylinder $cx $cy $radius"
"$vantrel" extract -v "$work/tiles.gpkg" "$work/cylinder.laz" --cylinder "$cx" "$cy" "$radius"

echo
echo "vantrel is installed in the Python environment of $python:"
echo "  the command:  $vantrel"
if [ -n "$python_venv" ]; then
  echo "  to use it and the module from a shell:  . $python_venv/bin/activate"
  echo "  then:  vantrel --help   or   python -c 'import vantrel'"
fi
