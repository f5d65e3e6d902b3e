"""What a run hands back is a sound mesh, or a refusal that says where: no tetrahedron
flat to within rounding, and no region pressed through another across a gap between
them. Scenes that once came back unsound are meshed here and their results checked by
their geometry alone; a refusal must name a place at the fault."""

import math
import pathlib
import re

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError

import independent_check
from test_contact_layers import assert_sound, region_volumes
from test_near_coincident import flattest
from test_walls_apart import ON_PLUG, plug_in_seat
from test_tangent_contacts import (
    assert_faces_on_their_tetrahedra,
    ring_round,
    rod_ending_level_with_its_bore,
    sag_volume,
)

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


def rod_in_a_blind_bore(maxh, bore_segments):
    """In a box of side 2 (region 1), a bore of radius 0.3 (the box's second solid, a void)
    from z = -0.4 up through the top, cut into `bore_segments` sides, and a rod of radius
    0.299 cut into 20 (region 2) standing on the bore's floor up to the top, turned 0.3
    radians about its axis: a gap of 0.001 all round, where 32 sides of the bore stray
    0.0014 from it."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.4, "position": (0, 0, -0.4), "segments": bore_segments}, void=True)
    r = g.add_solid("cylinder", {"radius": 0.299, "height": 1.4, "position": (0, 0, -0.4), "segments": 20})
    g.transform((False, r[0], r[1]), "rotate", (0, 0, 1), (0, 0, 0), 0.3)
    return g


@pytest.mark.parametrize("maxh", [0.3, 0.1])
def test_a_solid_whose_facets_cross_the_gap_to_another_is_refused_asking_for_more_segments(maxh):
    # The rod's edges stand beyond the bore's facets though the rod keeps 0.001 inside the
    # bore: the assembly joins the two there, so the walls' meshes cross at every size, and
    # the refusal told the user to give the faces a smaller size.
    g = rod_in_a_blind_bore(maxh, 32)
    with pytest.raises(MeshError) as refused:
        g.mesh({})
    text = str(refused.value)
    assert "The gap of 1.000e-3 between" in text and "smaller size" not in text, text
    culprit = re.search(r"Give the solid of face (\d+) more segments", text)
    assert culprit, text
    assert g.topology().faces()[int(culprit.group(1))][7] == 1  # the bore's


def head_a_hair_off_its_seat(dr, maxh):
    """In a box of side 2 (region 1), a conical seat (a void cone of radius 0.5 and height 1,
    its tip down at z = -0.8) cut into 24 sides, and a head (region 2) cut into 32 on a cone
    whose top radius is 0.65 + dr and height 1.3: past 1e-9 of the model the two walls are
    two surfaces a hair apart, whose facets cross each other all round."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1.0, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": 24}, void=True)
    g.add_solid("cone", {"r1": 0.65 + dr, "r2": 0.0, "height": 1.3, "position": (0, 0, 0.5), "axis": (0, 0, -1),
                         "segments": 32})
    return g


# Within a millionth of the model the two walls lie a hair apart, and further apart too, the
# facets of one stray across the space to the other, which no size follows.
FACETS = "which no size on the faces mends"


@pytest.mark.parametrize(
    "build, between, why",
    [
        # The sizes followed the hair of the outside between the walls and asked for
        # millions of triangles; the rounds ran on for minutes, and the run that did end
        # blamed a face for its own mesh.
        pytest.param(lambda: head_a_hair_off_its_seat(-1e-6, 0.05), "the gap of", FACETS,
                     id="head a hair inside its seat"),
        # Refused as an open region whose solids had gaps to repair.
        pytest.param(lambda: head_a_hair_off_its_seat(1e-6, 0.05), "overlap by", FACETS,
                     id="head a hair wider than its seat"),
        # Refused, after runs at finer sizes that could not help, as a gap between the walls.
        pytest.param(lambda: rod_ending_level_with_its_bore(0.05, blind=False, wider=1e-4)[0], "overlap by 1.000e-4",
                     FACETS, id="rod a tenth of a thousandth wider than its bore"),
        pytest.param(lambda: rod_ending_level_with_its_bore(0.1, blind=False, wider=1e-7)[0], "overlap by 1.000e-7",
                     FACETS, id="rod a hair wider than its bore"),
    ],
)
def test_walls_of_two_solids_a_hair_apart_whose_facets_cross_are_refused_as_a_gap_or_an_overlap(build, between, why):
    with pytest.raises(MeshError) as refused:
        build().mesh({})
    text = str(refused.value)
    assert between in text and why in text, text
    if between.startswith("overlap"):
        assert "gap" not in text, text
    assert "not closed" not in text and "repair" not in text, text


def test_a_plug_sunk_a_little_into_its_seat_is_refused_for_its_facets_not_handed_back_covering_pockets_twice():
    # Handed back as sound: between the 24 facets of the seat and the 32 of the plug sunk 3e-4
    # into it lie five small pockets of the outside, whose walls, meshed onto the two cones,
    # passed each other without crossing, so that the tetrahedra on both sides covered them
    # (a volume of 8.0000000716 in the box of 8).
    try:
        m = plug_in_seat(lift=-3e-4).mesh({})
    except MeshError as refused:
        text = str(refused)
        assert "overlap by" in text and FACETS in text and "gap" not in text, text
        assert len(set(re.findall(r"face (\d+) \(cone\)", text))) == 2, text
        assert re.search(r"Give the solid of face \d+ more segments", text), text
        place = PLACE.search(text)
        assert place and ON_PLUG(*(float(x) for x in place.groups())) < 1e-3, text
        return
    assert independent_check.faults(m) == independent_check.NONE
    assert sum(region_volumes(m).values()) == pytest.approx(8.0, abs=1e-9)


def test_a_solid_whose_facets_keep_inside_the_gap_is_not_asked_for_more_segments():
    # With 64 sides the bore's facets stray 0.00036 from it, inside the gap to the rod:
    # whatever else refuses the run, more segments are not what it needs.
    try:
        rod_in_a_blind_bore(0.3, 64).mesh({})
    except MeshError as refused:
        assert "segments" not in str(refused)


def coil_round_a_rod(apart):
    """In a box of side 2 (region 1), a rod of radius 0.3 (24 sides) and a helix of wire
    radius 0.1 (12 sides, 24 points a turn) winding round it at a radius of 0.4 + apart:
    each segment of the wire is a tube round its chord, whose middle dips 0.0034 nearer the
    axis than the helix, into the rod, while the facets of the two keep apart."""
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)})
    g.add_solid("helix", {"radius": 0.4 + apart, "pitch": 0.3, "turns": 3, "wire_radius": 0.1,
                          "position": (0, 0, -0.5)})
    return g


@pytest.mark.parametrize("apart", [0.0, 1e-3])
def test_a_coil_whose_tube_dips_into_the_rod_it_winds_round_is_refused_naming_both_walls(apart):
    # Refused after 13 to 58 s of runs again as edges that could not be made Delaunay,
    # naming neither wall.
    with pytest.raises(MeshError) as refused:
        coil_round_a_rod(apart).mesh({})
    text = str(refused.value)
    walls = re.search(r"face \d+ \((\w+)\) and face \d+ \((\w+)\) (?:lie|overlap by) \d\.\d{3}e-\d+", text)
    assert walls and sorted(walls.groups()) == ["cylinder", "tube"], text
    assert FACETS in text and "Delaunay" not in text, text
    # The wire's chords carry it into the rod: more segments round either leave it there.
    assert "points_per_turn" in text and "more segments" not in text, text
    place = PLACE.search(text)
    assert place and abs(math.hypot(float(place.group(1)), float(place.group(2))) - 0.3) < 0.004, text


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


@pytest.mark.parametrize(
    "inner, maxh, major, minor, radius",
    [
        # An edge of the ring's mesh on three triangles at the contact.
        pytest.param("ball", 0.3, 0.6, 0.2, 0.4, id="ball touching a ring"),
        # A piece of the ring's atlas whose outline breaks off at the contact.
        pytest.param("rod", 0.2, 0.5, 0.15, 0.35 + 1e-9, id="rod a hair wider than a ring's hole"),
    ],
)
def test_a_face_whose_mesh_fails_where_it_touches_another_solid_is_refused_there(inner, maxh, major, minor, radius):
    # The refusal named the centroid of the ring's first facet, 0.3 to 0.4 away from the
    # circle along which the two touch, where the ring's mesh had failed.
    g, _ = ring_round(inner, maxh, major, minor, radius)
    m, place = mesh_or_place(g)
    if m is None:
        x, y, z = place
        assert math.hypot(math.hypot(x, y) - (major - minor), z) < 0.05, place
        return
    assert_sound(m)
    assert flattest(m) >= 1e-10


def ball_in_a_pocket():
    """A ball of radius 0.49 (region 2) off the centre of a spherical pocket of radius 0.5
    in a box of side 2 (region 1), by 0.005 along (1, 0.3, -0.2): a gap of the outside
    from 0.0047 to 0.0153 wide all round."""
    g = Geometry(maxh=1.0)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("sphere", {"radius": 0.5}, void=True)
    g.add_solid("sphere", {"radius": 0.49, "position": (0.005, 0.0015, -0.001)})
    near = lambda x: np.abs(np.linalg.norm(x, axis=1) - 0.5) < 0.05
    return g, {1: 8 - 4 / 3 * math.pi * 0.5**3, 2: 4 / 3 * math.pi * 0.49**3}, near


def rod_in_a_bore():
    """A rod of radius 0.29 and length 1 (region 2) off the axis of a bore of radius 0.3
    through a box of side 2 (region 1), by 0.005 along (1, 0.3)."""
    g = Geometry(maxh=1.0)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.2, "position": (0, 0, -0.6)}, void=True)
    g.add_solid("cylinder", {"radius": 0.29, "height": 1.0, "position": (0.005, 0.0015, -0.5)})
    near = lambda x: np.abs(np.hypot(x[:, 0], x[:, 1]) - 0.3) < 0.05
    return g, {1: 8 - math.pi * 0.3**2 * 1.2, 2: math.pi * 0.29**2}, near


def ring_in_a_groove():
    """A ring (a torus of radii 0.505 and 0.19, region 2) in a toroidal groove of radii
    0.5 and 0.2 in a box of side 2 (region 1): a gap from 0.005 to 0.015 wide."""
    g = Geometry(maxh=1.0)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2}, void=True)
    g.add_solid("torus", {"major_radius": 0.505, "minor_radius": 0.19})
    near = lambda x: np.abs(np.hypot(np.hypot(x[:, 0], x[:, 1]) - 0.5, x[:, 2]) - 0.2) < 0.05
    return g, {1: 8 - 2 * math.pi**2 * 0.5 * 0.2**2, 2: 2 * math.pi**2 * 0.505 * 0.19**2}, near


@pytest.mark.parametrize("build", [ball_in_a_pocket, rod_in_a_bore, ring_in_a_groove])
def test_walls_bent_round_a_narrow_gap_of_the_outside_mesh_apart_at_a_size_that_keeps_the_gap(build):
    # At the size asked the chords of the concave wall sag several times the gap's width
    # into it: the two walls' meshes crossed each other, and the run was refused. Run again
    # with their chords sagging a quarter of the gap at most, the walls keep apart.
    g, volumes, near = build()
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert flattest(m) >= 1e-10
    assert corners_inside_other_regions(m, near) == 0
    got = region_volumes(m)
    for r, whole in volumes.items():
        assert got[r] == pytest.approx(whole, rel=0.02), f"region {r}"
    assert any(e["stage"] == "mesher.gaps" for e in m.log())


def loose_pins(n, segments=16):
    """n x n pins of radius 0.09 in bores of radius 0.1 through the top of a box (region 1),
    each pin flush with the floor of its bore and standing out of the box; 0.3 apart."""
    g = Geometry()
    side = 0.3 * n + 0.4
    g.add_solid("box", {"size": (side, side, 1), "position": (-side / 2, -side / 2, -0.5)})
    for i in range(n):
        for j in range(n):
            x, y = -side / 2 + 0.35 + 0.3 * i, -side / 2 + 0.35 + 0.3 * j
            g.add_solid("cylinder", {"radius": 0.1, "height": 1.0, "position": (x, y, -0.3), "segments": segments},
                        void=True)
            g.add_solid("cylinder", {"radius": 0.09, "height": 1.1, "position": (x, y, -0.3), "segments": segments})
    return g, side * side - n * n * math.pi * 0.01 * 0.8, math.pi * 0.09**2 * 1.1


# 16 sides: repair slid points of a bore's wall along it, each move within its bridge
# ratio, and drew one of its triangles over a quarter turn wide: its chord sagged across the
# gap, a tenth of the bore's radius, into the pin. Finer sizes across the gaps left the
# slides as they were; the run was refused for walls that cross.
# 64 sides: the finer sizes across the gaps were never tried, as a square grid of size
# points over each long thin facet of the walls asked for more points than a retry places.
@pytest.mark.parametrize("n, segments", [(6, 16), (5, 64)])
def test_many_loose_pins_in_their_bores_mesh_apart(n, segments):
    g, box, pin = loose_pins(n, segments)
    m = g.mesh({"maxh": 0.1})
    assert independent_check.faults(m) == independent_check.NONE
    got = region_volumes(m)
    assert got.pop(1) == pytest.approx(box, rel=0.015)
    assert len(got) == n * n
    # The pins' facets round cut up to a fortieth off them, their chords a little more.
    for r, v in got.items():
        assert v == pytest.approx(0.96 * pin, rel=0.02), f"region {r}"
    # However many runs across the gaps it takes, the sizes across them are told once.
    told = [e for e in m.log() if e["stage"] == "mesher.gaps" and "curved walls sag across gaps" in e["message"]]
    assert len(told) == 1, told


# A real part, beside the repository when the shared parts are there: a large curved face
# meeting a strip of another a tenth as high as the mesh size is fine, whose mesh once folded
# back over itself by its edge as finishing walked its points, so that the part's own walls
# crossed.
BLOCK = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data" / "step" / "Block.stp"


@pytest.mark.skipif(not BLOCK.exists(), reason="the shared real parts are not beside the repository")
@pytest.mark.parametrize("div", [10, 15, 40])
def test_a_curved_face_meeting_a_narrow_strip_meshes_without_its_walls_crossing(div):
    g = Geometry()
    g.import_step(str(BLOCK))
    boxes = g.topology().region_bbox()
    side = np.max(np.max([b[1] for b in boxes], axis=0) - np.min([b[0] for b in boxes], axis=0))
    m = g.mesh({"maxh": float(side) / div})
    assert independent_check.faults(m) == independent_check.NONE
    # The first run is refused for the fold and finished once more, from the complex it
    # filled: the surface is meshed and the regions are filled once.
    log = m.log()
    assert any(e["stage"] == "mesher.folds" for e in log)
    assert sum(e["stage"] == "volume.cdt" and e["level"] == "info" for e in log) == 1


@pytest.mark.parametrize("maxh", [1.2, 1.0])
def test_a_small_ball_short_only_by_its_chords_is_handed_back_at_the_sizes_asked(maxh):
    # A ball of radius 2 through the top of a slab, meshed at about half its radius: the
    # chords of those sizes cut 10.5 to 12.8 % off it, which is the size asked and no fault.
    # It was meshed again finer for its share of the model, which the ball alone is not.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (30, 30, 8), "position": (-15, -15, -4)})
    g.add_solid("sphere", {"radius": 2.0, "position": (0, 0, 4)})
    m = g.mesh({})
    assert_sound(m)
    ball = 4 / 3 * math.pi * 8
    short = 1 - region_volumes(m)[2] / ball
    assert 0.05 < short < 0.15
    told = [e["message"] for e in m.log() if e["stage"] == "mesher.volumes" and e["message"].startswith("region")]
    assert len(told) == 1
    assert told[0].startswith("region 2 holds ")
    assert told[0].endswith(" % less than its solids enclose, what the chords of the sizes asked cut off its curved walls")