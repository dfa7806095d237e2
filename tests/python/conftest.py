"""Fixtures shared by the Python tests: the shared LAS/LAZ data and the built tools."""
import os
import shutil
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def shared_data():
    """<repo>/../shared/data, the read-only real LAS/LAZ files."""
    path = REPO.parent / "shared" / "data"
    if not path.is_dir():
        pytest.skip(f"shared data folder {path} is absent")
    return path


@pytest.fixture(scope="session")
def cli():
    """The vantrel command on PATH."""
    path = shutil.which("vantrel")
    if path is None:
        pytest.skip("the vantrel command is not on PATH (pip install . puts it there)")
    return path


@pytest.fixture(scope="session")
def tool():
    """name -> Path of a built tool under $VANTREL_BUILD_DIR (default <repo>/build/test)."""
    build = Path(os.environ.get("VANTREL_BUILD_DIR", REPO / "build" / "test"))

    def find(name):
        for candidate in [build / name, *sorted(build.glob(f"**/{name}"))]:
            if candidate.is_file() and os.access(candidate, os.X_OK):
                return candidate
        pytest.skip(f"{name} is not built under {build} (set VANTREL_BUILD_DIR)")

    return find


@pytest.fixture
def las_dump(tool, tmp_path):
    """path -> (header dict, raw record bytes) from las_dump; a failure raises
    RuntimeError carrying the tool's stderr text."""
    import json
    import subprocess

    dump = tool("las_dump")

    def run(path):
        prefix = str(tmp_path / f"dump-{Path(path).name}")
        done = subprocess.run([str(dump), str(path), prefix], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip())
        header = json.loads(Path(prefix + ".json").read_text(encoding="utf-8"))
        return header, Path(prefix + ".bin").read_bytes()

    return run


@pytest.fixture
def las_copy(tool):
    """(source, destination) -> None, through las_copy; a failure raises RuntimeError."""
    import subprocess

    copy = tool("las_copy")

    def run(source, destination):
        done = subprocess.run([str(copy), str(source), str(destination)], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip())

    return run
