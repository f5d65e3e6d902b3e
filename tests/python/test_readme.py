"""The README's Python examples, each run as it stands in a fresh interpreter, so that what
the README shows a new user stays true."""

import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parent.parent.parent / "README.md"


def examples():
    if not README.is_file():
        return []
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)


EXAMPLES = examples()


def test_the_readme_has_its_examples():
    if not README.is_file():
        pytest.skip("no README beside the tests")
    assert len(EXAMPLES) >= 3


@pytest.mark.parametrize("code", EXAMPLES, ids=[f"example{i}" for i in range(len(EXAMPLES))])
def test_a_readme_example_runs(code, tmp_path):
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
