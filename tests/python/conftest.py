import os
import subprocess
import sys

import pytest

import native_testing as _native_testing

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="session")
def native_testing():
    try:
        return _native_testing.load()
    except ImportError as e:
        pytest.skip(f"_native was built without TOLVEX_TESTS: {e}")


# The independent readers of written files, one of each per test module.
@pytest.fixture(scope="module")
def gmsh():
    gmsh = pytest.importorskip("gmsh")
    gmsh.initialize(readConfigFiles=False)
    gmsh.option.setNumber("General.Terminal", 0)
    yield gmsh
    gmsh.finalize()


@pytest.fixture(scope="module")
def meshio():
    return pytest.importorskip("meshio")


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter that can import native_testing; returns the
    completed process (stdout and stderr as text)."""

    def run(code):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)

    return run
