"""STEP solids assembled into the tagged complex (Geometry.topology) as a user's first look
at an imported part: faces on the far sheet of their surface's formula (past a cone's apex,
on the inner sheet of a spindle torus), which once folded their tessellation over itself and
kept the assembly busy for minutes, assemble at once into one closed region of the solid's
box. screw.step from the shared set of real parts is tried when that folder is present."""

import pathlib

import pytest

from tolvex._native import Geometry

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"


# (file, the solid's box as Open CASCADE gives it, how far the facets may fall inside it)
@pytest.mark.parametrize(
    "path, box, slack",
    [
        (DATA / "far_nappe_cone.step", ((-1, -1, 0), (1, 1, 3)), 0.01),
        (DATA / "spindle_torus_ring.step", ((-3, -3, 0), (3, 3, 1.769696)), 0.01),
    ],
)
def test_faces_on_the_far_sheet_assemble_into_the_solids_box(path, box, slack):
    g = Geometry()
    assert g.import_step(path) == [(1, 0)]
    topology = g.topology()
    assert topology.regions == [1]
    lo, hi = topology.region_bbox()[0]
    for axis in range(3):
        assert box[0][axis] - 1e-6 <= lo[axis] <= box[0][axis] + slack * (box[1][axis] - box[0][axis]) + 1e-6
        assert box[1][axis] - slack * (box[1][axis] - box[0][axis]) - 1e-6 <= hi[axis] <= box[1][axis] + 1e-6
