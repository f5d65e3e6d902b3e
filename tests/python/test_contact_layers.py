"""Layers squeezed between two regions: a sliver left where two bodies' facets do not quite
coincide goes to one of its neighbours, while a narrow part that the model has (a weld bead,
a sloped layer, a slice of a pie, a shim, a thin shell) keeps every bit of its volume."""

import math

import numpy as np
import pytest

from tolvex._native import Geometry


def region_volumes(m):
    p, t = m.points(), m.tets().astype(np.int64)
    a, b, c, d = (p[t[:, i]] for i in range(4))
    # Finished tetrahedra are orient3d-positive: negative in the usual right-handed sense.
    v = -np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0
    assert (v > 0).all()
    regions = m.tet_regions()
    return {int(r): float(v[regions == r].sum()) for r in np.unique(regions)}


def assert_sound(m):
    """Every triangle on at most two tetrahedra, and every region's boundary closed."""
    t, regions = m.tets().astype(np.int64), m.tet_regions()
    tris = np.sort(np.concatenate([t[:, [1, 2, 3]], t[:, [0, 2, 3]], t[:, [0, 1, 3]], t[:, [0, 1, 2]]]), axis=1)
    assert np.unique(tris, axis=0, return_counts=True)[1].max() <= 2
    of = np.tile(regions, 4)
    for r in np.unique(regions):
        u, n = np.unique(tris[of == r], axis=0, return_counts=True)
        hull = u[n == 1]
        edges = np.sort(np.concatenate([hull[:, [0, 1]], hull[:, [1, 2]], hull[:, [0, 2]]]), axis=1)
        assert (np.unique(edges, axis=0, return_counts=True)[1] % 2 == 0).all(), f"region {r} is open"


def area(ring):
    return abs(sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:] + ring[:1]))) / 2


def prisms(maxh, rings):
    """Unit-high prisms of the rings, one region each, with their exact volumes."""
    g = Geometry(maxh=maxh)
    for ring in rings:
        g.add_solid("prism", {"points": ring, "height": 1})
    return g, {k + 1: area(ring) for k, ring in enumerate(rings)}


def pie(slices, degrees, maxh):
    th = math.radians(degrees)
    arc = [(math.cos(k * th), math.sin(k * th)) for k in range(slices + 1)]
    if slices * degrees == 360:
        arc[-1] = arc[0]
    return prisms(maxh, [[(0, 0), arc[k], arc[k + 1]] for k in range(slices)])


def weld_bead(maxh):
    # Two plates with a V groove of half-angle 10 degrees between them, filled by the bead.
    t = math.tan(math.radians(10))
    return prisms(maxh, [[(-2, 0), (0, 0), (-t, 1), (-2, 1)], [(0, 0), (t, 1), (-t, 1)], [(0, 0), (2, 0), (2, 1), (t, 1)]])


def sloped_layer(maxh):
    # A layer rising at 15 degrees from nothing, between a box below and a block above.
    t = math.tan(math.radians(15))
    return prisms(maxh, [[(0, -1), (2, -1), (2, 0), (0, 0)], [(0, 0), (2, 0), (2, 2 * t)], [(0, 0), (2, 2 * t), (2, 1), (0, 1)]])


# Each of these lost volume of its narrow region to a neighbour: the second slice of the
# pies or the bead or layer, up to all of it.
NARROW_PARTS = [
    pytest.param(lambda: pie(3, 10, 0.3), id="three 10-degree slices"),
    pytest.param(lambda: weld_bead(0.3), id="weld bead 0.3"),
    pytest.param(lambda: weld_bead(0.15), id="weld bead 0.15"),
    pytest.param(lambda: sloped_layer(0.3), id="sloped layer 0.3"),
    pytest.param(lambda: sloped_layer(0.1), id="sloped layer 0.1"),
    pytest.param(lambda: sloped_layer(0.05), id="sloped layer 0.05"),
    pytest.param(lambda: pie(12, 30, 0.3), id="pie of 12"),
    pytest.param(lambda: pie(20, 18, 0.3), id="pie of 20"),
    pytest.param(lambda: pie(32, 11.25, 0.3), id="pie of 32"),
]


@pytest.mark.parametrize("build", NARROW_PARTS)
def test_a_narrow_part_of_the_model_keeps_its_volume(build):
    g, exact = build()
    m = g.mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    assert set(volumes) == set(exact)
    for r, v in exact.items():
        assert volumes[r] == pytest.approx(v, rel=1e-9), f"region {r}"
    assert m.metrics()["finish.contact_tets"] == 0
    assert not [w for w in m.warnings() if w["stage"] == "finish.contact"]


def shim(degrees, maxh):
    # A wedge rising at a few degrees along the top of a block, a block resting on its first
    # half: the shim is squeezed between the two and touches both along the line x = 0.
    t = math.tan(math.radians(degrees))
    g, exact = prisms(maxh, [[(0, -0.5), (1, -0.5), (1, 0), (0, 0)], [(0, 0), (0.7, 0), (0.7, 0.7 * t)],
                             [(0, 0), (0.5, 0.5 * t), (0.5, 0.5), (0, 0.5)]])
    return g, [((r,), v, ()) for r, v in exact.items()]


# The volume between a curved wall and chords of the size h laid on it is at most the wall's
# area times the farthest a chord stands off it: R - sqrt(R^2 - h^2 / 3) on a sphere (a
# triangle whose sides are at most h lies in a disc of radius h / sqrt(3)), R - sqrt(R^2 -
# h^2 / 4) across a cylinder or cone, with R the radius of curvature across it (the radius
# over the cosine of the half-angle on a cone).
def sphere_wall(r):
    return lambda h: 4 * math.pi * r * r * (r - math.sqrt(r * r - h * h / 3))


def frustum_wall(r1, r2):
    # The unit-high side of a frustum, summed over thin slices.
    slant = math.hypot(1, r1 - r2)
    z = (np.arange(400) + 0.5) / 400
    r = r1 + (r2 - r1) * z
    bend = r * slant
    return lambda h: float((2 * math.pi * r * slant * (bend - np.sqrt(bend * bend - h * h / 4))).sum() / 400)


def shells(kind, maxh):
    """A solid with a slightly smaller one inside it, touching it along a line or at a point,
    in a box: the box (region 1), the thin shell between the two (region 2) and the inner
    solid (region 3). Answers the geometry and, for each region and for the outer solid
    (regions 2 and 3), its exact volume and its curved walls. The inner cylinder or cone is
    set 1e-4 further off centre than tangent: the lens of it outside the outer one, about
    1e-6, is far below what the chords allow."""
    g = Geometry(maxh=maxh)
    if kind == "ball":
        g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
        g.add_solid("sphere", {"radius": 0.5})
        g.add_solid("sphere", {"radius": 0.49, "position": (0.01, 0, 0)})
        outer, inner = 4 / 3 * math.pi * 0.5**3, 4 / 3 * math.pi * 0.49**3
        walls = sphere_wall(0.5), sphere_wall(0.49)
    else:
        # A cylinder, or a cone narrowing from radius 0.5 to 0.25, unit high, and inside it
        # the same with radii 0.01 less.
        top = {"cylinder": 0.0, "cone": 0.25}[kind]
        g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -0.5)})
        for r, at in ((0.5, (0, 0, 0)), (0.49, (0.0101, 0, 0))):
            if kind == "cylinder":
                g.add_solid("cylinder", {"radius": r, "height": 1, "position": at})
            else:
                g.add_solid("cone", {"r1": r, "r2": r - top, "height": 1, "position": at})
        outer, inner = (math.pi / 3 * (r * r + r * (r - top) + (r - top) ** 2) for r in (0.5, 0.49))
        walls = frustum_wall(0.5, 0.5 - top), frustum_wall(0.49, 0.49 - top)
    return g, [((1,), 8 - outer, walls[:1]), ((2,), outer - inner, walls), ((3,), inner, walls[1:]),
               ((2, 3), outer, walls[:1])]


# Narrow solids that the model has, squeezed between two neighbours that they touch along
# a line or at a point: each but the 4-degree shim at 0.15 lost most or all of its volume to
# a neighbour.
SQUEEZED = [
    pytest.param(lambda: shim(2, 0.3), id="2-degree shim 0.3"),
    pytest.param(lambda: shim(2, 0.15), id="2-degree shim 0.15"),
    pytest.param(lambda: shim(4, 0.3), id="4-degree shim 0.3"),
    pytest.param(lambda: shim(4, 0.15), id="4-degree shim 0.15"),
    pytest.param(lambda: shells("ball", 0.2), id="ball shell 0.2"),
    pytest.param(lambda: shells("cylinder", 0.2), id="cylinder crescent 0.2"),
    pytest.param(lambda: shells("cylinder", 0.15), id="cylinder crescent 0.15"),
    pytest.param(lambda: shells("cone", 0.15), id="cone shell 0.15"),
]


@pytest.mark.parametrize("build", SQUEEZED)
def test_a_solid_squeezed_between_two_others_keeps_its_volume(build):
    g, exact = build()
    m = g.mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    # A region, or a solid of several, is off by no more than the chords of its curved walls
    # at the size asked can cut off or add: nothing where its walls are flat.
    for regions, v, walls in exact:
        allowed = sum(w(g.maxh) for w in walls) + 1e-9 * v
        got = sum(volumes.get(r, 0.0) for r in regions)
        assert abs(got - v) <= allowed, f"regions {regions}: {got} against {v}, chords allow {allowed}"


@pytest.mark.parametrize(
    "t, maxh",
    [
        # Edges split on the seam of the core's wall, kept for the wall's next mesh, went
        # onto one side of the seam only, and the wall opened along it.
        pytest.param(0.002, 0.15, id="seam"),
        # A flip beside the rim joined three rim points of a wall in a triangle across the
        # cap, and the core could not be filled.
        pytest.param(0.005, 0.2, id="rim, coarse"),
        pytest.param(0.002, 0.1, id="rim, thinner"),
        pytest.param(0.001, 0.1, id="rim, thinnest"),
    ],
)
def test_a_thin_sleeve_round_a_core_meshes_within_its_chords(t, maxh):
    # In a unit box (region 1), a sleeve (region 2) t thick round a core (region 3) of
    # radius 0.3 - t: the sleeve is far thinner than its chords sag, which the mesher warns
    # of, and each region is off by no more than its chords allow.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (1, 1, 1)})
    for r in (0.3, 0.3 - t):
        g.add_solid("cylinder", {"radius": r, "height": 1, "position": (0.5, 0.5, 0)})
    m = g.mesh({})
    assert_sound(m)
    assert any("curved wall" in w["message"] for w in m.warnings())
    volumes = region_volumes(m)
    outer, inner = math.pi * 0.3**2, math.pi * (0.3 - t) ** 2
    walls = frustum_wall(0.3, 0.3)(maxh), frustum_wall(0.3 - t, 0.3 - t)(maxh)
    for r, v, allowed in ((1, 1 - outer, walls[0]), (2, outer - inner, sum(walls)), (3, inner, walls[1])):
        assert volumes[r] == pytest.approx(v, abs=allowed), f"region {r}"


@pytest.mark.parametrize("gap, maxh", [(0.01, 0.3), (0.01, 0.2), (0.001, 0.3)])
def test_a_sliver_between_two_bodies_whose_faces_cross_goes_to_one_of_them(gap, maxh):
    # A unit block (region 2) and a unit block on it (region 3) whose bottom is tilted about
    # x = 0.5, from z = 1 - gap to 1 + gap, inside a box (region 1). The top block cuts a
    # wedge off the bottom one at x < 0.5 and leaves a sliver of the box, gap / 4 in volume,
    # between the two at x > 0.5. The sliver goes to the bottom block, which then holds a
    # unit volume again, and the box holds all the rest.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (3, 3, 3), "position": (-1, -1, -0.5)})
    g.add_solid("box", {"size": (1, 1, 1)})
    lo, hi = 1 - gap, 1 + gap
    verts = [(0, 0, lo), (1, 0, hi), (1, 1, hi), (0, 1, lo), (0, 0, 2), (1, 0, 2), (1, 1, 2), (0, 1, 2)]
    tris = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
            (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    g.add_solid("triangles", {"verts": verts, "tris": tris})
    m = g.mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    assert volumes == pytest.approx({1: 25.0, 2: 1.0, 3: 1.0}, rel=1e-9)
    moved = int(m.metrics()["finish.contact_tets"])
    assert moved > 0
    mantissa, exponent = f"{gap / 4:.3e}".split("e")
    told = [w["message"] for w in m.warnings() if w["stage"] == "finish.contact"]
    assert told == [f"region 1 gave {moved} tetrahedra (volume {mantissa}e{int(exponent)}) of thin layers between "
                    "regions 2 and 3 to region 2"]


BOX_TRIS = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
            (2, 7, 6), (3, 0, 4), (3, 4, 7)]


def box_corners(lo, size):
    """The corners of a box in the order of BOX_TRIS: the bottom counterclockwise from above, then the top."""
    (x, y, z), (a, b, c) = lo, size
    return [(x, y, z), (x + a, y, z), (x + a, y + b, z), (x, y + b, z),
            (x, y, z + c), (x + a, y, z + c), (x + a, y + b, z + c), (x, y + b, z + c)]


def turned(points, axis, angle):
    """The points turned by `angle` radians about `axis` through the origin (Rodrigues)."""
    k = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    p = np.asarray(points, dtype=float)
    return p * math.cos(angle) + np.cross(k, p) * math.sin(angle) + np.outer(p @ k, k) * (1 - math.cos(angle))


def thin_crossing(gap, maxh, turn=None, by_points=False):
    """A unit block (region 2) and a unit block on it (region 3) whose bottom is tilted about
    x = 0.5, from z = 1 - gap to 1 + gap, inside a box (region 1); turned as a whole by
    `turn` (axis, angle) with the builder's rotation, or with its points turned beforehand."""
    g = Geometry(maxh=maxh)
    lo, hi = 1 - gap, 1 + gap
    block = [(0, 0, lo), (1, 0, hi), (1, 1, hi), (0, 1, lo), (0, 0, 2), (1, 0, 2), (1, 1, 2), (0, 1, 2)]
    if turn is not None and by_points:
        for corners in (box_corners((-1, -1, -0.5), (3, 3, 3)), box_corners((0, 0, 0), (1, 1, 1)), block):
            g.add_solid("triangles", {"verts": [tuple(p) for p in turned(corners, *turn).tolist()], "tris": BOX_TRIS})
        return g
    solids = [g.add_solid("box", {"size": (3, 3, 3), "position": (-1, -1, -0.5)}),
              g.add_solid("box", {"size": (1, 1, 1)}), g.add_solid("triangles", {"verts": block, "tris": BOX_TRIS})]
    if turn is not None:
        for region, index in solids:
            g.transform((False, region, index), "rotate", turn[0], (0, 0, 0), turn[1])
    return g


@pytest.fixture(scope="module")
def unturned_crossing_volumes():
    return region_volumes(thin_crossing(0.01, 0.2).mesh({}))


# Turned off the axes, the block's sides lay on the bottom block's only to the rounding and
# crossed it in slivers, and the faces of the thin layer were asked for Delaunay edges that
# no split could give: most turns were refused, one as an internal error.
TURNS = [(axis, angle) for axis in [(1, 0, 0), (0, 1, 0), (1, 1, 1), (1, 2, 3)] for angle in [0.3, 0.7, 1.1, 1.9]]
TURNED_CROSSINGS = [pytest.param(turn, False, id=f"rotated about {turn[0]} by {turn[1]}") for turn in TURNS] + [
    pytest.param(turn, True, id=f"points turned about {turn[0]} by {turn[1]}")
    for turn in [((1, 0, 0), 1.1), ((0, 1, 0), 0.3), ((1, 1, 1), 0.7), ((1, 2, 3), 1.9)]
]


@pytest.mark.parametrize("turn, by_points", TURNED_CROSSINGS)
def test_a_turned_thin_crossing_meshes_as_the_unturned_one(turn, by_points, unturned_crossing_volumes):
    m = thin_crossing(0.01, 0.2, turn, by_points).mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    assert volumes.keys() == unturned_crossing_volumes.keys()
    for r, v in unturned_crossing_volumes.items():
        assert volumes[r] == pytest.approx(v, rel=5e-3), f"region {r}"
