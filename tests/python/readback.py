"""What the tests that read written files back with other programs share: the folders
written by the C++ sample programs, the usual signed volume of tetrahedra, and a run of
OpenFOAM's checkMesh over a case."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def sample_dir(tmp_path_factory, program_name, env_var):
    """A fresh folder filled by the C++ test program `program_name`: the one named by
    `env_var`, else the newest built under build/; skips when there is none."""
    given = os.environ.get(env_var)
    if given:
        program = pathlib.Path(given)
    else:
        built = sorted(ROOT.glob(f"build/*/tests/cpp/{program_name}"), key=lambda p: p.stat().st_mtime)
        program = built[-1] if built else None
    if program is None:
        pytest.skip(f"the C++ test program {program_name} is not built")
    out = tmp_path_factory.mktemp(program_name)
    subprocess.run([str(program), str(out)], check=True, timeout=600)
    return out


def usual_volumes(points, tets):
    """(p1 - p0) . ((p2 - p0) x (p3 - p0)) / 6 of each row of four point indices."""
    p = points[np.asarray(tets, dtype=np.int64)]
    return np.einsum("ij,ij->i", p[:, 1] - p[:, 0], np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 0])) / 6.0


CONTROL_DICT = """FoamFile
{
    version     2.0;
    format      ascii;
    class       dictionary;
    object      %s;
}
%s
"""


def _openfoam_env():
    env = dict(os.environ)
    # Debian's package keeps OpenFOAM's own etc folder here; checkMesh finds it by this variable.
    if "WM_PROJECT_DIR" not in env and pathlib.Path("/usr/share/openfoam/etc/controlDict").exists():
        env["WM_PROJECT_DIR"] = "/usr/share/openfoam"
    return env


def check_mesh(case):
    """checkMesh's report on the polyMesh under `case` (a system folder with the least it
    needs is written first) after asserting that it found no fault; skips when OpenFOAM is
    not installed."""
    program = shutil.which("checkMesh")
    if program is None:
        pytest.skip("OpenFOAM's checkMesh is not installed")
    system = pathlib.Path(case) / "system"
    system.mkdir(exist_ok=True)
    (system / "controlDict").write_text(
        CONTROL_DICT % ("controlDict", "application checkMesh;\nstartFrom startTime;\nstartTime 0;\n"
                        "stopAt endTime;\nendTime 1;\ndeltaT 1;\nwriteControl timeStep;\nwriteInterval 1;")
    )
    schemes = "\n".join(f"{k} {{}}" for k in ("ddtSchemes", "gradSchemes", "divSchemes", "laplacianSchemes",
                                              "interpolationSchemes", "snGradSchemes"))
    (system / "fvSchemes").write_text(CONTROL_DICT % ("fvSchemes", schemes))
    (system / "fvSolution").write_text(CONTROL_DICT % ("fvSolution", ""))
    run = subprocess.run([program, "-case", str(case), "-noFunctionObjects"], capture_output=True, text=True,
                         env=_openfoam_env(), timeout=300)
    out = run.stdout + run.stderr
    assert run.returncode == 0, out
    assert "\nMesh OK.\n" in out, out
    assert "***" not in out, out
    assert "FATAL" not in out, out
    return out
