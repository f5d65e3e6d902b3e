"""Solids read from STL and OBJ files as a user exports them: the mesh fills what the
file encloses, whichever way the file winds its facets."""

import pathlib
import struct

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


IMPORT_DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "import"


def stl_facets(path):
    """The facets of a binary STL file as doubles, read here independently of the reader."""
    raw = path.read_bytes()
    (n,) = struct.unpack_from("<I", raw, 80)
    rec = np.frombuffer(raw, dtype=np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")]), offset=84, count=n)
    return rec["v"].astype(np.float64)


# (file, divisors of the longest side, volume tolerance, crease angle or None for the
# default), described in make_faceted_parts.py: a round shaft faceted as a 12-gon, which a
# mesh cutting across the facets' bend filled to 86 % at a quarter of its length; a plate
# with a half-round nose whose face had an outline corner that would not merge at a third
# of its size; and a round boss in a pocket whose one smooth face at 40 degrees runs from
# its top down a side band far lower than the size, where the face's mesh spanned the band
# across the whole boss facing against it.
FACETED_PARTS = [
    ("coarse_shaft.stl", [4, 6], 0.03, None),
    ("nosed_plate.stl", [2, 3, 4], 0.02, None),
    ("lip_band.stl", [40], 0.01, 40.0),
]


@pytest.mark.parametrize("name, divisors, tolerance, crease", FACETED_PARTS, ids=[p[0] for p in FACETED_PARTS])
def test_a_curved_stl_face_follows_its_facets_at_every_size(name, divisors, tolerance, crease):
    path = IMPORT_DATA / name
    v = stl_facets(path)
    enclosed = np.einsum("ij,ij->i", v[:, 0], np.cross(v[:, 1], v[:, 2])).sum() / 6
    longest = float(np.max(v.reshape(-1, 3).max(axis=0) - v.reshape(-1, 3).min(axis=0)))
    for divisor in divisors:
        g = tolvex.Geometry(maxh=longest / divisor)
        g.add_solid("import", {"path": str(path)} | ({} if crease is None else {"crease_deg": crease}))
        mesh = g.mesh({})
        tets = mesh.tets().astype(np.int64)
        faces = np.sort(np.concatenate([tets[:, [0, 1, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 3]], tets[:, [1, 2, 3]]]),
                        axis=1)
        assert np.unique(faces, axis=0, return_counts=True)[1].max() <= 2, divisor
        volumes = usual_volumes(mesh.points(), tets)
        # One orientation throughout: no tet turned inside out.
        assert np.all(volumes < 0) or np.all(volumes > 0), divisor
        assert abs(volumes.sum()) == pytest.approx(enclosed, rel=tolerance), divisor


# A file whose surface does not close is refused with the closedness check's words: the
# edge by the numbers the check gives the corners, in their order of first use.
@pytest.mark.parametrize("suffix", [".stl", ".obj"])
@pytest.mark.parametrize(
    "triangles, text",
    [
        (CUBE_TRIANGLES[1:], "edge (0, 2) has 1 incident facets (net winding -1)"),
        (CUBE_TRIANGLES[:-1], "edge (4, 7) has 1 incident facets (net winding -1)"),
    ],
    ids=["first_missing", "last_missing"],
)
def test_an_open_file_is_refused_naming_an_open_edge(tmp_path, suffix, triangles, text):
    path = tmp_path / ("open" + suffix)
    write(path, CUBE_POINTS, triangles)
    with pytest.raises(ValueError) as caught:
        tolvex.Geometry().add_solid("import", {"path": str(path)})
    assert str(caught.value) == f"{path}: surface not closed: {text}, expected 2 with opposite orientation"
