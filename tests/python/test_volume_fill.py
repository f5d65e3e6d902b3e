"""The fill of regions whose surface meshes would pass through one another: a sphere almost
touching another from inside meshes into tetrahedra that fill both regions."""

import math

import numpy as np
import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound, region_volumes


def signed_volumes(points, tets):
    a, b, c, d = (points[tets[:, i].astype(np.int64)] for i in range(4))
    return np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0


def ball(r):
    return 4.0 / 3.0 * math.pi * r**3


# (outer radius, inner radius, gap between them, direction to the near side, maxh): each
# failed with "region 1 cannot be filled" while the chords of the outer sphere cut through
# the inner one.
NEARLY_TOUCHING = [
    (0.6, 0.3, 1e-4, (1, 0, 0), 0.1),
    (0.454, 0.354, 1e-3, (0.204, -0.804, 0.559), 0.15),
    (0.421, 0.203, 1e-3, (-0.682, 0.022, -0.731), 0.25),
]


@pytest.mark.parametrize("outer, inner, gap, towards, maxh", NEARLY_TOUCHING)
def test_a_sphere_almost_touching_another_from_inside_fills_both_regions(outer, inner, gap, towards, maxh):
    d = np.asarray(towards, dtype=float)
    d /= np.linalg.norm(d)
    g = Geometry(maxh=maxh)
    g.add_solid("sphere", {"radius": outer})
    g.add_solid("sphere", {"radius": inner, "position": tuple(d * (outer - inner - gap))})
    m = g.mesh({})
    # Finished tetrahedra are orient3d-positive: negative in the usual right-handed sense.
    volumes = -signed_volumes(m.points(), m.tets())
    assert (volumes > 0).all()
    regions = m.tet_regions()
    assert set(np.unique(regions)) == {1, 2}
    # Chords cut a little off each sphere: at most an eighth of the inner one at these sizes.
    assert 0.875 * ball(inner) < volumes[regions == 2].sum() < ball(inner)
    assert 0.875 * ball(outer) < volumes.sum() < ball(outer)


def test_a_region_handed_on_with_an_edge_no_edit_mends_still_fills():
    # The inner sphere almost touches the outer one and a third cuts through both there: the
    # surface rounds end with an edge inside a face missing that no split or flip mends
    # (the last round's edits change no face), and the constrained fill closes the regions
    # all the same. Such a run must not be stopped as a surface failure.
    g = Geometry(maxh=0.15)
    g.add_solid("sphere", {"radius": 0.6})
    g.add_solid(
        "sphere",
        {"radius": 0.34373396009968576, "position": (-0.21632033529401967, -0.049553849747313646, 0.1273257396881903)},
    )
    g.add_solid(
        "sphere",
        {"radius": 0.38642277834176403, "position": (-0.7576363591743795, 0.09823797223527989, 0.36603608151276146)},
    )
    m = g.mesh({})
    volumes = -signed_volumes(m.points(), m.tets())
    assert (volumes > 0).all()
    assert set(np.unique(m.tet_regions())) == {1, 2, 3}


# A fin four units thick standing on a plate, meshed at ten times its thickness and turned
# off the axes. Counted flat within their rounding, the fin's walls were no longer split to
# its thickness, so their wide triangles faced each other across the fin and the tetrahedra
# spanning it lay flat (7.3 to 8.6 degrees against 9.7 to 11.3).
@pytest.mark.parametrize("axis, angle", [((1, 2, 3), 0.7), ((0, 1, 0), 0.3), ((0, 0, 1), 1.1)])
def test_a_thin_fin_turned_off_the_axes_is_split_across_its_thickness(axis, angle):
    g = Geometry(maxh=40.0)
    plate = g.add_solid("box", {"size": (100, 100, 10), "position": (-50, -50, 0)})
    fin = g.add_solid("box", {"size": (4, 80, 60), "position": (-2, -40, 10)})
    for solid in (plate, fin):
        g.transform((False, *solid), "rotate", axis, (0, 0, 0), angle)
    g.union([plate, fin])
    m = g.mesh({})
    assert_sound(m)
    assert region_volumes(m) == {1: pytest.approx(100 * 100 * 10 + 4 * 80 * 60, rel=1e-9)}
    assert m.quality()["min_dihedral_deg"] > 9.0
