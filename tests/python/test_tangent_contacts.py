"""Solids that touch tangentially: a cylinder touching the inside of a larger one along a
line, built from the library's shapes, and a shaft touching its bore through a sleeve, read
from a STEP file. The region between them narrows to nothing along the line, and every
region still comes out closed with its volume."""

import math
import os
import pathlib

import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound, region_volumes

STEP = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"


def cylinder_touching_a_cylinder(d, maxh, segments=(24, 24)):
    """In a box of side 2 (region 1), a cylinder of radius 0.5 (region 2) and inside it one
    of radius 0.5 - d set d off its axis (region 3), touching it along a line; both 1 high.
    Returns the geometry and the regions' volumes."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cylinder", {"radius": 0.5, "height": 1, "position": (0, 0, -0.5), "segments": segments[0]})
    g.add_solid("cylinder", {"radius": 0.5 - d, "height": 1, "position": (d, 0, -0.5), "segments": segments[1]})
    outer, inner = math.pi * 0.25, math.pi * (0.5 - d) ** 2
    return g, {1: 8.0 - outer, 2: outer - inner, 3: inner}


def sag_volume(h, height):
    """How much volume the chords of a mesh of size h take from (or add to) a round wall of
    the given height: two thirds of their sag c^2 / 8r over the wall's area 2 pi r height,
    for chords c up to half again the size."""
    return math.pi * (1.5 * h) ** 2 * height / 6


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
    m = g.mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)
    # Region 2 lies between two round walls, the others beside one.
    sag = sag_volume(maxh, 1.0)
    for r, walls in ((1, 1), (2, 2), (3, 1)):
        assert volumes[r] == pytest.approx(exact[r], abs=walls * sag), f"region {r}"


def test_a_cylinder_touching_the_inside_of_one_cut_twice_as_finely_meshes_closed():
    # Cut twice as finely as the inner one, the outer cylinder leaves the line at half the
    # inner one's angle: the region between is a wedge that closes in on the line as the
    # square of the distance. Its walls face each other in pairs of points. At this size
    # the wedge is thinner than the chords sag, and finishing gives its thin layers to the
    # box with a warning: the two keep their volume together.
    g, exact = cylinder_touching_a_cylinder(0.01, 0.2, (56, 28))
    m = g.mesh({})
    assert_sound(m)
    volumes = region_volumes(m)
    sag = sag_volume(0.2, 1.0)
    assert volumes.get(1, 0.0) + volumes.get(2, 0.0) == pytest.approx(exact[1] + exact[2], abs=sag)
    assert volumes[3] == pytest.approx(exact[3], abs=sag)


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
    assert_sound(m)
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(16000.0, rel=1e-9)
    sag = sag_volume(40.0 / divisions, 10.0)
    for r, walls in ((1, 1), (2, 2), (3, 1)):
        assert volumes[r] == pytest.approx(exact[r], abs=walls * sag), f"region {r}"
