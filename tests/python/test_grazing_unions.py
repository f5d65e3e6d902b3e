"""Solids of one region whose walls meet at a few degrees: a cylinder reaching a thousandth
into the inner rim of a coaxial torus. Their facets stand off the exact surfaces by more
than the cylinder reaches in, so the facets crossed in two dozen small loops instead of two
circles, and where they met right the finishing moves pushed one wall through the other
across the thin wedge of the outside between them, with no tetrahedron there to stop them."""

import math
import re

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError, set_log_level

import independent_check
from test_contact_layers import region_volumes

MAJOR, MINOR, HEIGHT = 0.6, 0.2, 0.6


def union(radius, maxh, turn=None, torus_alone=False):
    """The torus and the cylinder as one region, turned together by (axis, angle), or the
    torus alone."""
    g = Geometry(maxh=maxh)
    torus = g.add_solid("torus", {"major_radius": MAJOR, "minor_radius": MINOR})
    cylinder = g.add_solid("cylinder", {"radius": radius, "height": HEIGHT, "position": (0, 0, -HEIGHT / 2)})
    g.union([torus, cylinder])
    if turn is not None:
        axis, angle = turn
        for solid in (torus,) if torus_alone else (torus, cylinder):
            g.transform((False, torus[0], solid[1]), "rotate", axis, (0, 0, 0), angle)
    return g


def retries(m):
    """The runs made again after a refusal for walls crossing."""
    return [e["message"] for e in m.log() if e["stage"] in ("mesher.folds", "mesher.gaps") and e["level"] == "info"]


def union_volume(radius):
    """The torus and the cylinder less the part of the torus' rim inside the cylinder,
    by the midpoint rule over the radius (the rim's slice at distance s from the axis is
    2 pi s high 2 sqrt(minor^2 - (s - major)^2))."""
    n = 20000
    s = MAJOR - MINOR + (radius - MAJOR + MINOR) * (np.arange(n) + 0.5) / n
    inside = np.sum(2 * math.pi * s * 2 * np.sqrt(MINOR**2 - (s - MAJOR) ** 2)) * (radius - MAJOR + MINOR) / n
    return 2 * math.pi**2 * MAJOR * MINOR**2 + math.pi * radius**2 * HEIGHT - inside


@pytest.mark.parametrize("radius", [0.401, 0.4003, 0.403])
def test_the_walls_meet_in_the_two_circles_where_the_exact_surfaces_cross(radius):
    edges = union(radius, 0.1).topology().edges()
    # The two circles where the cylinder enters and leaves the torus, and its two rims.
    assert len(edges) == 4, [(e[4], e[3]) for e in edges]
    assert sorted(e[4] for e in edges) == ["circle"] * 4
    # Their facets' polylines lie within a tenth of the circles' heights of them.
    crossings = sorted(e[2][2] for e in edges if abs(abs(e[2][2]) - HEIGHT / 2) > 1e-9)
    height = math.sqrt(MINOR**2 - (radius - MAJOR) ** 2)
    assert np.allclose(crossings, [-height, height], atol=0.1 * height), crossings


@pytest.mark.parametrize(
    "radius, turn",
    [(0.401, None), (0.4003, ((1, 0, 0), 0.3)), (0.403, ((1, 1, 0.5), 0.7))],
    ids=["0.401", "0.4003 turned about x", "0.403 turned askew"],
)
def test_a_cylinder_a_hair_into_the_rim_of_a_torus_meshes_sound_at_the_first_attempt(radius, turn):
    m = union(radius, 0.1, turn).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    # Inside the exact solid by the chords' sag, no more: the rim inside the cylinder is
    # counted once.
    volume = region_volumes(m)[1]
    assert -0.03 < volume / union_volume(radius) - 1 < 0.0, volume
    # Moves along the torus pushed its triangles through the cylinder's across the wedge
    # of the outside: the run was refused for walls crossing, finished again holding the
    # folds and refused again, then meshed with sizes several times finer.
    assert retries(m) == []


@pytest.mark.parametrize("radius", [0.401, 0.403])
def test_a_torus_turned_against_the_cylinder_meshes_sound_at_the_first_attempt(radius):
    # Turned 0.3 about x, the torus takes the cylinder in at a few degrees on one side
    # and at 26 degrees 0.02 above the cylinder's floor on the other, where the fill found
    # no tetrahedron for the cylinder's strip below the crossing.
    m = union(radius, 0.1, ((1, 0, 0), 0.3), torus_alone=True).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert retries(m) == []


@pytest.mark.parametrize("turn", [None, ((1, 0, 0), 0.3)], ids=["upright", "turned about x"])
def test_walls_that_cross_at_26_degrees_keep_their_facets_and_their_quality(turn):
    # The facets cross within a tenth of their size of where the surfaces do, and the band
    # of the rim inside the cylinder keeps its facets inside the cylinder's: refining them
    # took the smallest angle from 22 degrees to 17, or to 16 turned.
    m = union(0.42, 0.1, turn).mesh({})
    assert independent_check.faults(m) == independent_check.NONE
    assert m.metrics().get("assemble.grazing_facets", 0) == 0
    assert m.quality()["min_dihedral_deg"] > 20


RETRIES = ("surface.flip_splits", "surface.past_growth", "surface.inside_walls", "surface.horn_pairs",
           "mesher.folds", "mesher.gaps")


@pytest.mark.parametrize(
    "radius, told",
    [(0.4, "touch or nearly touch"), (0.400001, "cross at 0.181 degrees")],
    ids=["tangent", "a millionth in"],
)
def test_a_cylinder_touching_the_rim_of_a_torus_is_refused_at_once_where_the_walls_meet(radius, told, capfd):
    # The walls cross 6.3e-4 above and below the rim at 0.18 degrees, or touch along it:
    # facets that follow that were refined to twenty times the scene's, and the runs and
    # their retries took half a minute to refuse it for edges that cannot be made Delaunay.
    set_log_level("info")
    try:
        with pytest.raises(MeshError) as refused:
            union(radius, 0.1).mesh({})
    finally:
        set_log_level(None)
    text = str(refused.value)
    assert text.startswith(f"cannot mesh: the walls of solids 0 and 1 of region 1 {told} near ("), text
    x, y, z = map(float, re.search(r"near \(([^)]*)\)", text).group(1).split(", "))
    assert math.hypot(x, y) == pytest.approx(radius, abs=1e-5) and abs(z) < 1e-3, text
    log = capfd.readouterr().err
    assert [r for r in RETRIES if r in log] == [], log
