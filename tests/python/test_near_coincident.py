"""Parts that nearly coincide, far below the mesh size: a layer, a gap or a face strip a
billionth of the size. Each meshes into tetrahedra whose orientation no rounding can turn,
none flat (6V / L^3 below 1e-10, V the volume and L the longest edge), with every region's
volume, or the refusal names the feature too fine for the mesh; neither is ever an internal
error."""

import math
import os
import pathlib

import numpy as np
import pytest

import tolvex
from test_contact_layers import assert_sound, region_volumes
from tolvex._native import Geometry


def box_beside_a_box(thickness):
    g = Geometry(maxh=0.2)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("box", {"size": (thickness, 1, 1), "position": (1, 0, 0)})
    return g, {1: 1.0, 2: (1 + thickness) - 1}


def sheet_near_a_diagonal(turn):
    # At 45 degrees the sheet holds two opposite edges of the box; turned off by `turn` it
    # passes 1.4 `turn` beside one of them.
    g = Geometry(maxh=0.2)
    g.add_solid("box", {"size": (1, 1, 1)})
    a = math.pi / 4 + turn
    g.add_sheet("rect", {"corner": (0, 0, -0.5), "u": (2 * math.cos(a), 2 * math.sin(a), 0), "v": (0, 0, 2)}, 7)
    return g, {1: 1.0}


def two_sheets(gap, maxh):
    g = Geometry() if maxh is None else Geometry(maxh=maxh)
    g.add_solid("box", {"size": (1, 1, 1)})
    for tag, z in ((7, 0.5), (8, 0.5 + gap)):
        g.add_sheet("rect", {"corner": (-0.5, -0.5, z), "u": (2, 0, 0), "v": (0, 2, 0)}, tag)
    return g, {1: 1.0}


def copy_nearly_beside(overlap):
    g = Geometry(maxh=0.2)
    region, index = g.add_solid("box", {"size": (1, 1, 1)})
    g.transform(g.copy((False, region, index)), "translate", (1 - overlap, 0, 0), (0, 0, 0), 0.0)
    return g, {1: 1 - overlap, 2: 1.0}


def chamfered(size, maxh):
    g = Geometry(maxh=maxh)
    region, index = g.add_solid("box", {"size": (1, 1, 1)})
    g.cut_edges(region, index, [("all", 0, 0, 0)], "chamfer", size)
    return g, {1: 1.0}


# (name, the scene, region volumes when it meshes or the feature size the refusal names)
CASES = [
    ("a box 1e-10 thick beside a box", lambda: box_beside_a_box(1e-10), None),
    # No tetrahedron of a layer 1e-11 thick at a size of 0.2 reaches 6V / L^3 = 1e-10.
    ("a box 1e-11 thick beside a box", lambda: box_beside_a_box(1e-11), "shortest edge 1.000e-11"),
    ("a sheet 1e-9 rad past the diagonal", lambda: sheet_near_a_diagonal(1e-9), None),
    ("a sheet 1e-9 rad short of the diagonal", lambda: sheet_near_a_diagonal(-1e-9), None),
    # Two sheets within 1e-9 of the model's size of each other are one wall.
    ("two sheets 1e-9 apart", lambda: two_sheets(1e-9, 0.2), None),
    # Where flat tetrahedra stay, across the chamfer at its corners (6V / L^3 down to 1e-17).
    ("a copy moved by 1 - 1e-9", lambda: copy_nearly_beside(1e-9), None),
    ("a chamfer of 1e-9", lambda: chamfered(1e-9, 0.1), "shortest edge 7.071e-10"),
    # Its surface rounds give up splitting the chamfer's edges; the fill closes it all the same.
    ("a chamfer of 1e-9 at size 0.2", lambda: chamfered(1e-9, 0.2), "shortest edge 1.414e-9"),
    ("two sheets 1e-9 apart at the default size", lambda: two_sheets(1e-9, None), None),
]


def flattest(m):
    """6V / L^3 of the flattest tetrahedron, V its volume and L its longest edge."""
    p, t = m.points(), m.tets().astype(np.int64)
    a, b, c, d = (p[t[:, i]] for i in range(4))
    six_v = np.abs(np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)))
    edges = [b - a, c - a, d - a, c - b, d - b, d - c]
    longest = np.sqrt(np.max([np.einsum("ij,ij->i", e, e) for e in edges], axis=0))
    return float((six_v / longest**3).min())


@pytest.mark.parametrize("build, feature", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_nearly_coincident_parts_mesh_or_name_the_feature(build, feature):
    g, volumes = build()
    if feature is not None:
        with pytest.raises(tolvex.MeshError) as refused:
            g.mesh({})
        text = str(refused.value)
        assert feature in text and "finer than the mesh can follow" in text and "internal error" not in text, text
        return
    m = g.mesh({})
    assert_sound(m)
    got = region_volumes(m)
    assert got.keys() == volumes.keys()
    for region, want in volumes.items():
        assert got[region] == pytest.approx(want, rel=1e-6), region
    # No tetrahedron measures flat: the angle of the worst is its own, however small, and
    # 6V / L^3 of the flattest is at least 1e-10.
    assert m.quality()["min_dihedral_deg"] > 0
    assert flattest(m) >= 1e-10


def test_a_pin_a_hair_off_its_blind_hole_meshes_as_it_does_in_place_or_names_the_hair():
    # A part placed by a file's last digits: the pin moved 1e-8 off the hole's axis and
    # floor leaves rows of points a hair apart along the two cylinders, and tetrahedra
    # across the hair as flat as 6V / L^3 = 1e-22 between them.
    path = os.fspath(pathlib.Path(__file__).parent.parent / "data" / "step" / "occ_pin_in_blind_hole.step")
    volumes = []
    for by in (0.0, 1e-8):
        g = Geometry(maxh=1.5)
        region, index = g.import_step(path)[-1]
        g.transform((False, region, index), "translate", (by, -0.7 * by, 0.4 * by), (0, 0, 0), 0.0)
        if by:
            try:
                m = g.mesh({})
            except tolvex.MeshError as refused:
                text = str(refused)
                assert "finer than the mesh can follow" in text and "internal error" not in text, text
                return
        else:
            m = g.mesh({})
        assert_sound(m)
        volumes.append(region_volumes(m))
        assert m.quality()["min_dihedral_deg"] > 0
        assert flattest(m) >= 1e-10
    assert volumes[1].keys() == volumes[0].keys()
    for region, want in volumes[0].items():
        assert volumes[1][region] == pytest.approx(want, rel=1e-2), region
