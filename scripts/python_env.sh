# Sourced by the setup, test and demo scripts: sets $python, the interpreter every
# Python step uses (pip install ., pytest, the demo), and $python_venv, the folder of
# the virtual environment the scripts make when no interpreter was chosen.
#
# - PYTHON names an interpreter: that one, as it is.
# - A virtual environment is active (VIRTUAL_ENV): its interpreter.
# - Otherwise the project's own environment in .venv/ of the clone, made from Debian's
#   python3 by scripts/setup.sh. Debian's interpreter is externally managed, so nothing
#   is ever installed into it.
python_venv=
if [ -n "${PYTHON:-}" ]; then
  python=$PYTHON
elif [ -n "${VIRTUAL_ENV:-}" ]; then
  python=$VIRTUAL_ENV/bin/python
else
  python_venv=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.venv
  python=$python_venv/bin/python
fi
