"""The sizing field as whole parts see it: what asks for a size of its own, and what must
not change the field of the rest of the part."""

import math

import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound


def drill(g, x, y, top, r, half_angle, past):
    """A blind hole of radius r drilled down from z = top at (x, y), as voids, whose point
    of half-angle `half_angle` (degrees) ends `past` below z = 0."""
    h = r / math.tan(math.radians(half_angle))
    start = h - past
    g.add_solid("cylinder", {"radius": r, "height": top + 1 - start, "position": (x, y, start)}, void=True)
    g.add_solid("cone", {"r1": r, "r2": 0.0, "height": h, "position": (x, y, start), "axis": (0, 0, -1)}, void=True)


def points_through_the_floor(maxh, crossed):
    """A block on z = 0 drilled from its top by points that break through its floor; with
    `crossed`, a 40 × 20 × 20 block, a slender point (10 degrees, 0.9 past the floor) and
    one of 30 degrees (0.5 past), and a bore of radius 3.5 along the block through the
    first hole; else a cube of side 20 with the 30-degree point alone."""
    g = Geometry(maxh=maxh)
    if crossed:
        g.add_solid("box", {"size": (40, 20, 20), "position": (0, 0, 0)})
        drill(g, 10, 10, 20, 2.6, 10, 0.9)
        g.add_solid("cylinder", {"radius": 3.5, "height": 42, "position": (-1, 10.1, 8), "axis": (1, 0, 0)}, void=True)
        drill(g, 30, 10, 20, 3, 30, 0.5)
    else:
        g.add_solid("box", {"size": (20, 20, 20), "position": (0, 0, 0)})
        drill(g, 10, 10, 20, 3, 30, 0.5)
    return g


# A point breaking through the floor meets it along a small circle round the cone's narrow
# end, as round as the cone there: the circle's edge sizes the field there, and its vertex
# asks for nothing of its own. A size there, the smallest of the part, set the finest cell
# of the whole sizing field, and every small feature of the part was cut and meshed anew:
# these fell from 21.9 and 25.0 degrees to 19.4 and 23.1.
@pytest.mark.parametrize(
    "maxh, crossed, floor",
    [pytest.param(1.6, True, 20.5, id="two points and a bore"), pytest.param(0.8, False, 24.0, id="one point")],
)
def test_a_drill_point_breaking_through_the_floor_keeps_the_quality_of_the_part(maxh, crossed, floor):
    m = points_through_the_floor(maxh, crossed).mesh({})
    assert_sound(m)
    assert m.quality()["min_dihedral_deg"] > floor
