"""Solids read from STL and OBJ files as a user exports them: the mesh fills what the
file encloses, whichever way the file winds its facets."""

import numpy as np
import pytest

import tolvex
from readback import usual_volumes

# The unit cube, every triangle wound counter-clockwise seen from outside.
CUBE_POINTS = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
CUBE_TRIANGLES = np.array([[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4],
                           [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4], [3, 4, 7]])


def write(path, points, triangles):
    if path.suffix == ".stl":
        rows = ["solid cube"]
        for t in triangles:
            rows += ["facet normal 0 0 0", "outer loop"]
            rows += ["vertex %r %r %r" % tuple(float(x) for x in points[i]) for i in t]
            rows += ["endloop", "endfacet"]
        rows.append("endsolid cube")
    else:
        rows = ["v %r %r %r" % tuple(float(x) for x in p) for p in points]
        rows += ["f %d %d %d" % tuple(int(i) + 1 for i in t) for t in triangles]
    path.write_text("\n".join(rows) + "\n")


# (name, points, triangles, enclosed volume): a cube, a cube with a cubic cavity (the
# cavity's shell wound the other way), and two cubes apart.
SHAPES = [
    ("cube", CUBE_POINTS, CUBE_TRIANGLES, 1.0),
    ("cube_with_cavity", np.vstack([3 * CUBE_POINTS - 1, CUBE_POINTS]),
     np.vstack([CUBE_TRIANGLES, CUBE_TRIANGLES[:, ::-1] + 8]), 26.0),
    ("two_cubes", np.vstack([CUBE_POINTS, CUBE_POINTS + 2]), np.vstack([CUBE_TRIANGLES, CUBE_TRIANGLES + 8]), 2.0),
]


@pytest.mark.parametrize("suffix", [".stl", ".obj"])
@pytest.mark.parametrize("inward", [False, True], ids=["wound_outward", "wound_inward"])
@pytest.mark.parametrize("name, points, triangles, enclosed", SHAPES, ids=[s[0] for s in SHAPES])
def test_a_file_wound_inside_out_meshes_the_solid_it_encloses(tmp_path, suffix, inward, name, points, triangles,
                                                              enclosed):
    path = tmp_path / (name + suffix)
    write(path, points, triangles[:, ::-1] if inward else triangles)
    g = tolvex.Geometry(maxh=0.4)
    g.add_solid("import", {"path": str(path)})
    mesh = g.mesh({})
    assert len(mesh.tets()) > 0
    assert np.abs(usual_volumes(mesh.points(), mesh.tets())).sum() == pytest.approx(enclosed, rel=1e-9)
