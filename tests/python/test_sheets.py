"""Sheets through solids: a sheet's crossing curve with a curved solid lies on the exact
surfaces as a solid's cut does, and sheets through curved solids, fans of sheets round one
line and a B-spline half ellipsoid mesh into valid tetrahedra that keep every sheet
triangle inside."""

import functools
import math
import os
import pathlib

import numpy as np
import pytest

from tolvex._native import Geometry

import independent_check

STEP = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"


def check_mesh(m):
    """What a user checks of a mesh: positive tetrahedra, no triangle on more than two of
    them nor on two from one side, closed regions, and every listed face on one tetrahedron
    of each region beside it and on none else (a sheet's triangle inside a region on two of
    that region, one on each side; one outside every solid on none). Returns the regions'
    volumes."""
    points = m.points()
    tets = m.tets().astype(np.int64)
    regions = m.tet_regions()
    a, b, c, d = (points[tets[:, i]] for i in range(4))
    # Finished tetrahedra are orient3d-positive: negative in the usual right-handed sense.
    volumes = -np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0
    assert (volumes > 0).all()
    sides = np.concatenate([tets[:, [1, 2, 3]], tets[:, [0, 2, 3]], tets[:, [0, 1, 3]], tets[:, [0, 1, 2]]])
    # How a side turns seen from outside its tetrahedron: the parity of its corners' order,
    # flipped for the sides opposite corners 0 and 2. Two tetrahedra on opposite sides of a
    # triangle turn it opposite ways.
    odd = (sides[:, 0] > sides[:, 1]).astype(int) + (sides[:, 0] > sides[:, 2]) + (sides[:, 1] > sides[:, 2])
    turn = (odd + np.repeat([1, 0, 1, 0], len(tets))) % 2
    owner = np.concatenate([regions] * 4).astype(np.int64)
    faces = np.sort(m.faces().astype(np.int64), axis=1)
    keys, inverse = np.unique(np.concatenate([np.sort(sides, axis=1), faces]), axis=0, return_inverse=True)
    inverse = inverse.ravel()
    side_of, face_of = inverse[: len(sides)], inverse[len(sides):]
    on = np.bincount(side_of, minlength=len(keys))
    assert on.max() <= 2
    turned = np.bincount(side_of, weights=turn, minlength=len(keys))
    assert (turned[on == 2] == 1).all(), "two tetrahedra on one side of a triangle"
    for r in np.unique(regions):
        mine, uses = np.unique(side_of[owner == r], return_counts=True)
        boundary = keys[mine[uses == 1]]
        edges = np.sort(np.concatenate([boundary[:, [0, 1]], boundary[:, [1, 2]], boundary[:, [0, 2]]]), axis=1)
        _, seen = np.unique(edges, axis=0, return_counts=True)
        assert (seen % 2 == 0).all(), f"region {r} is open"
    # The regions of the tetrahedra on each triangle, none as 0, in ascending order.
    order = np.argsort(side_of, kind="stable")
    start = np.minimum(np.searchsorted(side_of[order], np.arange(len(keys))), len(order) - 1)
    first = np.where(on >= 1, owner[order[start]], 0)
    second = np.where(on == 2, owner[order[np.minimum(start + 1, len(order) - 1)]], 0)
    held = np.sort(np.stack([first, second], axis=1), axis=1)
    beside = np.sort(m.face_regions().astype(np.int64), axis=1)
    wrong = (held[face_of] != beside).any(axis=1)
    assert not wrong.any(), (f"{wrong.sum()} faces not on one tetrahedron of each region beside them, the "
                             f"first {faces[wrong][0].tolist()} between regions {beside[wrong][0].tolist()}")
    return {int(r): volumes[regions == r].sum() for r in np.unique(regions)}


def sheet_triangles_inside(m, tag):
    return int(((m.face_tags() == tag) & (m.face_regions() != 0).all(axis=1)).sum())


def tilted_rect(g, z0, angle, tag=7):
    """A 4 x 4 rect centred on the z axis at height z0, tilted by `angle` about x."""
    c, s = math.cos(angle), math.sin(angle)
    g.add_sheet("rect", {"corner": (-2, -2 * c, z0 - 2 * s), "u": (4, 0, 0), "v": (0, 4 * c, 4 * s)}, tag)


@pytest.mark.parametrize("solid", ["cylinder", "sphere"])
@pytest.mark.parametrize("angle", [0.0, 0.3])
def test_a_sheets_crossing_curve_with_a_curved_solid_lies_on_the_exact_surface(solid, angle):
    # The crossing stayed a polyline on the facets: 0.0085 off the cylinder (its
    # 24-segment sagitta) and 0.0044 off the sphere, while a solid's cut sat on it.
    g = Geometry(maxh=0.25)
    if solid == "cylinder":
        g.add_solid("cylinder", {"radius": 1, "height": 2, "position": (0, 0, -1)})
    else:
        g.add_solid("sphere", {"radius": 1})
    tilted_rect(g, 0.3, angle)
    kinds = [e[4] for e in g.topology().edges() if len(e[5]) == 3]
    assert kinds == [("circle" if angle == 0.0 else "ellipse") if solid == "cylinder" else "circle"]
    m = g.mesh({})
    points = m.points()
    faces = m.faces().astype(np.int64)
    on_sheet = np.unique(faces[m.face_tags() == 7])
    on_solid = np.unique(faces[m.face_tags() != 7])
    curve = points[np.intersect1d(on_sheet, on_solid)]
    assert len(curve) >= 20
    radius = np.hypot(curve[:, 0], curve[:, 1]) if solid == "cylinder" else np.linalg.norm(curve, axis=1)
    assert np.abs(radius - 1).max() <= 1e-12
    normal = np.array([0, -math.sin(angle), math.cos(angle)])
    assert np.abs(curve @ normal - 0.3 * math.cos(angle)).max() <= 1e-12


# (height of the sheet's centre, tilt about x, size) of a sheet through a unit sphere.
# The sphere is meshed in pieces of its facets, and where the boundaries between pieces
# met the crossing the sphere was given points a hair from the crossing's points (down to
# 0.00013 apart) or from the crossing itself: the sliver they spanned flattened as a
# crossing point moved onto the sphere, and it was left up to 2.5e-3 inside it (-0.85 at
# 0.25), or the sphere could not be meshed at all (0.85 at 0.3).
SPHERE_CROSSINGS = [(-0.55, 0.0, 0.25), (-0.7, 0.0, 0.1), (0.3, 0.0, 0.12), (-0.3, 0.0, 0.2), (-0.85, 0.0, 0.3),
                    (-0.85, 0.0, 0.25), (-0.65, 0.0, 0.25), (0.85, 0.0, 0.25), (0.85, 0.0, 0.3), (0.6, 0.7, 0.2),
                    (0.4, 0.7, 0.3)]


@pytest.mark.parametrize("z0, angle, maxh", SPHERE_CROSSINGS)
def test_every_point_of_a_sheets_crossing_with_a_sphere_lies_on_both(z0, angle, maxh):
    g = Geometry(maxh=maxh)
    g.add_solid("sphere", {"radius": 1})
    tilted_rect(g, z0, angle)
    m = g.mesh({})
    points = m.points()
    faces = m.faces().astype(np.int64)
    crossing = np.intersect1d(np.unique(faces[m.face_tags() == 7]), np.unique(faces[m.face_tags() != 7]))
    # The circle of the crossing, as far from the centre as the sheet is, is 2 pi r long
    # with r^2 = 1 - d^2; at least one point a size.
    d = z0 * math.cos(angle)
    assert len(crossing) >= 2 * math.pi * math.sqrt(1 - d**2) / maxh
    curve = points[crossing]
    assert np.abs(np.linalg.norm(curve, axis=1) - 1).max() <= 1e-9
    normal = np.array([0, -math.sin(angle), math.cos(angle)])
    assert np.abs(curve @ normal - d).max() <= 1e-9
    # Chords of the size round a radius of 1 cut off less than h^2 / 2 of the ball.
    (volume,) = check_mesh(m).values()
    assert (1 - maxh**2 / 2) * 4 / 3 * math.pi < volume < 4 / 3 * math.pi


# (tilt about x, height of the rect's centre): offsets that failed, with "N edges ...
# cannot be made Delaunay", "region check: point N of region 1 was not tetrahedralized"
# or open edges on the cylinder's side: the crossing curve goes round the side, and every
# seam of its unrolled chart crossed it.
TILTED = [(0.3, -0.45), (0.3, -0.25), (0.3, 0.05), (0.3, 0.25), (0.5, -0.15), (0.5, 0.15), (0.5, 0.35)]


@pytest.mark.parametrize("angle, z0", TILTED)
def test_a_tilted_sheet_through_a_cylinder_meshes_with_the_sheet_inside(angle, z0):
    g = Geometry(maxh=0.25)
    g.add_solid("cylinder", {"radius": 1, "height": 2, "position": (0, 0, -1)})
    tilted_rect(g, z0, angle)
    m = g.mesh({})
    # Chords of 0.25 round a radius of 1 cut off less than 1.5 % of the cylinder.
    (volume,) = check_mesh(m).values()
    assert 0.985 * 2 * math.pi < volume < 2 * math.pi
    # The ellipse of the cut spans pi / cos(angle) squared units; its triangles, a sixteenth
    # of a unit each at size 0.25, are all there.
    assert sheet_triangles_inside(m, 7) > 50


@pytest.mark.parametrize("maxh", [0.2, 0.1])
def test_six_sheets_through_one_axis_of_a_box_mesh(maxh):
    # Twelve half sheets 30 degrees apart in one region: off the axes their points are
    # rounded off their planes, and asking each of their edges to be a Delaunay edge among
    # the points of the sheets on both sides failed near the axis at every size; the same
    # cut by twelve wedge solids meshed.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (1, 1, 1)})
    for k in range(6):
        a = math.radians(30 * k)
        g.add_sheet("rect", {"corner": (0.5 - math.cos(a), 0.5 - math.sin(a), -0.5),
                             "u": (2 * math.cos(a), 2 * math.sin(a), 0), "v": (0, 0, 2)}, 7 + k)
    m = g.mesh({})
    assert check_mesh(m) == pytest.approx({1: 1.0}, rel=1e-12)
    for k in range(6):
        assert sheet_triangles_inside(m, 7 + k) > 0


# Sheets ending a hair inside a box's face: the tetrahedra between the sheet's free edge
# and the face reach round that edge, and refinement dropped sheet triangles that a point's
# cavity held from both sides. The hexagon's corner pokes 0.001 out through x = 0, and its
# lower side runs 0.0026 above y = 0.
HAIR = [
    ("rect", {"corner": (0.3, 0.01, 0.5), "u": (0.4, 0, 0), "v": (0, 0.5, 0)}),
    ("rect", {"corner": (0.3, 0.001, 0.5), "u": (0.4, 0, 0), "v": (0, 0.5, 0)}),
    ("polygon", {"points": [(0.499 + 0.5 * math.cos(k * math.pi / 3), 0.349 + 0.4 * math.sin(k * math.pi / 3))
                            for k in range(6)], "position": (0, 0, 0.5)}),
]


@pytest.mark.parametrize("kind, fields", HAIR)
def test_a_sheet_ending_a_hair_from_a_face_keeps_its_triangles_inside(kind, fields):
    g = Geometry(maxh=0.25)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_sheet(kind, fields, 7)
    m = g.mesh({})
    assert check_mesh(m) == pytest.approx({1: 1.0}, rel=1e-12)
    assert sheet_triangles_inside(m, 7) > 0


# A sheet wider than a cube's top face, a hair above it: the layer of the box's region
# between them opens at the cube's rim. The two walls' meshes do not match, so that the
# face's triangles are not among the Delaunay tetrahedra of the region's points, and the
# fill searches an apex for each face of the layer; each search tried far points, each
# blocked beside the face, and the fill ran out of work: "cannot be filled", after three
# tries of nine seconds.
def test_a_sheet_overhanging_a_cube_a_hair_above_its_face_meshes():
    gap = 5e-4
    g = Geometry(maxh=0.15)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (-0.5, -0.5, -0.5)})
    g.add_sheet("rect", {"corner": (-0.7, -0.7, 0.5 + gap), "u": (1.4, 0, 0), "v": (0, 1.4, 0)}, 7)
    m = g.mesh({})
    assert check_mesh(m) == pytest.approx({1: 7.0, 2: 1.0}, rel=1e-12)
    assert independent_check.faults(m) == independent_check.NONE
    assert sheet_triangles_inside(m, 7) > 0


def areas_by_tag_and_regions(m):
    """The area of the listed faces per (tag, smaller region, larger region)."""
    points = m.points()
    faces = m.faces().astype(np.int64)
    a, b, c = (points[faces[:, i]] for i in range(3))
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)
    regions = np.sort(m.face_regions().astype(np.int64), axis=1)
    keys = np.column_stack([m.face_tags().astype(np.int64), regions])
    unique, inverse = np.unique(keys, axis=0, return_inverse=True)
    sums = np.bincount(inverse.ravel(), weights=area, minlength=len(unique))
    return {tuple(int(x) for x in k): s for k, s in zip(unique, sums)}


# A sheet on the plane of a solid's face, or ending on one, in a model turned as a whole
# about an oblique axis (and moved far out): turned, its points lie on the face only to
# their rounding. The sheet was not merged with the face: its part there was listed as
# outside and overlapped the face (0.0004 of the unit square on the box), or the model
# could not be meshed ("region 1 cannot be filled", "N edges of the surface mesh cannot be
# made Delaunay", "its boundary still crosses itself").
ON_A_FACE = {
    "rect on a box's face": (0.1, ("box", {"size": (1, 1, 1)}),
                             ("rect", {"corner": (-0.5, -0.5, 1.0), "u": (2, 0, 0), "v": (0, 2, 0)})),
    "rect ending on a box's face inside it": (0.2, ("box", {"size": (1, 1, 1)}),
                                              ("rect", {"corner": (0.3, 0.2, 0.5), "u": (0.7, 0, 0), "v": (0, 0.6, 0)})),
    "rect ending on a box's face outside it": (0.2, ("box", {"size": (1, 1, 1)}),
                                               ("rect", {"corner": (1.0, -0.3, 0.4), "u": (0.8, 0, 0), "v": (0, 1.6, 0)})),
    "disc on a cylinder's cap": (0.1, ("cylinder", {"radius": 0.4, "height": 1}),
                                 ("disc", {"radius": 0.3, "center": (0, 0, 1)})),
    # Its corner at (0.5, 0.5, 1) touches the top face.
    "disc touching a box's face": (0.15, ("box", {"size": (1, 1, 1)}),
                                   ("disc", {"radius": 0.3, "center": (0.5, 0.5, 0.7), "axis": (0, 1, 0)})),
}
TURNED = [
    ("rect on a box's face", (0.3, 0.47, -0.83), 1.08, None),
    ("rect on a box's face", (0.19, -0.52, -0.41), 0.2, None),
    ("rect on a box's face", (-0.4, 0.8, 0.45), 2.3, (310.7, -512.3, 95.9)),
    ("rect ending on a box's face inside it", (0.3, 0.47, -0.83), 1.08, None),
    ("rect ending on a box's face inside it", (0.19, -0.52, -0.41), 0.2, None),
    ("rect ending on a box's face inside it", (-0.5, 0.8, 0.34), 1.81, None),
    ("rect ending on a box's face outside it", (-0.4, 0.8, 0.45), 2.3, None),
    ("rect ending on a box's face outside it", (-0.54, 0.37, 0.76), 0.65, None),
    ("rect ending on a box's face outside it", (0.68, -0.25, -0.69), 2.13, (310.7, -512.3, 95.9)),
    ("disc on a cylinder's cap", (0.3, 0.47, -0.83), 1.08, None),
    ("disc on a cylinder's cap", (-0.55, -0.63, 0.55), 0.89, None),
    ("disc touching a box's face", (0.3, 0.47, -0.83), 1.08, None),
    ("disc touching a box's face", (0.19, -0.52, -0.41), 0.2, None),
]


@functools.lru_cache(maxsize=None)
def sheet_on_a_face(name, axis=None, angle=0.0, far=None):
    maxh, solid, sheet = ON_A_FACE[name]
    g = Geometry(maxh=maxh)
    for handle in [(False, *g.add_solid(*solid)), (True, *g.add_sheet(*sheet, 7))]:
        if axis is not None:
            g.transform(handle, "rotate", axis, (0.3, 0.4, 0.5), angle)
        if far is not None:
            g.transform(handle, "translate", far, (0, 0, 0), 0.0)
    m = g.mesh({})
    return check_mesh(m), areas_by_tag_and_regions(m), m.quality()["min_dihedral_deg"]


@pytest.mark.parametrize("name, axis, angle, far", TURNED)
def test_a_sheet_on_a_face_or_ending_on_one_meshes_turned_as_unturned(name, axis, angle, far):
    volumes, areas, angle_min = sheet_on_a_face(name, axis, angle, far)
    unturned_volumes, unturned_areas, unturned_angle_min = sheet_on_a_face(name)
    # A corner a hair off the face it touches was meshed round at 7 degrees.
    assert angle_min > 0.8 * unturned_angle_min
    sheet = {k: a for k, a in areas.items() if k[0] == 7}
    # The sheet's area on the face (beside regions 0 and 1) and outside the solid.
    assert sheet == pytest.approx({k: a for k, a in unturned_areas.items() if k[0] == 7}, rel=1e-9)
    if ON_A_FACE[name][1][0] == "box":
        assert volumes == pytest.approx({1: 1.0}, rel=1e-12)
        assert areas == pytest.approx(unturned_areas, rel=1e-9)
    else:
        # A turned cylinder's side is placed on its surface at other points.
        assert volumes == pytest.approx(unturned_volumes, rel=1e-3)


def fixture_volume(name):
    for line in (STEP / "volumes.tsv").read_text().splitlines():
        if line.startswith(name + "\t"):
            return float(line.split("\t")[2])
    raise KeyError(name)


@pytest.mark.parametrize("divisions", [10, 40])
def test_a_half_ellipsoid_of_opencascade_meshes(divisions):
    # A sphere of radius 1000 stretched 3 x 1 x 1 and cut at y = 0, a B-spline whose poles
    # lie on the cut: points beside a pole were projected onto the pole itself, the face's
    # remeshing piled thousands of them there, and the region check stopped with "point N
    # of region 1 was not tetrahedralized", an internal error.
    g = Geometry()
    assert g.import_step(os.fspath(STEP / "occ_half_ellipsoid.step")) == [(1, 0)]
    g.maxh = 6000 / divisions
    m = g.mesh({})
    exact = fixture_volume("occ_half_ellipsoid.step")
    (volume,) = check_mesh(m).values()
    # Chords of the size D times shorter than the part, across radii of 1000 and more, cut
    # off less than eight parts in D squared of it.
    assert exact * (1 - 8 / divisions**2) < volume < exact
