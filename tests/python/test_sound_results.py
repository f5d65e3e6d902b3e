"""What a run hands back is a sound mesh, or a refusal that says where: no tetrahedron
flat to within rounding, and no region pressed through another across a gap between
them. Scenes that once came back unsound are meshed here and their results checked by
their geometry alone; a refusal must name a place at the fault."""

import math
import re

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError

from test_contact_layers import assert_sound, region_volumes
from test_near_coincident import flattest
from test_tangent_contacts import assert_faces_on_their_tetrahedra, sag_volume

# The point of an explanation, "near (x, y, z)" or "at (x, y, z)".
PLACE = re.compile(r"(?:near|at) \((-?\d+\.\d+), (-?\d+\.\d+), (-?\d+\.\d+)\)")


def corners_inside_other_regions(m, near):
    """How many corners of faces towards the outside (a region on one side, the outside on
    the other) that `near` picks lie inside a tetrahedron of another region, by more than
    a billionth of its size from each of its faces."""
    p, t, regions = m.points(), m.tets().astype(np.int64), m.tet_regions()
    f, fr = m.faces().astype(np.int64), m.face_regions()
    found = 0
    for r in np.unique(regions):
        corners = np.unique(f[(fr == r).any(axis=1) & (fr == 0).any(axis=1)])
        corners = corners[near(p[corners])]
        other = t[(regions != r) & near(p[t].mean(axis=1))]
        if len(corners) == 0 or len(other) == 0:
            continue
        a, b, c, d = (p[other[:, i]] for i in range(4))
        size = np.linalg.norm(p[other].max(axis=1) - p[other].min(axis=1), axis=1)
        for k in range(0, len(corners), 256):
            x = p[corners[k : k + 256]][:, None, :]
            sides = []
            for u, v, w in ((b, c, d), (a, d, c), (a, b, d), (a, c, b)):
                n = np.cross(v - u, w - u)
                sides.append(np.einsum("ijk,jk->ij", x - u, n) / (np.linalg.norm(n, axis=1) * size))
            sides = np.stack(sides)
            found += int(((sides > 1e-9).all(axis=0) | (sides < -1e-9).all(axis=0)).sum())
    return found


def mesh_or_place(g):
    """The mesh of g, or the point its refusal names."""
    try:
        return g.mesh({}), None
    except MeshError as e:
        place = PLACE.search(str(e))
        assert place, str(e)
        return None, tuple(float(x) for x in place.groups())


def rod_level_with_its_bore(filled):
    """In a box of side 2 (region 1), a bore of radius 0.3 cut into 32 sides and a rod of
    that radius cut into 20 (region 2), turned 0.3 radians about its axis, 0.8 long; the
    rod ends level with the bore's top, and with `filled` the bore is as long as the rod,
    else it runs on 0.2 below it. Returns the geometry and the rod's volume."""
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    bore = (0.8, -0.4) if filled else (1.0, -0.6)
    g.add_solid("cylinder", {"radius": 0.3, "height": bore[0], "position": (0, 0, bore[1]), "segments": 32}, void=True)
    r = g.add_solid("cylinder", {"radius": 0.3, "height": 0.8, "position": (0, 0, -0.4), "segments": 20})
    g.transform((False, r[0], r[1]), "rotate", (0, 0, 1), (0, 0, 0), 0.3)
    return g, math.pi * 0.09 * 0.8


@pytest.mark.parametrize("filled", [False, True], ids=["blind bore", "bore as long as the rod"])
def test_a_rod_level_with_the_end_of_its_bore_meshes_apart_or_is_refused_at_the_wall(filled):
    # The walls of the rod and of the bore were meshed as two boundaries with a gap of the
    # outside between them, which snapping closed and crossed: the rod's corners stood in
    # the box's tetrahedra, and the mesh came back as a success.
    g, rod = rod_level_with_its_bore(filled)
    m, place = mesh_or_place(g)
    at_wall = lambda x: np.abs(np.hypot(x[:, 0], x[:, 1]) - 0.3) < 0.1
    if m is None:
        x, y, z = place
        assert abs(math.hypot(x, y) - 0.3) < 0.05 and abs(z) < 0.45, place
        return
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert flattest(m) >= 1e-10
    assert corners_inside_other_regions(m, at_wall) == 0
    assert region_volumes(m)[2] == pytest.approx(rod, abs=sag_volume(0.1, 0.8))


def test_a_torus_touching_a_cylinder_round_its_inside_meshes_without_flat_tetrahedra_or_is_refused_there():
    # In a box (region 1), a torus of radii 0.5 and 0.15 (region 2) round a cylinder of
    # radius 0.35 (region 3), which its inner equator touches all round: tetrahedra of
    # 6V / L^3 about 1e-17 between the two came back in the mesh.
    g = Geometry(maxh=0.2)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.15})
    g.add_solid("cylinder", {"radius": 0.35, "height": 1.2, "position": (0, 0, -0.6)})
    m, place = mesh_or_place(g)
    if m is None:
        x, y, z = place
        assert abs(math.hypot(x, y) - 0.35) < 0.05 and abs(z) < 0.15, place
        return
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert flattest(m) >= 1e-10
