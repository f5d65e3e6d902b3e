"""Solids that touch tangentially: a cylinder touching the inside of a larger one along a
line, a ball touching the inside of a cylinder or a ball at a point, a ring round a rod or a
ball touching it along a circle, built from the library's shapes, and a shaft touching its
bore through a sleeve, read from a STEP file.
The region between them narrows to nothing along the line or at the point, and every
region still comes out closed with its volume. A rod in a bore of its own radius touches
it all round, each cut at its own angles."""

import math
import os
import pathlib

import numpy as np
import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound, region_volumes

STEP = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"
# The real parts kept beside the repository, when they are there.
REAL = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "data" / "step"


def cylinder_touching_a_cylinder(d, maxh, segments=(24, 24), height=1.0):
    """In a box of side 2 (region 1), a cylinder of radius 0.5 (region 2) and inside it one
    of radius 0.5 - d set d off its axis (region 3), touching it along a line; both of the
    given height. Returns the geometry and the regions' volumes."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    at = -height / 2
    g.add_solid("cylinder", {"radius": 0.5, "height": height, "position": (0, 0, at), "segments": segments[0]})
    g.add_solid("cylinder", {"radius": 0.5 - d, "height": height, "position": (d, 0, at), "segments": segments[1]})
    outer, inner = math.pi * 0.25 * height, math.pi * (0.5 - d) ** 2 * height
    return g, {1: 8.0 - outer, 2: outer - inner, 3: inner}


def sag_volume(h, height):
    """How much volume the chords of a mesh of size h take from (or add to) a round wall of
    the given height: two thirds of their sag c^2 / 8r over the wall's area 2 pi r height,
    for chords c up to half again the size."""
    return math.pi * (1.5 * h) ** 2 * height / 6


def assert_closed_with_volumes(m, expected, sag):
    """The mesh is sound, each face lies on its regions' tetrahedra, and each region of
    `expected` (region: (volume, round walls beside it)) holds its volume to within the
    chords' sag on each wall. Returns the regions' volumes."""
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    for r, (whole, walls) in expected.items():
        assert volumes[r] == pytest.approx(whole, abs=walls * sag), f"region {r}"
    return volumes


@pytest.mark.parametrize(
    "d, maxh",
    [
        # Cut at the same angles, the facets beside the line lie in one plane: the inner
        # solid's strip of them coincides with the outer one's to the rounding.
        pytest.param(0.01, 0.1, id="a hundredth off"),
        pytest.param(0.01, 0.05, id="a hundredth off, finer"),
        pytest.param(0.03, 0.2, id="three hundredths off"),
        pytest.param(0.03, 0.125, id="three hundredths off, finer"),
    ],
)
def test_a_cylinder_touching_the_inside_of_another_meshes_with_its_volumes(d, maxh):
    g, exact = cylinder_touching_a_cylinder(d, maxh)
    # Region 2 lies between two round walls, the others beside one.
    walls = {1: 1, 2: 2, 3: 1}
    volumes = assert_closed_with_volumes(g.mesh({}), {r: (exact[r], walls[r]) for r in walls}, sag_volume(maxh, 1.0))
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)


def cone_in_a_cone(maxh):
    """In a box (region 1), a cone of base radius 0.5 and height 1 (region 2) and inside it
    one of radius 0.49 and height 0.98 set 0.01 off its axis (region 3): the two touch along
    a line, and the inner one's tip lies on the outer one's wall. Returns the geometry and
    the regions' volumes."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -0.5)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1})
    g.add_solid("cone", {"r1": 0.49, "r2": 0.0, "height": 0.98, "position": (0.01, 0, 0)})
    outer, inner = math.pi * 0.5**2 / 3, math.pi * 0.49**2 * 0.98 / 3
    return g, {1: 8.0 - outer, 2: outer - inner, 3: inner}


# Refused at every size coarser than 0.1 but by chance: the line's edge ran up to the
# inner cone's tip and down again, and sampled past the tip it cut the turn short, while
# the inner cone's mesh keeps its tip; and the outer cone, taking its curvature only where
# its facets' centroids lie, far down its side, was cut no finer at the tip than there,
# though it is no wider than the layer between the two there: the chords of the walls
# crossed by the tip.
@pytest.mark.parametrize("maxh", [0.1, 0.15, 0.2, 0.3])
def test_a_cone_touching_the_inside_of_another_along_a_line_meshes_closed_with_its_volumes(maxh):
    g, exact = cone_in_a_cone(maxh)
    walls = {1: 1, 2: 2, 3: 1}
    volumes = assert_closed_with_volumes(g.mesh({}), {r: (exact[r], walls[r]) for r in walls}, sag_volume(maxh, 1.0))
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)


def test_a_cylinder_touching_the_inside_of_one_cut_twice_as_finely_meshes_closed():
    # Cut twice as finely as the inner one, the outer cylinder leaves the line at half the
    # inner one's angle: the region between is a wedge that closes in on the line as the
    # square of the distance. Its walls face each other in pairs of points. At this size
    # the wedge is thinner than the chords sag, and finishing gives its thin layers to the
    # box with a warning: the two keep their volume together.
    g, exact = cylinder_touching_a_cylinder(0.01, 0.2, (56, 28))
    sag = sag_volume(0.2, 1.0)
    volumes = assert_closed_with_volumes(g.mesh({}), {3: (exact[3], 1)}, sag)
    assert volumes.get(1, 0.0) + volumes.get(2, 0.0) == pytest.approx(exact[1] + exact[2], abs=sag)


def assert_faces_on_their_tetrahedra(m):
    """Every listed face lies on one tetrahedron of each region on its sides (none of the
    outside), so that no region has a hole at a face it is listed beside."""
    t, regions = m.tets().astype(np.int64), m.tet_regions()
    sides = np.sort(np.concatenate([t[:, [1, 2, 3]], t[:, [0, 2, 3]], t[:, [0, 1, 3]], t[:, [0, 1, 2]]]), axis=1)
    held = {}
    for tri, r in zip(map(tuple, sides.tolist()), np.tile(regions, 4).tolist()):
        held.setdefault(tri, []).append(r)
    faces = np.sort(m.faces().astype(np.int64), axis=1)
    unheld = [
        (tri, pair)
        for tri, pair in zip(map(tuple, faces.tolist()), m.face_regions().tolist())
        if sorted(held.get(tri, [])) != sorted(r for r in pair if r != 0)
    ]
    assert not unheld, f"{len(unheld)} faces not on the tetrahedra of their regions, first {unheld[0]}"


def sag_of(h, area, radius):
    """How much volume chords up to half again the size h take from a round wall: two
    thirds of their sag c^2 / 8r over its area."""
    return 2 / 3 * (1.5 * h) ** 2 / (8 * radius) * area


@pytest.mark.parametrize(
    "outer, r, degrees, rise, maxh",
    [
        pytest.param("cylinder", 0.4, 0, 0, 0.3, id="ball in a cylinder"),
        pytest.param("cylinder", 0.25, 45, 0, 0.15, id="smaller ball in a cylinder, turned"),
        pytest.param("cylinder", 0.2, 30, 0, 0.08, id="small ball in a cylinder, finer"),
        # The two lenses are so small that one cut between the ball's pieces ends on a
        # lens's outline a sample's length from another, and the stretch between them is
        # one chord.
        pytest.param("cylinder", 0.3, 30, 0, 0.08, id="middling ball in a cylinder, finer"),
        pytest.param("sphere", 0.3, 0, 0, 0.3, id="ball in a ball"),
        pytest.param("sphere", 0.4, 0, 0, 0.08, id="large ball in a ball, finer"),
        # A cut across the outer ball reaches a lens round a corner of its facets: its
        # straight chords would cross the lens's outline.
        pytest.param("sphere", 0.398, 50, 25, 0.2, id="large ball in a ball, turned and raised"),
    ],
)
def test_a_ball_touching_the_inside_of_a_solid_leaves_no_hole(outer, r, degrees, rise, maxh):
    # The facets of the ball stand out of the outer solid's round the point where they
    # touch, in two small lenses; between them the region round the ball narrows to
    # nothing, and both its walls meshed the corner there with one and the same triangle.
    # No tetrahedron of that region holds it: the ball meets the outside there.
    a, b = math.radians(degrees), math.radians(rise)
    d = 0.5 - r
    g = Geometry(maxh=maxh)
    if outer == "cylinder":
        g.add_solid("cylinder", {"radius": 0.5, "height": 1})
        g.add_solid("sphere", {"radius": r, "position": (d * math.cos(a), d * math.sin(a), 0.5)})
        whole, wall = math.pi * 0.25, sag_of(maxh, math.pi, 0.5)
    else:
        g.add_solid("sphere", {"radius": 0.5})
        at = (d * math.cos(b) * math.cos(a), d * math.cos(b) * math.sin(a), d * math.sin(b))
        g.add_solid("sphere", {"radius": r, "position": at})
        whole, wall = math.pi / 6, sag_of(maxh, math.pi, 0.5)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    ball, ball_wall = 4 / 3 * math.pi * r**3, sag_of(maxh, 4 * math.pi * r * r, r)
    assert volumes[2] == pytest.approx(ball, abs=ball_wall)
    assert volumes[1] == pytest.approx(whole - ball, abs=wall + ball_wall)


@pytest.mark.parametrize(
    "segments, d, maxh, height",
    [
        # Refused while a flip could turn a wall's triangle across a cap beside it.
        pytest.param((56, 28), 0.01, 0.133, 0.5, id="outer cut twice as finely, half high"),
        # Both walls meshed corners between the crossings of their facets with one and the
        # same triangle, on no tetrahedron of the region between.
        pytest.param((28, 56), 0.01, 0.133, 0.5, id="inner cut twice as finely, half high"),
        pytest.param((24, 32), 0.01, 0.133, 0.5, id="inner cut a third more finely, half high"),
        pytest.param((32, 24), 0.01, 0.2, 1.0, id="outer cut a third more finely"),
        pytest.param((28, 56), 0.03, 0.125, 1.0, id="inner cut twice as finely, three hundredths off"),
    ],
)
def test_a_cylinder_touching_the_inside_of_one_cut_otherwise_leaves_no_hole(segments, d, maxh, height):
    g, exact = cylinder_touching_a_cylinder(d, maxh, segments, height)
    sag = sag_volume(maxh, height)
    volumes = assert_closed_with_volumes(g.mesh({}), {3: (exact[3], 1)}, sag)
    assert volumes.get(1, 0.0) + volumes.get(2, 0.0) == pytest.approx(exact[1] + exact[2], abs=sag)


def shaft_in_a_sleeve(name, divisions):
    """The housing with a bore of radius 10 (region 1), the sleeve filling it (region 2) round
    a shaft (region 3) of radius 10 - d set d off the axis, touching the bore along a line;
    all 10 high. Meshed at a size of the housing's side (40) over `divisions`."""
    g = Geometry()
    assert g.import_step(os.fspath(STEP / name)) == [(1, 0), (2, 1), (3, 2)]
    m = g.mesh({"maxh": 40.0 / divisions})
    d = 1.0 if name == "occ_shaft_touching_its_bore_in_a_sleeve.step" else 0.2
    bore, shaft = math.pi * 100 * 10, math.pi * (10 - d) ** 2 * 10
    return m, {1: 16000 - bore, 2: bore - shaft, 3: shaft}


@pytest.mark.parametrize(
    "name, divisions",
    [
        ("occ_shaft_touching_its_bore_in_a_sleeve.step", 10),
        ("occ_shaft_touching_its_bore_in_a_sleeve.step", 15),
        ("occ_shaft_touching_its_bore_in_a_sleeve.step", 25),
        # Coarser, the thin sleeve's chords sag further than its horns are wide for many
        # edge lengths from the line: unpaired, the shaft's points stood beyond the bore's
        # chords there and the sleeve folded through itself.
        ("occ_shaft_touching_its_bore_in_a_thin_sleeve.step", 10),
        ("occ_shaft_touching_its_bore_in_a_thin_sleeve.step", 15),
        ("occ_shaft_touching_its_bore_in_a_thin_sleeve.step", 25),
    ],
)
def test_a_shaft_touching_its_bore_through_a_sleeve_imports_and_meshes(name, divisions):
    # The sleeve's end faces are crescents between two circles through the ends of the
    # line, cut at the same angles: from there their chords ran along one line and the
    # faces were refused at import. The sleeve's two walls close in on each other at the
    # line as the square of the distance from it, and each point of one must face a point
    # of the other for the sleeve to be filled.
    m, exact = shaft_in_a_sleeve(name, divisions)
    walls = {1: 1, 2: 2, 3: 1}
    sag = sag_volume(40.0 / divisions, 10.0)
    volumes = assert_closed_with_volumes(m, {r: (exact[r], walls[r]) for r in walls}, sag)
    assert sum(volumes.values()) == pytest.approx(16000.0, rel=1e-9)


def ring_round(inner, maxh, major=0.5, minor=0.15, radius=None):
    """In a box of side 2 (region 1), a ring of radii `major` and `minor` about the z axis
    (region 2) and in its hole a rod 1.2 high or a ball (region 3), of the ring's inner
    radius unless `radius` says otherwise, touching the ring all round its inner equator.
    Returns the geometry and the ring's and the inner solid's volumes."""
    r = major - minor if radius is None else radius
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("torus", {"major_radius": major, "minor_radius": minor})
    if inner == "rod":
        g.add_solid("cylinder", {"radius": r, "height": 1.2, "position": (0, 0, -0.6)})
        volume = math.pi * r**2 * 1.2
    else:
        g.add_solid("sphere", {"radius": r})
        volume = 4 / 3 * math.pi * r**3
    return g, {2: 2 * math.pi**2 * major * minor**2, 3: volume}


def flat_tetrahedra(m):
    """The number of tetrahedra whose volume V is nothing against their longest edge L:
    6 V / L^3 below 1e-10."""
    p, t = m.points(), m.tets().astype(np.int64)
    a, b, c, d = (p[t[:, i]] for i in range(4))
    six_v = np.abs(np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)))
    longest = np.max([np.linalg.norm(p[t[:, i]] - p[t[:, j]], axis=1) for i in range(4) for j in range(i + 1, 4)], axis=0)
    return int((six_v < 1e-10 * longest**3).sum())


@pytest.mark.parametrize(
    "inner, maxh",
    [
        # The points where the ring's facets meet the rod's on the circle were vertices of
        # both faces: the ring's mesh left one off and made a point of its own a hair from
        # it, and the two meshes met twice more in points of their own; the box's region
        # reached down to each pair with flat tetrahedra (30 and 15), or its boundary could
        # not be made Delaunay ("cannot mesh").
        pytest.param("rod", 0.3, id="rod"),
        pytest.param("rod", 0.2, id="rod, finer"),
        pytest.param("rod", 0.1, id="rod, finer still"),
        # Both meshes put a point at one place of the circle (10 and 7 flat tetrahedra).
        pytest.param("ball", 0.3, id="ball"),
        pytest.param("ball", 0.1, id="ball, finer"),
    ],
)
def test_a_ring_touching_a_rod_or_a_ball_all_round_meshes_without_flat_tetrahedra(inner, maxh):
    g, exact = ring_round(inner, maxh)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert flat_tetrahedra(m) == 0
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)
    # The chords of a ring this thin take a few hundredths of it at these sizes.
    for r, whole in exact.items():
        assert volumes[r] == pytest.approx(whole, rel=0.05), f"region {r}"


def rod_in_a_bore(bore, rod, maxh, turn=0.0):
    """A plate 2 x 2 x 1 (region 1) with a bore of radius 0.5 cut into `bore` sides, and a rod
    of the same radius cut into `rod` sides (region 2), turned by `turn` radians about its
    axis, standing half its height of 1 in the bore. Returns the geometry and the regions'
    volumes."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 1), "position": (-1, -1, 0)})
    g.add_solid("cylinder", {"radius": 0.5, "height": 1, "position": (0, 0, 0), "segments": bore}, void=True)
    r = g.add_solid("cylinder", {"radius": 0.5, "height": 1, "position": (0, 0, 0.5), "segments": rod})
    if turn:
        g.transform((False, r[0], r[1]), "rotate", (0, 0, 1), (0, 0, 0), turn)
    return g, {1: 4.0 - math.pi / 4, 2: math.pi / 4}


def interface_area(m, a, b):
    p, f = m.points(), m.faces().astype(np.int64)
    pair = np.sort(m.face_regions().astype(np.int64), axis=1)
    between = (pair[:, 0] == min(a, b)) & (pair[:, 1] == max(a, b))
    cross = np.cross(p[f[between, 1]] - p[f[between, 0]], p[f[between, 2]] - p[f[between, 0]])
    return float(np.linalg.norm(cross, axis=1).sum() / 2)


@pytest.mark.parametrize(
    "bore, rod, maxh, turn",
    [
        # The rod's facets stood beyond the bore's in slivers and left gaps of the outside
        # between them, as thick as the chords sag, all round: "cannot mesh face 6
        # (cylinder)", or the slivers were meshed into tetrahedra of a degree or two.
        pytest.param(32, 20, 0.5, 0.0, id="bore of 32 sides, rod of 20"),
        pytest.param(32, 20, 0.25, 0.0, id="bore of 32 sides, rod of 20, finer"),
        pytest.param(16, 64, 0.35, 0.0, id="bore of 16 sides, rod of 64"),
        pytest.param(20, 48, 0.15, 0.0, id="bore of 20 sides, rod of 48, finer"),
        # Where a bore's fine facet touches the cylinder at the far end of its box, the rod's
        # coarser chord there passes wholly inside that box: the two were never paired and
        # the facets about each quarter turn stood apart from the rod's ("cannot mesh", or a
        # tenth of the wall between them lost to the plate).
        pytest.param(48, 20, 0.15, 0.157, id="bore of 48 sides, rod of 20 turned"),
        pytest.param(64, 24, 0.2, 0.13, id="bore of 64 sides, rod of 24 turned"),
    ],
)
def test_a_rod_in_a_bore_of_its_radius_cut_otherwise_meets_the_plate_all_round(bore, rod, maxh, turn):
    g, exact = rod_in_a_bore(bore, rod, maxh, turn)
    m = g.mesh({})
    assert_closed_with_volumes(m, {r: (exact[r], 1) for r in (1, 2)}, sag_volume(maxh, 1.0))
    # The two meet over the whole wall where the rod stands in the bore, to within its chords.
    assert interface_area(m, 1, 2) == pytest.approx(math.pi / 2, rel=0.02)


@pytest.mark.parametrize("maxh", [0.1, 0.2])
def test_a_half_rod_in_a_tube_of_its_radius_ending_level_with_it_meshes(maxh):
    # In a box of side 2 (region 1), a tube of radius 0.4 to 0.8 (region 2) and a half rod
    # of radius 0.4 (region 3) filling half its bore, both 1.2 high and ending level, each
    # cut at its own angles. The walls' facets at the common ends, shared along the ring
    # through the corners of both, left slivers between the rod's chords and the ring in
    # the end planes carrying the cylinder's surface: "cannot mesh face 17 (cylinder)".
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("revolve", {"points": [(0.4, -0.6), (0.8, -0.6), (0.8, 0.6), (0.4, 0.6)], "segments": 24})
    g.add_solid("revolve", {"points": [(0, -0.6), (0.4, -0.6), (0.4, 0.6), (0, 0.6)], "segments": 12, "angle": 180})
    m = g.mesh({})
    tube, rod = math.pi * 0.48 * 1.2, math.pi * 0.08 * 1.2
    assert_closed_with_volumes(m, {1: (8.0 - tube - rod, 2), 2: (tube, 2), 3: (rod, 1)}, sag_volume(maxh, 1.2))
    # The rod meets the tube over the whole of its round wall, to within the chords.
    assert interface_area(m, 2, 3) == pytest.approx(math.pi * 0.4 * 1.2, rel=0.02)


def rod_ending_level_with_its_bore(maxh, blind, wider=0.0, off=0.0, segments=20, turn=0.3):
    """In a box of side 2 (region 1), a bore of radius 0.3 cut into 32 sides, and a rod of its
    radius (or `wider`) cut into `segments` sides, set `off` along x and turned by `turn` (region
    2), from z = -0.4 up to the bore's end at 0.4: the bore is blind, reaching down to -0.6, or
    as long as the rod. Returns the geometry, the regions' volumes and the area where the two
    meet (the rod's wall and the ends it does not turn to the bore's void)."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    depth = 1.0 if blind else 0.8
    g.add_solid("cylinder", {"radius": 0.3, "height": depth, "position": (0, 0, 0.4 - depth), "segments": 32}, void=True)
    r = g.add_solid("cylinder", {"radius": 0.3 + wider, "height": 0.8, "position": (off, 0, -0.4),
                                 "segments": segments})
    if turn:
        g.transform((False, r[0], r[1]), "rotate", (0, 0, 1), (0, 0, 0), turn)
    rod, end = math.pi * 0.09 * 0.8, math.pi * 0.09
    return g, {1: 8.0 - math.pi * 0.09 * depth, 2: rod}, 2 * math.pi * 0.3 * 0.8 + (1 if blind else 2) * end


def head_in_its_seat(maxh, segments, turn, wider=0.0, off=(0.0, 0.0), deeper=0.0, tilted=0.0):
    """In a box of side 2 (region 1), a conical seat (a void cone of radius 0.5 and height 1,
    its tip down at z = -0.8) and a countersunk head on the same cone (region 2), reaching
    0.3 above the seat, each cut into its own number of sides and the head turned by `turn`.
    The head may be a hair off the seat's cone: `wider` at its top, set `off` across the axis,
    or reaching `deeper` (its tip below the seat's); and the two may be turned together by
    `tilted` off the model axes. Returns the geometry, the regions' volumes and the head's area
    (all of it meets the box)."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    s = g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1.0, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                             "segments": segments[0]}, void=True)
    r = g.add_solid("cone", {"r1": 0.65 + wider, "r2": 0.0, "height": 1.3 + deeper, "position": (*off, 0.5),
                             "axis": (0, 0, -1), "segments": segments[1]})
    if turn:
        g.transform((False, r[0], r[1]), "rotate", (0, 0, 1), (0, 0, 0), turn)
    if tilted:
        for solid in (s, r):
            g.transform((False, solid[0], solid[1]), "rotate", (0.3, 0.47, -0.83), (0.1, 0.2, 0.3), tilted)
    head = math.pi * 0.65**2 * 1.3 / 3
    return g, {1: 8.0 - head, 2: head}, math.pi * 0.65 * (math.hypot(0.65, 1.3) + 0.65)


def plug_in_its_countersink(maxh, wider):
    """In a box of side 2 (region 1), a countersink (a void frustum of radii 0.5 at z = 0.2 and
    0.2 at its floor, 0.6 below) and a plug on the same cone, `wider` across (region 2), from
    radius 0.65 at z = 0.5 down to 0.3, short of the floor. Returns the geometry, the regions'
    volumes and the area where the two meet (all of the plug but its foot)."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.2, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": 24}, void=True)
    g.add_solid("cone", {"r1": 0.65 + wider, "r2": 0.3 + wider, "height": 0.7, "position": (0, 0, 0.5),
                         "axis": (0, 0, -1), "segments": 32})
    plug = math.pi * 0.7 / 3 * (0.65**2 + 0.65 * 0.3 + 0.3**2)
    countersink_below = math.pi * 0.2 / 3 * (0.3**2 + 0.3 * 0.2 + 0.2**2)
    return (g, {1: 8.0 - plug - countersink_below, 2: plug},
            math.pi * (0.65 + 0.3) * math.hypot(0.7, 0.35) + math.pi * 0.65**2)


@pytest.mark.parametrize(
    "build, maxh",
    [
        # The walls' chords cross in the end plane, where the two end level, and their
        # shared faceting was given up there: both walls stood as they were, the rod's
        # beyond the bore's and a gap of the outside between them that the snap closed
        # across, so that the regions overlapped there in a mesh handed back as sound.
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=True), 0.1, id="rod level with a blind bore's end"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False), 0.1, id="rod filling its bore"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False), 0.05, id="rod filling its bore, finer"),
        # Radii or placements written to their last digits: the walls were taken for two
        # cylinders and stood apart, slivers of the outside up to 3.7e-3 thick between them.
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False, wider=1e-9), 0.3,
                     id="rod a hair wider than its bore"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False, wider=1e-9), 0.2,
                     id="rod a hair wider than its bore, finer"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False, off=1e-9), 0.3,
                     id="rod a hair off its bore's axis"),
        # Walls on one cone were never shared: the seat's facets stood beyond the head's,
        # cutting slivers of the void out of the box ("region 1 is not closed"), or with the
        # same number of sides turned, the two overlapped as the rod and its bore did.
        pytest.param(lambda h: head_in_its_seat(h, (24, 32), 0.0), 0.3, id="head in its seat"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 32), 0.0), 0.05, id="head in its seat, finer"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 24), 0.1), 0.2, id="head in its seat, turned"),
        # Walls on one cone a hair apart, as on one cylinder, were left as they stood: the
        # seat's corners a hair off the head's generators, or the two tips a hair apart, so
        # that no triangulation of the round view kept both walls ("region 1 is not closed",
        # or faces "closer than the mesh can keep apart"). Equally, a rod cut at its bore's
        # angles a hair narrower or wider, its corners a hair off the bore's.
        pytest.param(lambda h: head_in_its_seat(h, (24, 32), 0.0, wider=1e-9), 0.3, id="head a hair wider"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 32), 0.0, wider=1e-10), 0.1, id="head a hair wider, finer"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 24), 0.1, off=(0.0, 1e-9)), 0.2,
                     id="head a hair off its seat's axis, turned"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 32), 0.0, off=(0.0, 1e-9), tilted=0.3), 0.3,
                     id="head a hair off its seat's axis, both turned off the model axes"),
        pytest.param(lambda h: head_in_its_seat(h, (24, 24), 0.1, deeper=1e-9), 0.3,
                     id="head reaching a hair deeper than its seat, turned"),
        pytest.param(lambda h: plug_in_its_countersink(h, -2e-9), 0.3,
                     id="plug a hair narrower than its countersink"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False, wider=-1e-9, segments=32, turn=0.0), 0.3,
                     id="rod cut as its bore a hair narrower"),
        pytest.param(lambda h: rod_ending_level_with_its_bore(h, blind=False, wider=1e-9, segments=16, turn=0.0), 0.3,
                     id="rod cut at every other angle of its bore a hair wider"),
    ],
)
def test_walls_on_one_round_surface_ending_level_or_on_a_cone_meet_all_over(build, maxh):
    g, exact, meeting = build(maxh)
    m = g.mesh({})
    assert_closed_with_volumes(m, {r: (exact[r], 1) for r in exact}, sag_volume(maxh, 1.0))
    assert interface_area(m, 1, 2) == pytest.approx(meeting, rel=0.04)


@pytest.mark.skipif(not (REAL / "rod_in_tube.step").exists(), reason="the real parts are not beside the repository")
@pytest.mark.parametrize("divisions", [10, 15, 25, 40])
def test_a_rod_in_a_tube_of_its_radius_from_a_press_assembly_meshes(divisions):
    # Two solids of a real assembly: a rod whose shaft of radius 12 sits in the bore of a tube
    # of the same radius, the two walls sampled otherwise (each finer by its fillet at one
    # end). Refused at most sizes: "the mesh of region 1 has 2 triangles on more than two
    # tetrahedra", or flat tetrahedra that finishing could not mend.
    g = Geometry()
    assert g.import_step(os.fspath(REAL / "rod_in_tube.step")) == [(1, 0), (2, 1)]
    boxes = g.topology().region_bbox()
    side = max(max(b[1][k] for b in boxes) - min(b[0][k] for b in boxes) for k in range(3))
    m = g.mesh({"maxh": side / divisions})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    # Open CASCADE's volumes of the rod and the tube; the meshes' chords take up to a few
    # hundredths of them at these sizes.
    for r, whole in ((1, 63827.92), (2, 168714.72)):
        assert volumes[r] == pytest.approx(whole, rel=0.03), f"region {r}"
    # The rod meets the tube on both of its walls that sit in the tube's bores, 18.78 long
    # of radius 12 and 37.28 long of radius 9, to within the chords.
    assert interface_area(m, 1, 2) == pytest.approx(2 * math.pi * (12 * 18.7842 + 9 * 37.2842), rel=0.02)


def real(name, *values):
    """A case that reads one of the real parts, skipped where they are not beside the repository."""
    absent = pytest.mark.skipif(not (REAL / name).exists(), reason="the real parts are not beside the repository")
    return pytest.param(name, *values, marks=absent)


@pytest.mark.parametrize(
    "name, solids, disc, maxh",
    # Five solids of a real assembly, the sizes its whole's D 10 to 40: a disc with a blind
    # bore of radius 80 from y = 20 to 30, and the part above (the next region), whose boss
    # stands on the bore's floor and runs past its top into a flange 0.5 above the disc,
    # each cylinder two half faces, the bore's seams 30 degrees from the boss's. The boss's
    # seams crossed the bore's rim in the round view and the two walls stood as they were:
    # "the mesh of region 2 has 40 triangles towards the outside that cross faces of
    # another region".
    [real("press_base.step", 5, 2, maxh) for maxh in (45, 30, 18, 11.25)]
    # Four of them, with a rod far above that gives the cut the whole assembly's extent,
    # and its chord (0.72): the rims of the bore and of the flange, 0.5 apart, were cut
    # into chords that stray 0.68 off them, so that the meshes of the walls meeting at the
    # bore's rim folded through each other across the slot under the flange: "the mesh of
    # region 3 has 5 triangles towards the outside that cross faces of another region",
    # and at 11.25 "... of region 4 has 6 triangles towards the outside that cross its own
    # walls".
    + [real("press_full_height.step", 4, 3, maxh) for maxh in (54.6, 13.65, 11.25)],
)
def test_a_boss_in_a_blind_bore_of_its_radius_from_a_press_assembly_meshes(name, solids, disc, maxh):
    g = Geometry()
    assert len(g.import_step(os.fspath(REAL / name))) == solids
    m = g.mesh({"maxh": maxh})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    # Open CASCADE's volumes of the disc and the part above, to within the chords.
    for r, whole in ((disc, 668347.04), (disc + 1, 1797669.26)):
        assert volumes[r] == pytest.approx(whole, rel=0.01), f"region {r}"
    # The boss meets the bore over the whole of its wall, to within the chords.
    p, f = m.points(), m.faces().astype(np.int64)
    pair = np.sort(m.face_regions().astype(np.int64), axis=1)
    corners = p[f[(pair[:, 0] == disc) & (pair[:, 1] == disc + 1)]]
    on_wall = np.abs(corners[:, :, 1].mean(axis=1) - 20) > 1e-6
    sides = np.cross(corners[on_wall, 1] - corners[on_wall, 0], corners[on_wall, 2] - corners[on_wall, 0])
    assert np.linalg.norm(sides, axis=1).sum() / 2 == pytest.approx(2 * math.pi * 80 * 10, rel=0.02)


def ring_resting_on(under, pose):
    """In a box of side 2 (region 1), a cone of radius 0.9 and height 0.9 with its tip up, or a
    rod of radius 0.3 (region 2; cut into 12 sides for "rod12"), and a ring about the same axis
    (region 3) resting on the cone's side or round the rod, or a ball of the rod's radius in it
    ("bore"), touching it all round a circle; the whole turned off the axes and moved 1e3 away
    as `pose` says. Returns the geometry and the regions' volumes."""
    g = Geometry(maxh=0.1)
    solids = [g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})]
    if under == "cone":
        solids.append(g.add_solid("cone", {"r1": 0.9, "r2": 0.0, "height": 0.9, "position": (0, 0, -0.6)}))
        major, minor = 0.45, 0.12
        at = (0, 0, 0.3 - major + minor * math.sqrt(2))
        inner = math.pi * 0.9**3 / 3
    else:
        sides = {"segments": 12} if under == "rod12" else {}
        solids.append(g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8), **sides}))
        major, minor, at = 0.5, 0.2, (0, 0, 0)
        inner = math.pi * 0.09 * 1.6
    if under == "bore":
        solids.append(g.add_solid("sphere", {"radius": 0.3}))
        ring = 4 / 3 * math.pi * 0.3**3
        inner -= ring  # the ball's region is cut out of the rod's
    else:
        solids.append(g.add_solid("torus", {"major_radius": major, "minor_radius": minor, "position": at}))
        ring = 2 * math.pi**2 * major * minor**2
    for s in solids:
        if "turned" in pose:
            g.transform((False, *s), "rotate", (1, 2, 3), (0, 0, 0), 0.7)
        if "moved" in pose:
            g.transform((False, *s), "translate", (1e3, -700, 1300), (0, 0, 0), 0.0)
    return g, {1: 8.0 - inner - ring, 2: inner, 3: ring}


@pytest.mark.parametrize("under", ["cone", "rod", "rod12", "bore"])
@pytest.mark.parametrize("pose", ["", "turned", "moved", "turned and moved"])
def test_a_ring_resting_on_a_cone_or_round_a_rod_or_a_ball_in_a_bore_meshes_alike_in_every_pose(under, pose):
    # The ring's corners on the circle lie on the exact cone or rod, beyond its chords between
    # their columns, while the ring's own chords dip inside them: the two facetings crossed in
    # thin lenses all round, meshed at a quarter of a degree once moved, and refused ("cannot
    # be made Delaunay") turned and moved. A ball in a bore of its radius has no corners on
    # the circle, but its corners near it stood beyond the bore's chords: half a degree.
    # Round a rod of 12 sides turned and moved, the ring's face was refused as a piece of it
    # whose outline closed no loop.
    g, exact = ring_resting_on(under, pose)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert flat_tetrahedra(m) == 0
    assert m.quality()["min_dihedral_deg"] >= 5.0
    volumes = region_volumes(m)
    for r, whole in exact.items():
        assert volumes[r] == pytest.approx(whole, rel=0.05), f"region {r}"
