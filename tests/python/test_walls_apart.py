"""Walls of two bodies (solids or sheets) on one plane, cylinder, cone, sphere or torus a hair
apart, whichever way they are off, and corners a hair through another body's wall. Within
1e-9 of the model's size, wherever it stands, they are one wall, and the scene meshes as the
exact scene does: no void between them, its volume and nearly its quality. Further apart, a
run whose mesh would have to follow the hair between them, at a size that cannot, is refused
before any mesh is made, naming the two walls, the distance and the place where they face
each other, telling a gap from an overlap, a step or a thin layer, and saying what would mesh
it; a surface-only run the same. Walls on one cylinder or cone that end a little apart along
it share one faceting and mesh sound."""

import functools
import re

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError, Scope

import independent_check
from test_contact_layers import assert_sound, region_volumes


def box(g):
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})


def sized(maxh):
    return Geometry() if maxh is None else Geometry(maxh=maxh)


def plug_in_seat(wider=0.0, lift=0.0):
    """A truncated plug (32 sides) in a truncated void seat (24 sides) of its own angle."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cone", {"r1": 0.5, "r2": 0.2, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": 24}, void=True)
    g.add_solid("cone", {"r1": 0.65 + wider, "r2": 0.2, "height": 0.9, "position": (0, 0, 0.5 + lift),
                         "axis": (0, 0, -1), "segments": 32})
    return g


def pointed_plug_lifted(e):
    """A pointed plug moved 2 e up the axis of its pointed seat: the same angle, a gap."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1.0, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": 24}, void=True)
    g.add_solid("cone", {"r1": 0.65 - e, "r2": 0.0, "height": 1.3 - 2 * e, "position": (0, 0, 0.5),
                         "axis": (0, 0, -1), "segments": 32})
    return g


def rod_on_floor(dz, turned=False, maxh=0.1, block=False):
    """A rod (20 sides) standing dz off the floor of its blind bore (32 sides), in the box or
    in a block just round the bore (`block`)."""
    g = sized(maxh)
    if block:
        g.add_solid("box", {"size": (0.8, 0.8, 0.9), "position": (-0.4, -0.4, -0.5)})
    else:
        box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.5, "position": (0, 0, -0.4), "segments": 32}, void=True)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.2 - dz, "position": (0, 0, -0.4 + dz), "segments": 20})
    if turned:
        for solid in ((False, 1, 0), (False, 0, 1), (False, 2, 2)):
            g.transform(solid, "rotate", (0.3, -0.5, 0.8), (0.1, 0.2, -0.3), 0.7)
    return g


def plug_on_floor(dz, seat=24, plug=32):
    """A plug (`plug` sides) on the cone of its countersink (`seat` sides), its foot dz above the
    countersink's floor (negative: into it)."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cone", {"r1": 0.5, "r2": 0.2, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": seat}, void=True)
    g.add_solid("cone", {"r1": 0.65, "r2": 0.2 + 0.5 * dz, "height": 0.9 - dz, "position": (0, 0, 0.5),
                         "axis": (0, 0, -1), "segments": plug})
    return g


def box_on_plate(gap):
    """A box standing on a plate, gap off it (negative: into it)."""
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 1), "position": (-1, -1, -1)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (-0.3, -0.4, gap)})
    return g


def boxes_side_by_side(dz):
    """Two unit boxes side by side, the second's top dz higher."""
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (1, 1, 1), "position": (-1, 0, 0)})
    g.add_solid("box", {"size": (1, 1, 1 + dz), "position": (0, 0, 0)})
    return g


def ball_in_pocket(dr, maxh=0.1):
    g = sized(maxh)
    box(g)
    g.add_solid("sphere", {"radius": 0.5, "position": (0, 0, 0)}, void=True)
    g.add_solid("sphere", {"radius": 0.5 + dr, "position": (0, 0, 0)})
    return g


def torus_in_seat(dr=0.0, lift=0.0):
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.25, "position": (0, 0, 0)}, void=True)
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.25 + dr, "position": (0, 0, lift)})
    return g


def cone_on_its_tip(dz):
    """A cone standing on its tip on a plate, dz above it (negative: into it)."""
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)})
    g.add_solid("cone", {"r1": 0.4, "r2": 0.0, "height": 0.8, "position": (0, 0, 0.8 + dz), "axis": (0, 0, -1)})
    return g


def sheet_on_cube(dz):
    """A sheet lying on a cube's top face, dz off it, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1, 1, 1), "position": (-0.5, -0.5, -0.5)})
    g.add_sheet("rect", {"corner": (-0.5, -0.5, 0.5 + dz), "u": (1.0, 0.0, 0.0), "v": (0.0, 1.0, 0.0)}, 7)
    return g


def rods_end_to_end(gap, maxh=0.1):
    g = sized(maxh)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 0.8, "position": (0, 0, -0.8)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 0.8, "position": (0, 0, gap)})
    return g


def layer_on_plate(t, maxh=0.1):
    g = sized(maxh)
    g.add_solid("box", {"size": (2, 2, 1), "position": (-1, -1, -1)})
    g.add_solid("box", {"size": (1, 1, t), "position": (-0.3, -0.4, 0.0)})
    return g


def nine_pairs(last_gap, gap=2e-3):
    """Rods end to end at nine places in a box, the last pair last_gap apart, the others a gap
    that a mesh of size 0.15 follows."""
    g = Geometry(maxh=0.15)
    g.add_solid("box", {"size": (4, 4, 2), "position": (-2, -2, -1)})
    for k, (x, y) in enumerate([(x, y) for x in (-1.2, 0.0, 1.2) for y in (-1.2, 0.0, 1.2)]):
        g.add_solid("cylinder", {"radius": 0.2, "height": 0.8, "position": (x, y, -0.8)})
        g.add_solid("cylinder", {"radius": 0.2, "height": 0.8, "position": (x, y, last_gap if k == 8 else gap)})
    return g


def spline_seat(e):
    """A plug revolved from a profile with a spline edge in a void of that profile e wider."""
    prof, spl = [(0.0, -0.4), (0.35, -0.4), (0.25, 0.4), (0.0, 0.4)], [(0.42, -0.1), (0.3, 0.2)]
    k = 1 + e / 0.35
    g = Geometry(maxh=0.1)
    box(g)
    for void, scale in ((True, k), (False, 1.0)):
        g.add_solid("revolve", {"points": [(r * scale, z) for r, z in prof],
                                "edges": ["line", {"spline": [(r * scale, z) for r, z in spl]}, "line", "line"]},
                    void=void)
    return g


def polygon_rod_in_hole(e, n=16):
    """A prism with a hole of n sides, a rod of n sides e thinner in it, in a box."""
    ring = [(0.25 * np.cos(2 * np.pi * k / n), 0.25 * np.sin(2 * np.pi * k / n)) for k in range(n)]
    f = (0.25 - e / np.cos(np.pi / n)) / 0.25
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("prism", {"points": [(-0.8, -0.8), (0.8, -0.8), (0.8, 0.8), (-0.8, 0.8)], "height": 0.6,
                          "holes": [ring[::-1]], "position": (0, 0, -0.3)})
    g.add_solid("prism", {"points": [(x * f, y * f) for x, y in ring], "height": 1.0, "position": (0, 0, -0.5)})
    return g


def crossed_rods(e):
    """A rod lying across another at 30 degrees, e above it (negative: into it), in a box."""
    c, s = np.cos(np.pi / 6), np.sin(np.pi / 6)
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (-0.8, 0, -0.3), "axis": (1, 0, 0)})
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (-0.8 * c, -0.8 * s, 0.3 + e), "axis": (c, s, 0)})
    return g


def tubes_side_by_side(e):
    """Two tubes swept along parallel bent paths 0.2 + e apart (negative: into each other)."""
    g = Geometry(maxh=0.1)
    box(g)
    for z in (0.0, 0.2 + e):
        g.add_solid("sweep", {"path": [(-0.7, 0, z), (0.0, 0, z), (0.5, 0.5, z)], "radius": 0.1})
    return g


def tip_into_ball(e):
    """A cone standing on its tip e deep in a ball's top, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, -0.4)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 - e), "axis": (0, 0, -1)})
    return g


def tip_into_plate(e):
    """A cone standing on its tip e deep in a plate, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1.6, 1.6, 0.4), "position": (-0.8, -0.8, -0.4)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 - e), "axis": (0, 0, -1)})
    return g


# A turn that lays no plane of a box square to an axis.
SLANT = ((0.37, -0.81, 0.45), (0.1, 0.2, -0.3), 0.913)


def cube_over_turned_plate(e):
    """A cube e above a plate in a box, all turned."""
    g = Geometry(maxh=0.1)
    solids = [g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)}),
              g.add_solid("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.5)}),
              g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.2 + e)})]
    for s in solids:
        g.transform((False, *s), "rotate", *SLANT)
    return g


def cube_standing_over_plate(e, on="corner", turned=False):
    """A cube standing on a corner or an edge e above a plate in a box (all turned)."""
    g = Geometry(maxh=0.1)
    solids = [g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)}),
              g.add_solid("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.8)})]
    cube = g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.3)})
    axis, angle, low = ((1, -1, 0), np.arccos(1 / np.sqrt(3)), 0.3 * np.sqrt(3)) if on == "corner" else \
        ((1, 0, 0), np.pi / 4, 0.3 * np.sqrt(2))
    g.transform((False, *cube), "rotate", axis, (0, 0, 0), angle)
    g.transform((False, *cube), "translate", (0, 0, low - 0.5 + e), (0, 0, 0), 0.0)
    if turned:
        for s in solids + [cube]:
            g.transform((False, *s), "rotate", *SLANT)
    return g


def cone_tip_over_plate(e):
    """A cone standing on its tip e above a plate in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.8)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.1 + e), "axis": (0, 0, -1)})
    return g


def box_off_wedge(e, maxh=0.1):
    """A box turned onto a wedge's slanted face, e off it, in a box."""
    g = Geometry(maxh=maxh)
    box(g)
    g.add_solid("wedge", {"size": (1, 1, 1), "position": (-0.5, -0.5, -0.8)})
    b = (False, *g.add_solid("box", {"size": (0.4, 0.4, 0.3), "position": (-0.2, -0.2, 0.0)}))
    g.transform(b, "rotate", (0, 1, 0), (0, 0, 0), np.pi / 4)
    g.transform(b, "translate", (e / np.sqrt(2), 0.0, -0.3 + e / np.sqrt(2)), (0, 0, 0), 0.0)
    return g


# A turn about (1, 2, 3), and where a turned point was at first.
TURN_AXIS, TURN_AT, TURN_ANGLE = np.array((1.0, 2.0, 3.0)) / np.sqrt(14.0), np.array((0.2, -0.1, 0.05)), 1.1


def unturned(x, y, z):
    k, p = TURN_AXIS, np.array((x, y, z)) - TURN_AT
    c, s = np.cos(-TURN_ANGLE), np.sin(-TURN_ANGLE)
    return tuple(p * c + np.cross(k, p) * s + k * np.dot(k, p) * (1 - c) + TURN_AT)


def turn_all(g, objects):
    for o in objects:
        g.transform(o, "rotate", tuple(TURN_AXIS * np.sqrt(14.0)), tuple(TURN_AT), TURN_ANGLE)


def plug_far(lift=0.0, at=(1e5, -4e4, 2e4)):
    """The truncated plug in its seat (plug_in_seat) on the axis (1, 2, 3), moved to `at`,
    lifted along it."""
    a = TURN_AXIS
    down = tuple(-a)
    on = lambda s: tuple(s * a + np.array(at))  # noqa: E731
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 2), "position": tuple(np.array(at) - 1)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.2, "height": 0.6, "position": on(0.2), "axis": down, "segments": 24},
                void=True)
    g.add_solid("cone", {"r1": 0.65, "r2": 0.2, "height": 0.9, "position": on(0.5 + lift), "axis": down,
                         "segments": 32})
    return g


def cube_on_edge(turned=True):
    """A cube resting on one of its edges on a plate, the two turned together."""
    g = Geometry(maxh=0.1)
    plate = (False, *g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)}))
    cube = (False, *g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.3)}))
    g.transform(cube, "rotate", (1, 0, 0), (0, 0, 0), np.pi / 4)
    g.transform(cube, "translate", (0, 0, 0.3 * np.sqrt(2)), (0, 0, 0), 0.0)
    if turned:
        turn_all(g, (plate, cube))
    return g


def thin_slab(t, turned=False):
    """A slab t thick inside a box."""
    g = Geometry(maxh=0.1)
    solids = [(False, *g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})),
              (False, *g.add_solid("box", {"size": (1, 1, t), "position": (-0.5, -0.5, 0.0)}))]
    if turned:
        turn_all(g, solids)
    return g


def sheet_edge_over_cube(dz):
    """An upright sheet in a box whose lower edge lies dz above a cube's top face."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1, 1, 1), "position": (-0.5, -0.5, -0.5)})
    g.add_sheet("rect", {"corner": (-0.3, 0.1, 0.5 + dz), "u": (0.6, 0, 0), "v": (0, 0, 0.4)}, 7)
    return g


def sheet_by_rod(dx):
    """An upright sheet along the side of a rod in a box, dx off it (negative: into it)."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.0, "position": (0, 0, -0.5)})
    g.add_sheet("rect", {"corner": (0.3 + dx, -0.5, -0.7), "u": (0, 1.0, 0), "v": (0, 0, 1.4)}, 7)
    return g


def torus_on_plate(dz):
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)})
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2, "position": (0, 0, 0.2 + dz)})
    return g


def rod_lying_on_plate(dz, rod_first=False):
    """A rod lying on a plate, dz above it (negative: into it); added before the plate or after."""
    g = Geometry(maxh=0.1)
    rod = lambda: g.add_solid("cylinder", {"radius": 0.3, "height": 1.2, "position": (-0.6, 0, 0.3 + dz),  # noqa: E731
                                           "axis": (1, 0, 0)})
    if rod_first:
        rod()
    g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)})
    if not rod_first:
        rod()
    return g


def ball_on_plate(dz):
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 0.5), "position": (-1, -1, -0.5)})
    g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, 0.4 + dz)})
    return g


def void_rod_by_wall(dx):
    """A void rod inside a box whose side touches the box's wall, dx through it."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.0, "position": (0.7 + dx, 0, -0.5)}, void=True)
    return g


def post_in_pocket(dz, maxh=0.1):
    """A square post standing dz off the floor of its square pocket."""
    g = sized(maxh)
    box(g)
    g.add_solid("box", {"size": (0.6, 0.6, 1.5), "position": (-0.3, -0.3, -0.4)}, void=True)
    g.add_solid("box", {"size": (0.6, 0.6, 1.2 - dz), "position": (-0.3, -0.3, -0.4 + dz)})
    return g


def keel_on_plate(dip):
    """A prism of triangles standing on a plate, its flat bottom on it but for a keel whose
    edge reaches dip into it."""
    g = Geometry(maxh=0.5)
    g.add_solid("box", {"size": (3.5, 2, 0.5), "position": (0, 0, -0.5)})
    profile = [(0.5, 0), (1.5, 0), (1.6, 0.2), (1.75, -dip), (1.9, 0.2), (2, 0), (3, 0), (3, 1), (0.5, 1)]
    n = len(profile)
    verts = [(x, y, z) for y in (0.5, 1.5) for x, z in profile]
    tris = [t for i in range(n) for t in ((i, (i + 1) % n, n + (i + 1) % n), (i, n + (i + 1) % n, n + i))]
    tris += [t for i in range(n - 2) for t in ((n - 1, i + 1, i), (2 * n - 1, n + i, n + i + 1))]
    g.add_solid("triangles", {"verts": verts, "tris": tris})
    return g


def cubes_on_plate(lifts):
    """Cubes standing on a plate in a box, each lifted as given."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1.8, 1.8, 0.2), "position": (-0.9, -0.9, -0.6)})
    for x, lift in zip((-0.7, -0.2, 0.3), lifts):
        g.add_solid("box", {"size": (0.4, 0.4, 0.4), "position": (x, -0.2, -0.4 + lift)})
    return g


def filleted_cube_on_plate(turn, lift=0.0, far=False):
    """In a box, a cube of side 0.6 with every edge filleted (radius 0.1), turned `turn`
    degrees about x and resting on the fillet of its lowest edge on a plate, lifted off it
    as given; with `far`, the whole scene turned off the axes and moved 1e3 out."""
    g = Geometry(maxh=0.1)
    objects = [(False, *g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)}))]
    objects.append((False, *g.add_solid("box", {"size": (1.6, 1.6, 0.2), "position": (-0.8, -0.8, -0.7)})))
    cube = g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.3)})
    g.cut_edges(cube[0], cube[1], [("all", 0, 0, 0)], "fillet", 0.1)
    a = np.radians(turn)
    g.transform((False, *cube), "rotate", (1, 0, 0), (0, 0, 0), a)
    lowest = 0.2 * (abs(np.cos(a)) + abs(np.sin(a))) + 0.1
    g.transform((False, *cube), "translate", (0, 0, -0.5 + lowest + lift), (0, 0, 0), 0.0)
    objects.append((False, *cube))
    if far:
        for o in objects:
            g.transform(o, "rotate", (1, 2, 3), (0, 0, 0), 0.7)
            g.transform(o, "translate", (1e3, -700, 1300), (0, 0, 0), 0.0)
    return g


def boundary_area(m):
    """The area of the triangles on one tetrahedron only: the outer boundary and every void."""
    p, t = m.points(), m.tets().astype(np.int64)
    tris = np.sort(np.concatenate([t[:, [1, 2, 3]], t[:, [0, 2, 3]], t[:, [0, 1, 3]], t[:, [0, 1, 2]]]), axis=1)
    u, n = np.unique(tris, axis=0, return_counts=True)
    b = u[n == 1]
    return 0.5 * np.linalg.norm(np.cross(p[b[:, 1]] - p[b[:, 0]], p[b[:, 2]] - p[b[:, 0]]), axis=1).sum()


@functools.cache
def exact(family, turned=False):
    """Total volume, boundary area and smallest dihedral angle of the exact scene."""
    build = {"plug": plug_in_seat, "pointed": pointed_plug_lifted, "rod": rod_on_floor, "boxes": box_on_plate,
             "ball": ball_in_pocket, "torus": torus_in_seat, "tip": cone_on_its_tip, "sheet": sheet_on_cube,
             "sheet_rod": sheet_by_rod, "lying": lambda dz: rod_lying_on_plate(dz, rod_first=True),
             "spline": spline_seat, "polygon": polygon_rod_in_hole}[family]
    m = (build(0.0, turned=True) if turned else build(0.0)).mesh({})
    return sum(region_volumes(m).values()), boundary_area(m), m.quality()["min_dihedral_deg"]


@pytest.mark.parametrize(
    "family, build",
    [
        # Handed back with a void between plug and seat at 8.75 degrees, without a warning.
        pytest.param("plug", lambda: plug_in_seat(wider=3e-9), id="plug wider by 3e-9"),
        # Refused: its boundary still crosses itself, or tetrahedra flat to within rounding.
        pytest.param("plug", lambda: plug_in_seat(lift=1e-10), id="plug lifted 1e-10"),
        pytest.param("plug", lambda: plug_in_seat(lift=-1e-9), id="plug sunk 1e-9"),
        pytest.param("pointed", lambda: pointed_plug_lifted(5e-10), id="pointed plug lifted 1e-9"),
        # Refused after ten seconds: edges of the surface mesh that cannot be made Delaunay.
        pytest.param("rod", lambda: rod_on_floor(1e-10), id="rod 1e-10 off its floor"),
        pytest.param("rod", lambda: rod_on_floor(-3e-9), id="rod 3e-9 into its floor"),
        pytest.param("rod turned", lambda: rod_on_floor(2e-9, turned=True), id="rod 2e-9 off its floor, turned"),
        # Handed back at 0.00 degrees, or refused for flat tetrahedra.
        pytest.param("boxes", lambda: box_on_plate(-2e-9), id="box 2e-9 into its plate"),
        pytest.param("boxes", lambda: box_on_plate(1e-10), id="box 1e-10 above its plate"),
        # Refused for triangles that cross faces of another region.
        pytest.param("ball", lambda: ball_in_pocket(-2e-9), id="ball 2e-9 smaller than its pocket"),
        pytest.param("torus", lambda: torus_in_seat(lift=1e-10), id="torus lifted 1e-10"),
        pytest.param("torus", lambda: torus_in_seat(lift=-1e-9), id="torus sunk 1e-9"),
        pytest.param("torus", lambda: torus_in_seat(dr=-1e-10), id="torus 1e-10 thinner"),
        # Out of memory after half a minute, or no answer in a minute.
        pytest.param("tip", lambda: cone_on_its_tip(-1e-10), id="tip 1e-10 into the plate"),
        pytest.param("tip", lambda: cone_on_its_tip(-1e-9), id="tip 1e-9 into the plate"),
        # Meshed at 0.00 degrees.
        pytest.param("sheet", lambda: sheet_on_cube(1e-10), id="sheet 1e-10 above the cube"),
        pytest.param("sheet", lambda: sheet_on_cube(1e-9), id="sheet 1e-9 above the cube"),
        # Refused after a second as not Delaunay, or as a face with open edges: the rod's
        # corners along its side, a body before the sheet, kept their place.
        pytest.param("sheet_rod", lambda: sheet_by_rod(-3.5e-10), id="sheet 3.5e-10 into a rod's side"),
        pytest.param("lying", lambda: rod_lying_on_plate(-1e-9, rod_first=True), id="rod lying 1e-9 into a later plate"),
        # Refused after 3.5 s for triangles that cross faces of another region: walls of a
        # surface the assembly did not measure, faceted alike.
        pytest.param("spline", lambda: spline_seat(3.5e-10), id="spline seat 3.5e-10 wider"),
        # Refused for open edges 2.4e-18 from another face: the rod's edges, laid on the
        # crossing of the hole's planes, strayed from the hole's own edges by the rounding.
        pytest.param("polygon", lambda: polygon_rod_in_hole(3.5e-10), id="polygon rod 3.5e-10 thinner than its hole"),
    ],
)
def test_walls_within_a_billionth_of_the_model_mesh_as_one_wall(family, build):
    m = build().mesh({})
    turned = family == "rod turned"
    volume, area, quality = exact(family.split()[0], turned)
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    # Turned, the rod's corners land on the bore's wall at other points than the exact
    # scene's: the mesh of the void above it differs by its chords. A tip laid on the plate
    # leaves the rest of its cone where it was drawn, a hair off the exact scene's, and the
    # chords of the cone's mesh differ by up to 5e-5 of volume for a cone 1e-10 taller, and
    # those of a rod lying on a plate as much for a rod 1e-9 lower.
    slack = 1e-5 if turned else 1e-4 if family in ("tip", "lying") else 1e-8
    assert sum(region_volumes(m).values()) == pytest.approx(volume, abs=slack)
    # No void between the walls: the triangles on one tetrahedron are the exact scene's.
    assert boundary_area(m) == pytest.approx(area, abs=1e-4)
    assert m.quality()["min_dihedral_deg"] >= quality - 2.0


def frustum_volume(r, r_top, height):
    return np.pi * height * (r * r + r * r_top + r_top * r_top) / 3


@pytest.mark.parametrize(
    "build, volume",
    [
        # Refused after seconds for triangles crossing faces of another region: the facets of
        # the two walls crossed all along, and the arrangement cut them into slivers.
        pytest.param(lambda: rod_on_floor(1e-3), frustum_volume(0.3, 0.3, 1.2 - 1e-3), id="rod 1e-3 above its floor"),
        pytest.param(lambda: rod_on_floor(1e-4), frustum_volume(0.3, 0.3, 1.2 - 1e-4), id="rod 1e-4 above its floor"),
        pytest.param(lambda: rod_on_floor(-1e-3), frustum_volume(0.3, 0.3, 1.2 + 1e-3), id="rod 1e-3 into its floor"),
        pytest.param(lambda: plug_on_floor(1e-4), frustum_volume(0.65, 0.2 + 5e-5, 0.9 - 1e-4),
                     id="plug 1e-4 above its floor"),
        pytest.param(lambda: plug_on_floor(-1e-3), frustum_volume(0.65, 0.2 - 5e-4, 0.9 + 1e-3),
                     id="plug 1e-3 into its floor"),
        pytest.param(lambda: plug_on_floor(1e-3, seat=32, plug=24), frustum_volume(0.65, 0.2 + 5e-4, 0.9 - 1e-3),
                     id="plug cut coarser 1e-3 above its floor"),
    ],
)
def test_walls_on_one_round_surface_ending_a_little_apart_share_one_faceting(build, volume):
    m = build().mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    # The solid standing in the other to within its chords.
    assert region_volumes(m)[2] == pytest.approx(volume, rel=0.02)


PLACE = re.compile(r"near \((-?\d+\.\d+), (-?\d+\.\d+), (-?\d+\.\d+)\)")


# Where a refusal may name the place: on the two walls, by how far a point lies off them.
AT_APEX = lambda x, y, z: np.hypot(np.hypot(x, y), z + 0.8)  # noqa: E731
ON_FLOOR = lambda x, y, z: abs(z + 0.4) + max(np.hypot(x, y) - 0.3, 0)  # noqa: E731
ON_PLATE = lambda x, y, z: abs(z)  # noqa: E731
ON_BALL = lambda x, y, z: abs(np.hypot(np.hypot(x, y), z) - 0.5)  # noqa: E731
IN_BALLS_GAP = lambda x, y, z: abs(np.hypot(np.hypot(x, y), z) - 0.49995)  # noqa: E731
ON_PLUG = lambda x, y, z: abs(np.hypot(x, y) - (0.2 + 0.5 * (z + 0.4)))  # noqa: E731
ON_TOPS = lambda x, y, z: abs(z - 1)  # noqa: E731


ON_TIP = lambda x, y, z: np.hypot(np.hypot(x, y), z)  # noqa: E731
ON_CUBES_EDGE = lambda x, y, z: abs(z + 0.5) + abs(y) + max(abs(x) - 0.3, 0)  # noqa: E731
ON_NINTH = lambda x, y, z: abs(z) + max(np.hypot(x - 1.2, y - 1.2) - 0.2, 0)  # noqa: E731
ON_SLAB = lambda x, y, z: abs(z) + max(abs(x) - 0.5, abs(y) - 0.5, 0)  # noqa: E731
ON_SLAB_TURNED = lambda x, y, z: ON_SLAB(*unturned(x, y, z))  # noqa: E731
ON_SHEET_EDGE = lambda x, y, z: abs(z - 0.5) + abs(y - 0.1) + max(abs(x) - 0.3, 0)  # noqa: E731
ON_ROD_SIDE = lambda x, y, z: abs(x - 0.3) + abs(y) + max(abs(z) - 0.5, 0)  # noqa: E731
ON_TORUS_RING = lambda x, y, z: abs(z) + abs(np.hypot(x, y) - 0.3)  # noqa: E731
ON_TORUS_FOOT = lambda x, y, z: abs(z) + abs(np.hypot(x, y) - 0.5)  # noqa: E731
ON_FILLET_FOOT = lambda x, y, z: abs(z + 0.5) + abs(y) + max(abs(x) - 0.2708, 0)  # noqa: E731
ON_LYING_FOOT = lambda x, y, z: abs(z) + abs(y) + max(abs(x) - 0.6, 0)  # noqa: E731
ON_WALL_BY_ROD = lambda x, y, z: abs(x - 1) + abs(y) + max(abs(z) - 0.5, 0)  # noqa: E731
ON_TORUS = lambda x, y, z: abs(np.hypot(np.hypot(x, y) - 0.5, z) - 0.25)  # noqa: E731
ON_RODS = lambda x, y, z: abs(z) + max(np.hypot(x, y) - 0.3, 0)  # noqa: E731
ON_CUBE = lambda x, y, z: abs(z - 0.5) + max(abs(x) - 0.5, abs(y) - 0.5, 0)  # noqa: E731
IN_SUNK_BALL = lambda x, y, z: abs(z + 1.55e-4) + np.hypot(x, y)  # noqa: E731

IN_SPLINE_SEAT = lambda x, y, z: max(abs(z) - 0.4, 0.24 - np.hypot(x, y), np.hypot(x, y) - 0.43, 0)  # noqa: E731
IN_POLYGON_HOLE = lambda x, y, z: max(abs(np.hypot(x, y) - 0.2476) - 0.0025, abs(z) - 0.3, 0)  # noqa: E731
IN_BALLS_TOP = lambda x, y, z: np.hypot(x, y) + max(z, 0) + max(-z - 1e-4, 0)  # noqa: E731


def ON_TUBES(x, y, z):
    """How far a point lies off the line where two tubes meet, along the bent path."""
    p, a, b, c = np.array((x, y, z)), np.array((-0.7, 0, 0.1)), np.array((0.0, 0, 0.1)), np.array((0.5, 0.5, 0.1))
    off = lambda u, v: np.linalg.norm(p - (u + np.clip(np.dot(p - u, v - u) / np.dot(v - u, v - u), 0, 1) * (v - u)))  # noqa: E731
    return min(off(a, b), off(b, c))


def ON_TURNED_PLATE(x, y, z):
    """How far a point lies off the middle of the layer under the cube, turned back."""
    k, at, angle = np.array(SLANT[0]) / np.linalg.norm(SLANT[0]), np.array(SLANT[1]), -SLANT[2]
    p = np.array((x, y, z)) - at
    x, y, z = p * np.cos(angle) + np.cross(k, p) * np.sin(angle) + k * np.dot(k, p) * (1 - np.cos(angle)) + at
    return abs(z + 0.2 - 5e-5) + max(abs(x) - 0.3, abs(y) - 0.3, 0)


ON_WEDGE = lambda x, y, z: abs((x + z + 0.3) / np.sqrt(2) - 5e-5) + max(abs(y) - 0.2, abs(x - z - 0.3) / np.sqrt(2) - 0.2, 0)  # noqa: E731

REFUSED = [
    # Refused after 18 s as a face whose mesh has open edges, or no answer in minutes.
    pytest.param(lambda: pointed_plug_lifted(2e-9), "the gap of 4.000e-9", AT_APEX, id="pointed plug 4e-9 up"),
    pytest.param(lambda: pointed_plug_lifted(1e-8), "the gap of 2.000e-8", AT_APEX, id="pointed plug 2e-8 up"),
    pytest.param(lambda: pointed_plug_lifted(-1e-6), "overlap by 2.000e-6", AT_APEX, id="pointed plug 2e-6 down"),
    # Refused after 15 to 20 s for edges that cannot be made Delaunay or triangles on more
    # than two tetrahedra.
    pytest.param(lambda: pointed_plug_lifted(1e-5), "the gap of 2.000e-5", AT_APEX, id="pointed plug 2e-5 up"),
    # Refused after seconds as edges that cannot be made Delaunay.
    pytest.param(lambda: rod_on_floor(1e-7), "the gap of 1.000e-7", ON_FLOOR, id="rod 1e-7 off its floor"),
    pytest.param(lambda: rod_on_floor(-1e-6), "overlap by 1.000e-6", ON_FLOOR, id="rod 1e-6 into its floor"),
    # Handed back at 0.00 degrees.
    pytest.param(lambda: box_on_plate(-1e-7), "overlap by 1.000e-7", ON_PLATE, id="box 1e-7 into its plate"),
    # Refused for the millions of triangles the sizes asked for: raise tol_surf; or past the
    # hair, after minutes.
    pytest.param(lambda: ball_in_pocket(-1e-7), "the gap of 1.000e-7", ON_BALL, id="ball 1e-7 smaller"),
    pytest.param(lambda: ball_in_pocket(-1e-5), "the gap of 1.000e-5", ON_BALL, id="ball 1e-5 smaller"),
    pytest.param(lambda: torus_in_seat(dr=-1e-6), "the gap of 1.000e-6", ON_TORUS, id="torus 1e-6 thinner"),
    # Handed back with a void between plug and seat; named where the walls face each other,
    # at the seat's rim, not at the plug's above it.
    pytest.param(lambda: plug_in_seat(wider=1e-7), "overlap by 5.963e-8", ON_PLUG, id="plug wider by 1e-7"),
    # Handed back at 0.00 degrees: the tops are neither apart nor overlapping.
    pytest.param(lambda: boxes_side_by_side(1e-7), "in a step 1.000e-7 high", ON_TOPS, id="step of 1e-7"),
    # A layer of a third body, or a body a hair thick: refused after seconds for edges that
    # cannot be made Delaunay, or told as an overlap.
    pytest.param(lambda: rods_end_to_end(1e-7), "the layer of region 1 is only 1.000e-7 thick", ON_RODS,
                 id="rods 1e-7 apart"),
    pytest.param(lambda: layer_on_plate(1e-7), "solid 1 is only 1.000e-7 thick", ON_PLATE, id="layer 1e-7 thick"),
    pytest.param(lambda: sheet_on_cube(-1e-8), "solid 1 is only 1.000e-8 thick", ON_CUBE, id="sheet 1e-8 in the cube"),
    # No answer in a minute.
    pytest.param(lambda: cone_on_its_tip(-1e-8), "reaches 1.000e-8 into", ON_TIP, id="tip 1e-8 into the plate"),
    # After a minute, edges that cannot be made Delaunay: only the first eight hairs were
    # told, and the eight a size of 0.15 follows took the places.
    pytest.param(lambda: nine_pairs(1e-6), "the layer of region 1 is only 1.000e-6 thick", ON_NINTH,
                 id="ninth pair 1e-6 apart"),
    # Handed back at 1e-6 degrees, or after seconds not Delaunay turned: a body a hair thick,
    # and a sheet's edge a hair above a face, the box's region between them.
    pytest.param(lambda: thin_slab(1e-8), "solid 1 is only 1.000e-8 thick", ON_SLAB, id="slab 1e-8 thick"),
    pytest.param(lambda: thin_slab(1e-5), "solid 1 is only 1.000e-5 thick", ON_SLAB, id="slab 1e-5 thick"),
    pytest.param(lambda: thin_slab(1e-8, turned=True), "solid 1 is only 1.000e-8 thick", ON_SLAB_TURNED,
                 id="slab 1e-8 thick turned"),
    pytest.param(lambda: sheet_edge_over_cube(1e-8), "lies only 1.000e-8 off", ON_SHEET_EDGE,
                 id="sheet edge 1e-8 above a face"),
    # After 5 to 130 s as not Delaunay or with triangles crossing faces of another region,
    # naming no walls: curved walls a hair across a plane they touch.
    pytest.param(lambda: sheet_by_rod(-6.93e-6), "reaches 6.930e-6 into", ON_ROD_SIDE, id="sheet 6.93e-6 into a rod"),
    pytest.param(lambda: torus_on_plate(-6e-6), "reaches 6.000e-6 into", ON_TORUS_FOOT, id="torus 6e-6 into a plate"),
    pytest.param(lambda: ball_on_plate(-3.1e-5), "reaches 3.100e-5 into", ON_TIP, id="ball 3.1e-5 into a plate"),
    # Let through, then faces of two regions crossing, naming no walls: the ball's chords sag
    # past the plate at the rim, where it meets it at a grazing angle.
    pytest.param(lambda: ball_on_plate(-3.1e-4), "reaches 3.100e-4 into", IN_SUNK_BALL, id="ball 3.1e-4 into a plate"),
    # The fillet's corners beside the line where it would touch lie 1.07e-6 further off: the
    # geometry's hair is named, not its facets'.
    pytest.param(lambda: filleted_cube_on_plate(45, lift=1e-6), "lies only 1.000e-6 off", ON_FILLET_FOOT,
                 id="fillet 1e-6 above a plate"),
    # Handed back at 2.8 degrees, the edges of the lens between them meshed as they came.
    pytest.param(lambda: rod_lying_on_plate(-3.03e-5), "reaches 3.030e-5 into", ON_LYING_FOOT,
                 id="rod lying 3.03e-5 into a plate"),
    # Handed back at 1e-4 degrees, or refused for open edges.
    pytest.param(lambda: void_rod_by_wall(1.04e-8), "reaches 1.040e-8 into", ON_WALL_BY_ROD,
                 id="void rod 1.04e-8 through a wall"),
    # Let through, then refused after a minute or more, faces of two regions crossing: the
    # balls' chords sag sixteen times the hair.
    pytest.param(lambda: ball_in_pocket(-1e-4, maxh=0.07), "the gap of 1.000e-4", IN_BALLS_GAP, id="ball 1e-4 smaller"),
    # Walls of surfaces the assembly does not measure, found on the complex. No answer in
    # minutes, or "19 million boundary triangles ... raise tol_surf": a spline seat.
    pytest.param(lambda: spline_seat(3.5e-7), "the gap of", IN_SPLINE_SEAT, id="spline seat 3.5e-7 wider"),
    pytest.param(lambda: spline_seat(1e-4), "the gap of", IN_SPLINE_SEAT, id="spline seat 1e-4 wider"),
    # Handed back at 0.0002 degrees: no corner of either polygon faces the other's wall.
    pytest.param(lambda: polygon_rod_in_hole(3.5e-7), "the layer of region 1 is only 3.500e-7 thick", IN_POLYGON_HOLE,
                 id="polygon rod 3.5e-7 thinner than its hole"),
    # Handed back at 0.0014 degrees, or refused after seconds for flat tetrahedra: a lens.
    pytest.param(lambda: crossed_rods(-3.5e-7), "overlap by 3.500e-7", ON_TIP, id="rods crossing 3.5e-7 deep"),
    pytest.param(lambda: tubes_side_by_side(-3.5e-7), "overlap by 3.500e-7", ON_TUBES, id="tubes 3.5e-7 deep"),
    # Handed back at 0.0 degrees: a ring a hair off a rod's side, which is straight along the
    # rod, the box's region between.
    pytest.param(lambda: torus_round_rod(1e-8), "lies only 1.000e-8 off", ON_TORUS_RING, id="torus 1e-8 round a rod"),
]

# Refused by the volume run only, where the fill fails to follow what two surface meshes
# keep apart: the rod's rim chords, which sag ten times the hair, fold the faces beside it
# in the fill and the finishing; a tip found on the walls sunk into another, and a layer on
# a turned plane, are followed no further than the fill has been seen to follow them.
VOLUME_ONLY = [
    pytest.param(lambda: rod_on_floor(3e-5, maxh=0.03), "the gap of 3.000e-5", ON_FLOOR, id="rod 3e-5 off its floor"),
    # No answer in minutes: a tip sunk into a curved wall whose chords sag past it.
    pytest.param(lambda: tip_into_ball(3.5e-6), "reaches 3.500e-6 into", IN_BALLS_TOP, id="tip 3.5e-6 into a ball"),
    pytest.param(lambda: tip_into_ball(1e-4), "reaches 1.000e-4 into", IN_BALLS_TOP, id="tip 1e-4 into a ball"),
    # No answer in minutes, or after seconds edges not Delaunay: the box's region round the
    # tip's ring, a thousand times finer than the size.
    pytest.param(lambda: tip_into_plate(1e-4), "reaches 1.000e-4 into", IN_BALLS_TOP, id="tip 1e-4 into a plate"),
    # Let through, then refused after 28 to 39 s as not Delaunay, or after seconds for flat
    # tetrahedra; at 0.05, meshed after 50 to 72 s: layers on planes the turn lays at an
    # angle to the axes.
    pytest.param(lambda: cube_over_turned_plate(1e-4), "the layer of region 1 is only 1.000e-4 thick", ON_TURNED_PLATE,
                 id="cube 1e-4 over a turned plate"),
    pytest.param(lambda: box_off_wedge(1e-4), "the layer of region 1 is only 1.000e-4 thick", ON_WEDGE,
                 id="box 1e-4 off a wedge"),
    pytest.param(lambda: box_off_wedge(1e-4, maxh=0.05), "the layer of region 1 is only 1.000e-4 thick", ON_WEDGE,
                 id="box 1e-4 off a wedge at 0.05"),
    # Handed back at 0.18 degrees: a layer five hundred times as thin as the size, which the
    # tetrahedra across it meet lying flat.
    pytest.param(lambda: rods_end_to_end(2e-4), "the layer of region 1 is only 2.000e-4 thick",
                 lambda x, y, z: ON_RODS(x, y, z - 1e-4),
                 id="rods' ends 2e-4 apart"),
    # Handed back at 2e-5 degrees: an edge a hair over a plane, the box's region between,
    # which no grading down to a point mends.
    pytest.param(lambda: cube_standing_over_plate(3.5e-8, on="edge"), "lies only 3.500e-8 off", ON_CUBES_EDGE,
                 id="cube's edge 3.5e-8 over a plate"),
    # Past 1e-6 of the size, handed back at 0.05 degrees.
    pytest.param(lambda: cube_standing_over_plate(3e-5, on="edge"), "lies only 3.000e-5 off", ON_CUBES_EDGE,
                 id="cube's edge 3e-5 over a plate"),
]


@pytest.mark.parametrize("build, between, off", REFUSED + VOLUME_ONLY)
def test_walls_a_hair_apart_past_it_are_refused_at_once_saying_what_would_mesh_them(build, between, off):
    with pytest.raises(MeshError) as refused:
        build().mesh({})
    text = str(refused.value)
    assert between in text, text
    # The two walls (a corner and a wall), the size that cannot follow the hair or the
    # facets that stray across it, and what would mesh it.
    walls = r"(?:face \d+ \(\w+\)|the \w+ wall) of (?:solid|sheet) \d"
    assert len(re.findall(walls, text)) == (1 if "corner" in text else 2), text
    assert re.search(r"there to follow|which no size on the faces mends|of any size", text), text
    assert re.search(r"at least \d\.\d{3}e-?\d+ (?:apart|into|high|off)", text), text
    kinds = {"gap": "the gap of" in between, "overlap": "overlap by" in between}
    wrongs = ("repair", "open edges", "Delaunay", "more than two", "tol_surf", "memory")
    wrongs += tuple(w for w in kinds if not kinds[w])
    assert not any(w in text for w in wrongs), text
    # In the middle of the hair, where the two face each other.
    place = PLACE.search(text)
    assert place and off(*(float(x) for x in place.groups())) < 5e-5, text


# Two surface meshes keep these apart at the run's size, as the release before met them.
@pytest.mark.parametrize("build, between, off", VOLUME_ONLY)
def test_a_surface_run_meshes_what_only_the_fill_cannot_follow(build, between, off):
    s = build().surface_mesh({})
    assert independent_check.surface_faults(s) == independent_check.SURFACE_NONE


@pytest.mark.parametrize("build, between, off", REFUSED[::3])
def test_a_surface_run_keeps_the_rule_and_its_words(build, between, off):
    with pytest.raises(MeshError) as volume:
        build().mesh({})
    with pytest.raises(MeshError) as surface:
        build().surface_mesh({})
    # The volume's fill and finishing want walls with curved rims along the hair kept
    # further apart than two surface meshes do: the distance may be the smaller, the words
    # are the volume run's.
    apart = re.compile(r"at least (\d\.\d{3}e-?\d+) (?:apart|into|high)")
    v, s = str(volume.value), str(surface.value)
    assert apart.sub("", s) == apart.sub("", v)
    assert float(apart.search(s).group(1)) <= float(apart.search(v).group(1)), s


def rod_in_tube(e, half=0.6, h=0.1):
    """A rod revolved inside a revolved tube in a box, e short of the tube's wall, each 2 * half high."""
    g = Geometry(maxh=h)
    box(g)
    g.add_solid("revolve", {"points": [(0.4, -half), (0.8, -half), (0.8, half), (0.4, half)]})
    g.add_solid("revolve", {"points": [(0, -half), (0.4 - e, -half), (0.4 - e, half), (0, half)]})
    return g


# The model's size is the box's diagonal: walls written 1e-4 of it apart lie either side of
# the measured bound as their coordinates round. The layer round the rod was let through and
# refused after minutes as not Delaunay; a gap between curved walls there is met as it
# stands, as the release before met it (the ball meshes at 19 degrees).
def test_walls_written_at_the_measured_bound_are_judged_as_written():
    size = 2 * np.sqrt(3)
    with pytest.raises(MeshError) as refused:
        rod_in_tube(1e-4 * size).mesh({})
    text = str(refused.value)
    assert "the layer of region 1 is only 3.464e-4 thick" in text, text
    assert len(re.findall(r"face \d+ \(cylinder\) of solid \d", text)) == 2, text
    s = ball_in_pocket(-1e-4 * size).surface_mesh({})
    assert independent_check.surface_faults(s) == independent_check.SURFACE_NONE


# Past the bound the gap round the rod is met as it stands, and at the box's size the chords
# of both walls sag through it: the run fails there, or (coarser, both walls cut alike) fills
# the gap with tetrahedra as flat as it is thin beside the size, and its refusal names both
# walls, the gap and the size whose chords sag a quarter of it on the bore's radius (the rod
# 1.2 high was refused after a minute as edges not Delaunay, naming neither wall nor the gap;
# at a size of 0.2 it was handed back at 0.2 degrees).
@pytest.mark.parametrize("h, why", [(0.1, "the mesh fails there"), (0.2, "the tetrahedra by it lie flat")])
def test_a_gap_the_walls_chords_sag_through_is_refused_naming_both_walls_and_a_size_that_follows_it(h, why):
    with pytest.raises(MeshError) as refused:
        rod_in_tube(5e-4, half=0.1, h=h).mesh({})
    text = str(refused.value)
    thick = float(re.search(r"the gap that region 1 fills is only (\S+) thick", text).group(1))
    assert thick == pytest.approx(5e-4, rel=0.01) and why in text, text
    assert len(set(re.findall(r"face \d+ \(cylinder\)", text))) == 2, text
    fits = float(re.search(r"a size of at most (\S+) ", text).group(1))
    assert fits == pytest.approx(np.sqrt(2 * 0.4 * 5e-4), rel=0.05), text


# Refused as "a corner ... 1.072e-6 off face 7 (plane)" at 30, 45 and 60 degrees: the corners of
# the fillet's facets beside the line where it touches the plate lie off the plate by the
# facets' own sag, while the fillet itself touches it exactly.
@pytest.mark.parametrize("turn", [30, 45, 60])
@pytest.mark.parametrize("far", [False, True])
def test_a_filleted_cube_resting_on_its_fillet_is_no_hair_in_any_pose(turn, far):
    m = filleted_cube_on_plate(turn, far=far).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, abs=1e-6)
    assert volumes[2] == pytest.approx(1.6 * 1.6 * 0.2, abs=1e-9)
    # The cube as it meshes standing flat on the plate, to the chords of its fillets.
    assert volumes[3] == pytest.approx(region_volumes(filleted_cube_on_plate(0).mesh({}))[3], rel=0.01)
    assert m.quality()["min_dihedral_deg"] > 1.0


@pytest.mark.parametrize("x, y, z", [(1e3, 0, 0), (1e4, 0, 0), (1e5, 0, 0), (1000, -2000, 500)])
def test_the_widths_are_the_models_size_wherever_it_stands(x, y, z):
    # Moved far out, a box on a plate is one with it, refused, kept apart or meshed with its
    # overlap as at the origin: the same regions and volumes.
    def plate(gap):
        g = Geometry(maxh=0.1)
        g.add_solid("box", {"size": (2, 2, 1), "position": (-1 + x, -1 + y, -1 + z)})
        g.add_solid("box", {"size": (1, 1, 1), "position": (-0.3 + x, -0.4 + y, gap + z)})
        return g

    for gap, volumes in ((-1e-3, {1: 3.999, 2: 1.0}), (1e-6, {1: 4.0, 2: 1.0}), (-1e-10, {1: 4.0, 2: 1.0})):
        assert region_volumes(plate(gap).mesh({})) == pytest.approx(volumes, abs=1e-7), gap
    with pytest.raises(MeshError, match="overlap by 1.000e-6"):
        plate(-1e-6).mesh({})


def test_a_box_a_hair_above_its_plate_keeps_its_gap():
    # Nothing lies in the hair between the box's bottom and the plate, and no mesh has to
    # follow it: the two are meshed apart as they stand.
    m = box_on_plate(1e-7).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert region_volumes(m) == pytest.approx({1: 4.0, 2: 1.0}, abs=1e-9)
    assert boundary_area(m) == pytest.approx(22.0, abs=1e-6)


@pytest.mark.parametrize(
    "build, home",
    [
        # Refused after half a minute, its faces crossing those of another region, or as not
        # Delaunay: far from the origin the contacts of the plug and its seat were given up.
        pytest.param(lambda: plug_far(), lambda: plug_far(at=(0, 0, 0)), id="plug in its seat 1e5 out"),
        pytest.param(lambda: plug_far(1.04e-8), lambda: plug_far(at=(0, 0, 0)), id="plug 1.04e-8 up 1e5 out"),
        # Refused at once, naming no walls: the cube's edge lay on the plate only to the
        # rounding, beside its faces instead of in them.
        pytest.param(lambda: cube_on_edge(), lambda: cube_on_edge(turned=False), id="cube on its edge turned"),
        # The surface run refused it for edges on four triangles of the box's region, which
        # the void pinches to nothing along the line where they touch.
        pytest.param(lambda: void_rod_by_wall(0.0), lambda: void_rod_by_wall(0.0), id="void rod touching a wall"),
    ],
)
def test_an_exact_scene_meshes_far_out_and_turned_as_at_the_origin(build, home):
    m = build().mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    at_home = home().mesh({})
    # The same regions; far out, the chords of the plug's mesh differ a little.
    assert region_volumes(m) == pytest.approx(region_volumes(at_home), rel=1e-3)
    assert m.quality()["min_dihedral_deg"] >= at_home.quality()["min_dihedral_deg"] - 5.0
    assert len(build().surface_mesh({}).faces()) > 0


def test_a_body_a_billionth_of_the_model_thick_is_left_out():
    # Handed back at 1e-7 degrees: its top and bottom are one wall, and it has no volume.
    m = thin_slab(2.4e-9).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert region_volumes(m) == pytest.approx({1: 8.0}, abs=1e-9)
# Sizes that a run derives or that are asked otherwise than by maxh: the hair is judged at
# them. Each was refused at once for a mesh of the global size, the model's eighth where
# none is given, which these runs do not use.
@pytest.mark.parametrize(
    "build, run",
    [
        pytest.param(lambda: layer_on_plate(2e-4, maxh=None), lambda g: g.mesh({"target_elements": 20000}),
                     id="a target of tetrahedra"),
        pytest.param(lambda: layer_on_plate(2e-4, maxh=0.5), lambda g: g.mesh({"maxh_vol": 0.15}),
                     id="the volume size"),
        pytest.param(lambda: layer_on_plate(2e-4, maxh=0.5), lambda g: g.mesh({"maxh_edge": 0.15}),
                     id="the edge size"),
    ],
)
def test_a_hair_is_judged_at_the_sizes_the_run_uses(build, run):
    m = run(build())
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    assert region_volumes(m) == pytest.approx({1: 4.0, 2: 2e-4}, rel=1e-9)


def test_a_surface_run_towards_a_target_is_judged_at_its_size():
    # Refused at once for the default size; the layer between the rods is meshed apart at
    # the target's, as the release before the rule meshed it (18,932 faces).
    s = rods_end_to_end(2e-4, maxh=None).surface_mesh({"target_triangles": 20000})
    assert abs(len(s.faces()) - 20000) < 0.06 * 20000
    assert independent_check.surface_faults(s)["crossing"] == 0


def followed(build, text):
    """The scene with the size a refusal advises set on the faces it names, as written."""
    g = build()
    size = float(re.search(r"a size of (\S+) or less", text).group(1))
    for face in sorted({int(f) for f in re.findall(r"face (\d+) \(", text)}):
        g.set_maxh_on(Scope("surf", face={"id": face}), size)
    return g


@pytest.mark.parametrize(
    "build, volumes",
    [
        # The size advised, ten times the hair, asked for 18 million boundary triangles.
        pytest.param(lambda: post_in_pocket(3e-5), {1: 8.0 - 0.36 * 1.4, 2: 0.36 * (1.2 - 3e-5)},
                     id="post 3e-5 off its floor"),
    ],
)
def test_the_size_advised_meshes_when_followed_as_written(build, volumes):
    with pytest.raises(MeshError) as refused:
        build().mesh({})
    m = followed(build, str(refused.value)).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    assert region_volumes(m) == pytest.approx(volumes, rel=1e-9)


@pytest.mark.parametrize(
    "build, advised",
    [
        # Each named a size that, followed, asked for 1e11 to 1e13 boundary triangles.
        pytest.param(lambda: box_on_plate(-5e-8), "(?:apart|into)[^,]*", id="box sunk 5e-8"),
        pytest.param(lambda: cone_on_its_tip(-1e-8), "(?:apart|into)[^,]*", id="tip 1e-8 into the plate"),
        pytest.param(lambda: ball_in_pocket(-1e-7), "(?:apart|into)[^,]*", id="ball 1e-7 smaller"),
        # Each named a size that, set on the two faces, was refused after minutes as not
        # Delaunay, or was still in its surface rounds after 18 minutes: the fill of a layer
        # with the thousands of slivers across it that the size lays there.
        pytest.param(lambda: nine_pairs(1e-6), "(?:apart|into)[^,]*", id="ninth pair 1e-6 apart"),
        pytest.param(lambda: rod_on_floor(-1e-6), "(?:apart|into)[^,]*", id="rod 1e-6 into its floor"),
        # Named a size asking for 770 times the run's boundary triangles: not answered in 4
        # minutes when followed.
        pytest.param(lambda: thin_slab(1e-5, turned=True), "apart", id="slab 1e-5 thick turned"),
        # Named one asking for 6 times as many: meshed after 36 s, against 0.3 s for the box
        # on the wedge's face.
        pytest.param(lambda: box_off_wedge(1e-4), "apart", id="box 1e-4 off a wedge"),
        # Named one whose mesh, followed, stood at 0.99 degrees after a minute.
        pytest.param(lambda: box_off_wedge(3e-4), "apart", id="box 3e-4 off a wedge"),
    ],
)
def test_no_size_is_advised_whose_mesh_a_run_cannot_follow(build, advised):
    with pytest.raises(MeshError) as refused:
        build().mesh({})
    text = str(refused.value)
    assert "a size of" not in text, text
    assert re.search(r"at least \d\.\d{3}e-?\d+ " + advised + r"\.$", text), text


def ball_in_pocket_far(dr):
    """A ball (32 segments) dr smaller than its pocket in a box, all 1e2 out."""
    g = Geometry(maxh=0.1)
    solids = [g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)}),
              g.add_solid("sphere", {"radius": 0.4, "segments": 32}, void=True),
              g.add_solid("sphere", {"radius": 0.4 + dr, "segments": 32})]
    for s in solids:
        g.transform((False, *s), "translate", (100, -70, 30), (0, 0, 0), 0.0)
    return g


@pytest.mark.parametrize(
    "build, run",
    [
        # Each named a size that, set on the two faces, was refused after 20 s or more for
        # faces crossing, or not answered in minutes: the chords of the curved walls beside
        # them, at the run's size.
        pytest.param(lambda: ball_in_pocket_far(-1e-4), {}, id="ball 1e-4 smaller, far out"),
        pytest.param(lambda: torus_in_seat(dr=-1e-4), {}, id="torus 1e-4 thinner"),
    ],
)
def test_no_size_is_advised_where_the_walls_bend(build, run):
    with pytest.raises(MeshError) as refused:
        build().mesh(run)
    text = str(refused.value)
    assert "a size of" not in text, text
    assert re.search(r"at least \d\.\d{3}e-?\d+ apart\.$", text), text


@pytest.mark.parametrize("run", ["mesh", "surface_mesh"])
def test_no_size_is_advised_that_leaves_another_hair_unfollowed(run):
    # A size on the two faces of one side of a polygon rod in its hole was refused again at
    # once for the next side.
    with pytest.raises(MeshError) as refused:
        getattr(polygon_rod_in_hole(3e-5), run)({})
    text = str(refused.value)
    assert "a size of" not in text, text
    assert text.endswith("Make the two meet exactly, or keep them at least 1.000e-2 apart."), text


def test_no_distance_is_advised_that_the_walls_cannot_keep():
    # A rod of radius 0.1 was told to keep 0.1125 off its bore's wall.
    g = Geometry(maxh=0.15)
    box(g)
    g.add_solid("cylinder", {"radius": 0.1, "height": 1.0, "position": (0, 0, -0.5)}, void=True)
    g.add_solid("cylinder", {"radius": 0.1 - 1e-6, "height": 1.1, "position": (0, 0, -0.55)})
    with pytest.raises(MeshError) as refused:
        g.mesh({})
    text = str(refused.value)
    assert "the gap of 1.000e-6" in text and text.endswith("Make the two meet exactly."), text


def test_a_ball_sunk_as_deep_as_advised_meshes():
    # No size is advised: one on the plate the ball reaches leaves the ball's chords as they
    # were. The depth is.
    with pytest.raises(MeshError) as refused:
        ball_on_plate(-3.1e-4).mesh({})
    text = str(refused.value)
    assert "a size of" not in text, text
    depth = float(re.search(r"reach at least (\S+) into", text).group(1))
    m = ball_on_plate(-depth).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)


@pytest.mark.parametrize("depth", [3.2e-4, 5e-4, 6e-4, 8e-4])
def test_a_ball_sunk_past_the_hair_meshes_where_its_facets_cross_the_plate_short_of_its_sphere(depth):
    # The ball meets the plate at a few degrees, and its facets, which sag 3e-3 off it,
    # crossed the plate in a circle a third as wide as the sphere does: the ball's face,
    # meshed on the sphere, ran under the plate in the band between, and the run was
    # refused for walls crossing, at any size set there.
    m = ball_on_plate(-depth).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    ball, cap = 4 / 3 * np.pi * 0.4**3, np.pi * depth**2 * (1.2 - depth) / 3
    volumes = region_volumes(m)
    # The plate less the cap the ball takes, and the ball inside its sphere by its chords' sag.
    assert volumes[1] == pytest.approx(2.0 - cap, rel=1e-6)
    assert -0.02 < volumes[2] / ball - 1 < 0.0, volumes
    # Measured against the refined facets the mesh was made from, whose edges it follows, not
    # against the first assembly's.
    assert m.diagnostics()["fidelity"]["feature_missed"] == 0.0


# A body resting exactly on another's face shares one wall with it there; every other hair
# between them, or beside it, is judged as it would be without the contact. Handed back at
# 2e-4 degrees (surface) or refused for flat tetrahedra, and at 3e-5 degrees.
@pytest.mark.parametrize("run", ["mesh", "surface_mesh"])
@pytest.mark.parametrize(
    "build, between, off",
    [
        pytest.param(lambda: keel_on_plate(2e-6), "reaches 2.000e-6 into", lambda x, y, z: abs(x - 1.75) + abs(z),
                     id="keel 2e-6 into the plate it stands on"),
        pytest.param(lambda: cubes_on_plate((0, 1e-7, 0)), "the layer of region 1 is only 1.000e-7 thick",
                     lambda x, y, z: abs(z + 0.4) + max(abs(x) - 0.2, abs(y) - 0.2, 0),
                     id="cube 1e-7 above a plate two cubes stand on"),
    ],
)
def test_an_exact_contact_hides_no_hair_beside_it(build, between, off, run):
    with pytest.raises(MeshError) as refused:
        getattr(build(), run)({})
    text = str(refused.value)
    assert between in text, text
    place = PLACE.search(text)
    assert place and off(*(float(x) for x in place.groups())) < 5e-5, text


def tip_over_ball(e):
    """A cone standing on its tip e above a ball's top, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, -0.4)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 + e), "axis": (0, 0, -1)})
    return g


def torus_round_rod(e):
    """A torus round an upright rod, its inner ring e off the rod's side, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)})
    g.add_solid("torus", {"major_radius": 0.5 + e, "minor_radius": 0.2})
    return g


def torus_on_torus(e):
    """A torus resting e above another along a circle, in a box."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2, "position": (0, 0, -0.2)})
    g.add_solid("torus", {"major_radius": 0.5, "minor_radius": 0.2, "position": (0, 0, 0.2 + e)})
    return g


# A solid's tip or ring a hair off a wall that it turns away from leaves the box's region a
# gap that opens at once beside the point or the line, no layer: it meshes as it stands.
# Refused as a layer a hair too thin, for either run.
@pytest.mark.parametrize("run", ["mesh", "surface_mesh"])
@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda: tip_over_ball(2e-7), id="tip 2e-7 over a ball"),
        pytest.param(lambda: tip_over_ball(1e-6), id="tip 1e-6 over a ball"),
        pytest.param(lambda: torus_on_torus(3.5e-7), id="torus 3.5e-7 over another"),
    ],
)
def test_a_point_or_a_line_a_hair_off_a_curved_wall_meshes_as_it_stands(build, run):
    m = getattr(build(), run)({})
    if run == "mesh":
        assert independent_check.faults(m) == independent_check.NONE
        assert_sound(m)
        assert sum(region_volumes(m).values()) == pytest.approx(8.0, rel=1e-9)
    else:
        assert independent_check.surface_faults(m) == independent_check.SURFACE_NONE


def sunk_in_cylinder_side(depth, body):
    """A rod's end, or a cone lying along a line of it, depth into an upright cylinder's side."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("cylinder", {"radius": 0.3, "height": 1.6, "position": (0, 0, -0.8)})
    if body == "rod":
        g.add_solid("cylinder", {"radius": 0.1, "height": 0.6, "position": (0.3 - depth, 0, 0), "axis": (1, 0, 0)})
    else:
        a = np.arctan2(0.3, 0.8)
        axis = (-np.sin(a), 0.0, -np.cos(a))
        g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.8, "axis": axis,
                             "position": (0.3 - depth + 0.8 * np.sin(a), 0.0, -0.6 + 0.8 * np.cos(a))})
    return g


# The corners where a lens met as it stands ends (the rod's rim, the cone's base rim) were
# refused as corners reaching into the cylinder, though the scenes mesh as they stand.
@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda: sunk_in_cylinder_side(3.5e-5, "rod"), id="rod's end 3.5e-5 into a cylinder's side"),
        pytest.param(lambda: sunk_in_cylinder_side(3.5e-4, "rod"), id="rod's end 3.5e-4 into a cylinder's side"),
        pytest.param(lambda: sunk_in_cylinder_side(3.5e-5, "cone"), id="cone 3.5e-5 into a cylinder's side"),
    ],
)
def test_a_corner_where_a_lens_met_as_it_stands_ends_meshes_with_it(build):
    m = build().mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    assert sum(region_volumes(m).values()) == pytest.approx(8.0, rel=1e-9)


# Where chords coarser than the lens is deep lie across it (a coarse surface tolerance, or a
# small target), the tetrahedra by the cone's base rim lay flat, and were handed back so at
# 0.07 to 0.7 degrees.
@pytest.mark.parametrize(
    "depth, options",
    [
        pytest.param(1e-5 * 2 * np.sqrt(3), {"maxh": 0.3, "tol_surf": 0.1, "tol_edge": 0.1},
                     id="3.464e-5 at tolerances of 0.1"),
        pytest.param(3e-5 * 2 * np.sqrt(3), {"maxh": 0.3, "tol_surf": 0.2, "tol_edge": 0.2},
                     id="1.039e-4 at tolerances of 0.2"),
        pytest.param(3e-5 * 2 * np.sqrt(3), {"target_elements": 5000}, id="1.039e-4 towards 5000 tetrahedra"),
    ],
)
def test_a_corner_where_a_lens_ends_stands_or_is_refused_naming_it(depth, options):
    try:
        m = sunk_in_cylinder_side(depth, "cone").mesh(options)
    except MeshError as refused:
        text = str(refused)
        reach = re.escape(f"{depth:.3e}".replace("e-0", "e-"))
        assert re.search(rf"a corner of solid 2 near .* reaches {reach} into face \d+ \(cylinder\) of solid 1", text), text
    else:
        assert independent_check.faults(m) == independent_check.NONE
        assert_sound(m)
        assert m.quality()["min_dihedral_deg"] >= 1.0


# A size below the facets of a rod's rim but past what its chords' sag allows was refused as
# too coarse, though a mesh of it follows the hair: a rim of facets short beside the size
# that follows the hair keeps the face beside it as it stands.
def test_a_size_that_follows_a_hair_along_curved_rims_meshes():
    m = rod_on_floor(2e-4, maxh=0.05).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    assert region_volumes(m)[2] == pytest.approx(frustum_volume(0.3, 0.3, 1.2 - 2e-4), rel=0.02)


# A gap along rims of facets short beside the size that follows it is let through and
# mostly meshes; where the mesh of the face beside the rims folds over their chords after
# all, the run was refused for triangles crossing, naming neither wall nor the gap.
def test_a_gap_along_short_faceted_rims_meshes_or_is_refused_naming_it():
    try:
        m = rod_on_floor(1.4e-4, maxh=0.045, block=True).mesh({})
    except MeshError as refused:
        text = str(refused)
        assert re.search(r"the gap of 1\.400e-4 between face \d+ \(plane\) of solid 1 and face \d+ \(plane\) of "
                         r"solid 2 near .* keep them at least \d\.\d{3}e-\d+ apart", text), text
    else:
        assert independent_check.faults(m) == independent_check.NONE
        assert_sound(m)


def foot_in_pocket(depth, kind):
    """A body of 24 sides on a cone (a revolved profile, or a cone's frustum), or a cylinder,
    standing in the pocket of a box, its foot `depth` below the pocket's floor."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1.2, 1.2, 0.6), "position": (-0.6, -0.6, 0.4)}, void=True)
    if kind == "revolve":
        profile = [(0.0, 0.4 - depth), (0.4, 0.4 - depth), (0.3, 0.9), (0.0, 0.9)]
        g.add_solid("revolve", {"points": profile, "edges": ["line"] * 4})
    elif kind == "cylinder":
        g.add_solid("cylinder", {"radius": 0.4, "height": 0.5 + depth, "position": (0, 0, 0.4 - depth)})
    else:
        g.add_solid("cone", {"r1": 0.4, "r2": 0.3, "height": 0.5 + depth, "position": (0, 0, 0.4 - depth)})
    return g


# The side of a body sunk a little into a floor leaves a band that wide below it; on a cone
# its boundary arcs, sampled on the surface, bow across each other at every spacing the
# face's mesh could take, and the face was refused as one whose boundary crosses itself,
# naming neither the floor nor the width. A surface run names the band between the two
# walls; a volume run, failing beside the overlap of the foot and the floor, names that.
@pytest.mark.parametrize(
    "run, told",
    [("surface_mesh", r"\(cone\).*: it is only (\S+) wide between {} near \(.*crossing itself: make the two meet exactly"),
     ("mesh", r"{} overlap by (\S+) near \(.*let one reach at least")],
)
@pytest.mark.parametrize("depth, kind", [(1e-5, "revolve"), (3.464e-5, "revolve"), (1e-5, "cone")])
def test_a_cone_band_a_hair_wide_under_a_floor_is_refused_naming_both_walls_and_its_width(depth, kind, run, told):
    with pytest.raises(MeshError) as refused:
        getattr(foot_in_pocket(depth, kind), run)({})
    text = str(refused.value)
    walls = r"face \d+ \(plane\) of solid 1 and face \d+ \(plane\) of solid 2"
    found = re.search(told.format(walls), text)
    assert found, text
    # The band's width across the cone, just over the depth, or the depth itself.
    assert float(found.group(1)) == pytest.approx(depth, rel=0.05)
    assert "still" not in text, text


def boxes_a_step_apart(step):
    """Two cubes side by side in a box, the second's top `step` above the first's."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.6, -0.3, -0.3)})
    g.add_solid("box", {"size": (0.6, 0.6, 0.6 + step), "position": (0.0, -0.3, -0.3)})
    return g


def cube_on_edge_written_at_the_bound():
    """A cube standing on an edge 1e-4 of the model's size above a plate in a box, its height
    written as the plate's top plus the gap less the cube's lowest point, which the rounding
    puts a hair past the bound."""
    g = Geometry(maxh=0.1)
    box(g)
    g.add_solid("box", {"size": (1.6, 1.6, 0.3), "position": (-0.8, -0.8, -0.8)})
    cube = g.add_solid("box", {"size": (0.6, 0.6, 0.6), "position": (-0.3, -0.3, -0.3)})
    g.transform((False, *cube), "rotate", (1, 0, 0), (0, 0, 0), np.pi / 4)
    g.transform((False, *cube), "translate", (0, 0, -0.5 + 1e-4 * 2 * np.sqrt(3) + 0.3 * np.sqrt(2)), (0, 0, 0), 0.0)
    return g


SUNK = r"face \d+ \(plane\) of solid 1 and face \d+ \(plane\) of solid 2 overlap by {} near .*let one reach at least 1\.000e-2 into the other\.$"
LAYER = r"the layer of region 1 is only {} thick between face \d+ \(plane\) of solid \d and face \d+ \(plane\) of solid \d .*keep them at least 1\.000e-2 apart,?"
STEP = r"face \d+ \(plane\) of solid 1 and face \d+ \(plane\) of solid 2 meet side by side near .* in a step {} high.*make the step at least 1\.000e-2 high\.$"


# Met as they stand, the band of a body's side sunk a hair into a floor, the side of a step
# a hair high, and the layer under a cube's edge written at the bound, were filled by
# tetrahedra as flat as the hair is thin beside the size, and handed back so (a cylinder
# 1e-4 deep at a size of 0.1: 0.08 degrees; a cone 0.52; a step 1e-4 high 0.63; the edge
# 0.7), as was a layer past the widths the hairs are measured to (a box 5e-4 off a wedge's
# face, 0.67). Where they lie that flat the run is refused naming both walls and
# the depth that meshes, and no size on the faces that would be refused again; where the
# mesh stands, it is as before.
@pytest.mark.parametrize(
    "build, told",
    [
        pytest.param(lambda: foot_in_pocket(1e-5, "cylinder"), SUNK.format("1.000e-5"), id="cylinder 1e-5 deep"),
        pytest.param(lambda: foot_in_pocket(1e-4, "cylinder"), SUNK.format("1.000e-4"), id="cylinder 1e-4 deep"),
        pytest.param(lambda: foot_in_pocket(1e-4, "cone"), SUNK.format("1.000e-4"), id="cone 1e-4 deep"),
        pytest.param(lambda: boxes_a_step_apart(1e-4), STEP.format("1.000e-4"), id="step 1e-4 high"),
        pytest.param(cube_on_edge_written_at_the_bound,
                     r"a corner of solid 2 near .* lies only 3\.464e-4 off face \d+ \(plane\) of solid 1, the layer of "
                     r"region 1 .*keep it at least 1\.000e-2 off it\.$", id="cube's edge at the bound"),
        # Past the widths the hairs are measured to, a layer the run's size lays flat.
        pytest.param(lambda: box_off_wedge(5e-4), LAYER.format("5.000e-4") + r" or give the faces there a size of "
                     r"1\.875e-2 or less\.$", id="box 5e-4 off a wedge"),
        pytest.param(lambda: cubes_on_plate((0, 5e-4, 0)), LAYER.format("5.000e-4") + r"\.$",
                     id="cube 5e-4 over a plate"),
        pytest.param(lambda: foot_in_pocket(1e-3, "cylinder"), None, id="cylinder 1e-3 deep"),
        pytest.param(lambda: box_off_wedge(1.7e-3), None, id="box 1.7e-3 off a wedge"),
        pytest.param(lambda: foot_in_pocket(1e-3, "cone"), None, id="cone 1e-3 deep"),
        pytest.param(lambda: boxes_a_step_apart(1e-3), None, id="step 1e-3 high"),
    ],
)
def test_walls_sunk_or_stepped_a_hair_are_met_by_standing_tetrahedra_or_refused(build, told):
    g = build()
    if told:
        with pytest.raises(MeshError) as refused:
            g.mesh({})
        assert re.search(told, str(refused.value)), str(refused.value)
        return
    m = g.mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert m.quality()["min_dihedral_deg"] >= 1.0


def plug_in_conical_seat(deep, lift=False, segments=(24, 32)):
    """A pointed plug in the conical seat of a round block (no box round them), `deep` into
    it: moved down the axis by that much (`lift`) or so far that its cone lies that much
    into the seat's."""
    g = Geometry(maxh=0.04)
    g.add_solid("cylinder", {"radius": 0.7, "height": 0.8, "position": (0, 0, -0.6), "segments": segments[0]})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": segments[0]}, void=True)
    down = deep if lift else deep * np.hypot(0.5, 0.6) / 0.5
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.2 - down), "axis": (0, 0, -1),
                         "segments": segments[1]})
    return g


# An overlap past 1e-6 of the model's size is met as it stands; where that mesh failed, it
# was refused in the words of the failure (edges on more than two triangles, triangles
# crossing faces of another region), naming neither wall nor the overlap. Met as it stands
# and filled, where the cones' chords sag through the layer it leaves, its tetrahedra lay
# flat (0.68 degrees): refused naming both cones and a size that follows the layer.
def test_an_overlap_met_as_it_stands_that_fails_is_refused_naming_both_walls_and_the_overlap():
    with pytest.raises(MeshError) as refused:
        plug_in_conical_seat(1e-4).mesh({})
    text = str(refused.value)
    assert re.search(r"face \d+ \(cone\) of solid 1 and face \d+ \(cone\) of solid 2 overlap by 1\.562e-4", text), text
    assert "let one reach at least" in text and "more than two" not in text, text
    with pytest.raises(MeshError) as flat:
        plug_in_conical_seat(1e-4, lift=True, segments=(24, 24)).mesh({})
    text = str(flat.value)
    assert re.search(r"face \d+ \(cone\) and face \d+ \(cone\)", text) and "lie flat" in text, text
    assert re.search(r"a size of at most \S+ ", text), text


# A solid's lone corner a hair over a plane, the box's region between (a cube standing on a
# corner, a cone on its tip), is graded down to the hair there: handed back flat between the
# corner and the plate's triangles (5e-5 to 0.005 degrees) at the run's own size.
@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda: cube_standing_over_plate(3.5e-8), id="cube's corner 3.5e-8 over a plate"),
        pytest.param(lambda: cube_standing_over_plate(3e-6), id="cube's corner 3e-6 over a plate"),
        pytest.param(lambda: cube_standing_over_plate(3.5e-8, turned=True), id="cube's corner 3.5e-8 turned"),
        pytest.param(lambda: cone_tip_over_plate(3.5e-8), id="cone's tip 3.5e-8 over a plate"),
    ],
)
def test_a_lone_corner_a_hair_over_a_plane_is_graded_to(build):
    m = build().mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert_sound(m)
    assert m.quality()["min_dihedral_deg"] >= 1.0
    assert sum(region_volumes(m).values()) == pytest.approx(8.0, rel=1e-9)
    s = build().surface_mesh({})
    assert independent_check.surface_faults(s) == independent_check.SURFACE_NONE


# Graded down to the hair, a lone corner over a plane may still be met by a flat tetrahedron
# where its foot falls by a corner of the plane's triangles, or where a run towards a target
# coarsens the sizes round it (a cube's corner at 0.13 degrees): the run is then refused
# naming the corner, the plane and the distance, never handed back flat.
@pytest.mark.parametrize(
    "build, e, opts",
    [(cone_tip_over_plate, e, {}) for e in (3.464e-8, 5e-8, 2e-7)]
    + [(cube_standing_over_plate, 3.464e-8, {"target_elements": 5000})],
)
def test_a_lone_corner_over_a_plane_is_meshed_standing_or_refused(build, e, opts):
    try:
        m = build(e).mesh(opts)
    except MeshError as refused:
        off = ("%.3e" % e).replace("e-0", "e-")
        assert re.search(r"a corner of solid \d .* lies only %s off face \d+ \(plane\) of solid \d" % off, str(refused))
    else:
        assert m.quality()["min_dihedral_deg"] >= 1.0
        assert independent_check.faults(m) == independent_check.NONE
