"""The tolvex demo: loads the module, then assembles a sample scene exactly.

Run it with `make demo`. It grows with every capability of the system.
"""

import os
import pathlib
import subprocess
import sys

import tolvex
from tolvex import _native

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "out"
out.mkdir(exist_ok=True)

print("tolvex module:", _native.__file__)
print("exports:", ", ".join(_native.__all__))
print("MeshError:", " -> ".join(c.__name__ for c in tolvex.MeshError.__mro__))

tolvex.set_log_level("info")

# Until the builder reaches Python, the C++ example assembles a box crossed by a cylinder
# around a spherical void, with the run log's live lines at TOLVEX_LOG=info.
demo = root / "build" / "py" / "examples" / "assemble_demo"
if demo.exists():
    env = dict(os.environ, TOLVEX_LOG="info")
    run = subprocess.run([str(demo)], env=env, capture_output=True, text=True, check=True)
    sys.stderr.write(run.stderr)
    print(run.stdout, end="")
    (out / "demo_log.txt").write_text(run.stderr + run.stdout)
    print("wrote", out / "demo_log.txt")
