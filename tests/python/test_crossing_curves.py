"""Where two solids' faces (or a sheet and a solid) cross, every point of the crossing lies
on both exact surfaces, its ends included; a point that finishing cannot move there without
a bad tetrahedron is reported in a warning."""

import math

import numpy as np
import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound, region_volumes


def plane(normal, through):
    n = np.array(normal, float) / np.linalg.norm(normal)
    return lambda p: np.abs((p - through) @ n)


def cylinder(radius, centre=(0, 0, 0), axis=2):
    """Distance to the cylinder of the given radius about a coordinate axis through centre."""
    keep = [k for k in range(3) if k != axis]
    c = np.array(centre, float)

    def distance(p):
        return np.abs(np.hypot(p[:, keep[0]] - c[keep[0]], p[:, keep[1]] - c[keep[1]]) - radius)

    distance.radius = radius
    return distance


def box_and_cylinder(g):
    g.add_solid("cylinder", {"radius": 0.4, "height": 1})
    g.add_solid("box", {"size": (1, 1, 1), "position": (0.25, -0.5, 0)})


def sheet_and_cylinder(g):
    g.add_solid("cylinder", {"radius": 0.4, "height": 1})
    g.add_sheet("rect", {"corner": (-0.6, -0.1, -0.2), "u": (1.2, 0.2, 0), "v": (0, 0, 1.4)}, 7)


def crossing_cylinders(g):
    g.add_solid("cylinder", {"radius": 0.18, "height": 1, "position": (-0.5, 0, 0), "axis": (1, 0, 0)})
    g.add_solid("cylinder", {"radius": 0.18, "height": 1, "position": (0, -0.5, 0.1), "axis": (0, 1, 0)})


def cylinder_a_hair_into_a_box(g):
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 0.6, "position": (0.5, 0.5, 0.998)})


def cylinder_dipping_into_a_box(g):
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("cylinder", {"radius": 0.365, "height": 1.3, "position": (1.364, 0.22, 0)})


HAIR_BAND = math.pi * 0.09 * 0.002
DIP = 0.365**2 * math.acos(0.364 / 0.365) - 0.364 * math.sqrt(0.365**2 - 0.364**2)

# (builder, size, the surfaces whose crossings are checked, the regions' exact volumes).
# Each row's crossing points stayed on the facets: the straight crossings of a plane along
# a cylinder's axis 3.3e-3 inside it and their ends, the one vertex of the closed curve
# where two cylinders cross 1.4e-3 off, and a ring a hair below a box's top left 2.6e-3
# off with no word of it.
CASES = [
    pytest.param(box_and_cylinder, 0.1, [cylinder(0.4), plane((1, 0, 0), (0.25, 0, 0))],
                 {1: math.pi * 0.16 - 0.5 * 0.16 * (2 * math.acos(0.625) - math.sin(2 * math.acos(0.625))), 2: 1.0},
                 id="box face along a cylinder's axis"),
    pytest.param(sheet_and_cylinder, 0.1, [cylinder(0.4), plane((0.2, -1.2, 0), (-0.6, -0.1, -0.2))],
                 {1: math.pi * 0.16}, id="sheet through a cylinder's axis"),
    pytest.param(crossing_cylinders, 0.2, [cylinder(0.18, axis=0), cylinder(0.18, (0, 0, 0.1), axis=1)], None,
                 id="crossing cylinders"),
    pytest.param(cylinder_a_hair_into_a_box, 0.05, [cylinder(0.3, (0.5, 0.5, 0)), plane((0, 0, 1), (0, 0, 1))],
                 {1: 1.0 - HAIR_BAND, 2: math.pi * 0.09 * 0.6}, id="cylinder a hair into a box"),
    pytest.param(cylinder_dipping_into_a_box, 0.08, [cylinder(0.365, (1.364, 0.22, 0)), plane((1, 0, 0), (1, 0, 0))],
                 {1: 1.0 - DIP, 2: math.pi * 0.365**2 * 1.3}, id="cylinder side dipping into a box"),
]


@pytest.mark.parametrize("build, maxh, surfaces, exact", CASES)
def test_every_crossing_point_lies_on_both_surfaces_or_is_reported(build, maxh, surfaces, exact):
    radius = min(s.radius for s in surfaces if hasattr(s, "radius"))
    g = Geometry(maxh=maxh)
    build(g)
    m = g.mesh({})
    assert_sound(m)
    points = m.points()
    faces = m.faces().astype(np.int64)
    groups = m.face_surfaces()
    # The faces of each surface: every group of faces made from it, most of whose corners
    # finishing put on it.
    on = []
    for distance in surfaces:
        mine = [s for s in np.unique(groups) if np.median(distance(points[faces[groups == s]].reshape(-1, 3))) < 1e-9]
        on.append(np.unique(faces[np.isin(groups, mine)]))
    crossing = np.intersect1d(on[0], on[1])
    assert len(crossing) >= 10
    off = np.maximum(surfaces[0](points[crossing]), surfaces[1](points[crossing]))
    left = m.metrics()["finish.snap_left"]
    told = [w["message"] for w in m.warnings() if w["stage"] == "finish.snap"]
    assert (off > 1e-9).sum() <= left, f"{(off > 1e-9).sum()} crossing points up to {off.max():.3e} off"
    # Off by more than the default tolerances allow on the smaller cylinder (0.05 of its
    # radius), a crossing point is told of, by its distance.
    beyond = off > 0.05 * radius
    if beyond.any():
        assert told and int(told[0].split(" ")[0]) <= left
        # Told to four digits.
        assert float(told[0].split("up to ")[1].split(" ")[0]) >= off[beyond].max() * (1 - 1e-3)
    if exact is not None:
        # Chords of the size round the smallest radius take at most this much.
        sag = math.pi * (1.5 * maxh) ** 2 / 6
        for r, v in region_volumes(m).items():
            assert v == pytest.approx(exact[r], abs=sag), f"region {r}"


def boundary_off(m, walls, tol):
    """Per boundary point of a mesh of cylinders about the z axis through (0.5, 0.5): its
    distance from the cylinders of the faces it lies on, and how far the tolerance lets it
    be (tol times the radius). `walls` maps a pair of regions to the radius between them."""
    points, faces, regions = m.points(), m.faces().astype(np.int64), np.sort(m.face_regions(), axis=1)
    off = np.zeros(len(points))
    allowed = np.full(len(points), np.inf)
    rho = np.hypot(points[:, 0] - 0.5, points[:, 1] - 0.5)
    for pair, r in walls.items():
        v = np.unique(faces[(regions == sorted(pair)).all(axis=1)])
        off[v] = np.maximum(off[v], np.abs(rho[v] - r))
        allowed[v] = np.minimum(allowed[v], tol * r)
    return off, allowed


@pytest.mark.parametrize("tol_surf", [0.05, 0.02])
def test_points_left_off_the_model_are_told_only_beyond_the_tolerance_by_their_distance(tol_surf):
    # A sleeve 0.002 thick round a core, both cut at 12 segments: the core's points stay on
    # its facets, which sag up to 0.0102 off its cylinder. The mesh is the same at both
    # tolerances; only at the tighter one is that beyond what was asked (0.02 x 0.298).
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (1, 1, 1)})
    for r in (0.3, 0.298):
        g.add_solid("cylinder", {"radius": r, "height": 1, "position": (0.5, 0.5, 0), "segments": 12})
    m = g.mesh({"tol_surf": tol_surf})
    assert_sound(m)
    off, allowed = boundary_off(m, {(1, 2): 0.3, (2, 3): 0.298}, tol_surf)
    beyond = off > allowed
    told = [w["message"] for w in m.warnings() if w["stage"] == "finish.snap"]
    if not beyond.any():
        assert told == []
    else:
        assert len(told) == 1 and int(told[0].split(" ")[0]) == beyond.sum()
        assert float(told[0].split("up to ")[1].split(" ")[0]) == pytest.approx(off.max(), rel=1e-3)
    assert beyond.any() == (tol_surf < 0.03)


def cylinder_on_a_face_turned(g):
    # A cylinder resting on the face between two boxes, turned off the axes.
    solids = [g.add_solid("box", {"size": (2, 2, 1.5), "position": (-1, -1, -0.5)}),
              g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)}),
              g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (-0.8, 0, 0.3), "axis": (1, 0, 0)})]
    for r, i in solids:
        g.transform((False, r, i), "rotate", (1, 2, 0.5), (0, 0, 0), 0.6)
    k = np.array([1, 2, 0.5]) / np.linalg.norm([1, 2, 0.5])
    c, s = math.cos(-0.6), math.sin(-0.6)

    def off(p):
        """Distance of the points of the cylinder's faces from its side or its ends."""
        p = p * c + np.cross(k, p) * s + np.outer(p @ k, k) * (1 - c)
        return np.minimum(np.abs(np.hypot(p[:, 1], p[:, 2] - 0.3) - 0.3), np.abs(np.abs(p[:, 0]) - 0.8))

    return 3, 0.3, off


def ball_in_a_ball(g):
    # A ball touching the inside of another near a point, in a box.
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("sphere", {"radius": 0.5})
    g.add_solid("sphere", {"radius": 0.49, "position": (0.01, 0, 0)})
    return 3, 0.49, lambda p: np.abs(np.linalg.norm(p - (0.01, 0, 0), axis=1) - 0.49)


# Points where faces touch were told far off the model: the turned line of contact as 0.33
# off (the far end of an edge running along part of that line), the balls' points as 4.9e-2
# off; none lies farther than 0.0025 from the surfaces, well inside the tolerance.
@pytest.mark.parametrize("build, maxh", [(cylinder_on_a_face_turned, 0.05), (ball_in_a_ball, 0.2)],
                         ids=["turned cylinder on a face", "ball in a ball"])
def test_points_where_faces_touch_are_not_told_off_the_model(build, maxh):
    g = Geometry(maxh=maxh)
    region, radius, off = build(g)
    m = g.mesh({})
    assert_sound(m)
    assert [w for w in m.warnings() if w["stage"] == "finish.snap"] == []
    faces, regions = m.faces().astype(np.int64), m.face_regions()
    v = np.unique(faces[(regions == region).any(axis=1)])
    assert off(m.points()[v]).max() < 0.05 * radius
