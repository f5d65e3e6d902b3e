"""The tolvex demo: loads the module and shows the run log at work.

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

# The meshing calls of the module record into the run log; until they are in place the
# C++ example program shows it, with live lines from TOLVEX_LOG=info.
demo = root / "build" / "py" / "examples" / "log_demo"
if demo.exists():
    env = dict(os.environ, TOLVEX_LOG="info")
    run = subprocess.run([str(demo)], env=env, capture_output=True, text=True, check=True)
    sys.stderr.write(run.stderr)
    print(run.stdout, end="")
    (out / "demo_log.txt").write_text(run.stderr + run.stdout)
    print("wrote", out / "demo_log.txt")
