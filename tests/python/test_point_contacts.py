"""Solids that touch at a single point: a cone's tip resting on a block's face or edge, on a
cylinder's cap or on another cone's tip, inside a box that fills the space round them. The
box's region pinches to the point there; its faces and the cone's must share the tip as one
point, and every region comes out closed with its volume."""

import math

import pytest

from tolvex._native import Geometry

from test_contact_layers import area, assert_sound, region_volumes
from test_tangent_contacts import assert_faces_on_their_tetrahedra, sag_of

L_RING = [(-0.3, -0.3), (0.3, -0.3), (0.3, 0.0), (0.0, 0.0), (0.0, 0.3), (-0.3, 0.3)]


def cone(r, height):
    """Volume and side area of a cone."""
    return math.pi * r * r * height / 3, math.pi * r * math.hypot(r, height)


def touching(maxh, r1=0.5, segments=None, rest="block", tip=(0.0, 0.0)):
    """In a box of side 2 (region 1), a cone of base radius r1 and height 0.5 (region 2) with
    its tip at `tip` in z = 0, and above it what it touches there. Returns the geometry and,
    per region, its exact volume and how far its chords may take it from that."""
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    fields = {"r1": r1, "r2": 0.0, "height": 0.5, "position": (*tip, -0.5)}
    if segments:
        fields["segments"] = segments
    g.add_solid("cone", fields)
    volume, side = cone(r1, 0.5)
    exact = {2: (volume, sag_of(maxh, side, r1))}
    if rest == "block":
        g.add_solid("box", {"size": (0.6, 0.6, 0.4), "position": (-0.3, -0.3, 0.0)})
        exact[3] = (0.144, 1e-9)
    elif rest == "L-prism":
        # The tip lies inside the L's bottom, away from its inner corner.
        g.add_solid("prism", {"points": L_RING, "height": 0.4, "position": (0.1, 0.1, 0.0)})
        exact[3] = (area(L_RING) * 0.4, 1e-9)
    elif rest == "cylinder":
        g.add_solid("cylinder", {"radius": 0.5, "height": 0.3, "position": (0.15, -0.1, 0.0)})
        exact[3] = (math.pi * 0.25 * 0.3, sag_of(maxh, math.pi * 0.3, 0.5))
    else:
        # The same cone upside down, tip on tip.
        g.add_solid("cone", dict(fields, position=(*tip, 0.5), axis=(0, 0, -1)))
        exact[3] = exact[2]
    exact[1] = (8.0 - sum(v for v, _ in exact.values()), sum(s for _, s in exact.values()))
    return g, exact


@pytest.mark.parametrize(
    "maxh, r1, segments, rest, tip",
    [
        # Refused at every size: the block's face was meshed past the tip, which touched the
        # inside of one of its triangles, and no tetrahedra fill the box's region there.
        pytest.param(0.1, 0.5, None, "block", (0, 0), id="on a block, 0.1"),
        pytest.param(0.15, 0.5, None, "block", (0, 0), id="on a block, 0.15"),
        pytest.param(0.2, 0.5, None, "block", (0, 0), id="on a block, 0.2"),
        pytest.param(0.3, 0.5, None, "block", (0, 0), id="on a block, 0.3"),
        pytest.param(0.2, 0.3, 48, "block", (0, 0), id="slender, 48 segments, on a block"),
        pytest.param(0.15, 0.5, None, "L-prism", (0, 0), id="on an L-prism"),
        pytest.param(0.2, 0.5, None, "cylinder", (0, 0), id="on a cylinder's cap, off its axis"),
        # The block's edge was sampled past the tip.
        pytest.param(0.15, 0.5, None, "block", (0.3, 0.1), id="on a block's edge"),
        # Each cone's mesh made a tip of its own, at one place.
        pytest.param(0.2, 0.5, None, "cone", (0, 0), id="tip on tip"),
    ],
)
def test_a_cone_touching_with_its_tip_meshes_closed_with_its_volumes(maxh, r1, segments, rest, tip):
    g, exact = touching(maxh, r1, segments, rest, tip)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)
    for r, (volume, sag) in exact.items():
        assert volumes[r] == pytest.approx(volume, abs=sag), f"region {r}"
    # Chords lie inside a cone: its mesh holds no more than it.
    assert volumes[2] <= exact[2][0]


@pytest.mark.parametrize("maxh", [0.1, 0.2])
def test_a_cone_touching_the_inside_of_another_with_its_tip_meshes_closed_with_its_volumes(maxh):
    # The inner cone stands on its own axis inside the outer one, and only its tip reaches
    # the outer cone's side. The outer cone's mesh was made past the tip: refused with
    # edges that could not be made Delaunay round it.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -0.5)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1.0, "position": (0, 0, 0)})
    g.add_solid("cone", {"r1": 0.25, "r2": 0.0, "height": 0.7, "position": (0.1, 0, 0.1)})
    (outer, outer_side), (inner, inner_side) = cone(0.5, 1.0), cone(0.25, 0.7)
    outer_sag, inner_sag = sag_of(maxh, outer_side, 0.5), sag_of(maxh, inner_side, 0.25)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)
    assert volumes[1] == pytest.approx(8.0 - outer, abs=outer_sag)
    assert volumes[2] == pytest.approx(outer - inner, abs=outer_sag + inner_sag)
    assert volumes[3] == pytest.approx(inner, abs=inner_sag)
    assert volumes[3] <= inner


@pytest.mark.parametrize("maxh", [0.1, 0.15, 0.3])
@pytest.mark.parametrize("how", ["rests on a block", "cut by a block"])
def test_a_half_cone_whose_tip_lies_on_a_block_meshes_closed_with_its_volumes(how, maxh):
    # A block's face runs through a cone's axis: the cone's flat side lies on it, and the
    # two lines where the face meets the cone's wall meet at its tip. Run through as one
    # edge, they were sampled past the tip, which the cone's mesh keeps: resting on the
    # block, the half cone was refused from 0.15 on. Sampled at the tip by chance, as cut
    # alone at 0.1, the cone's face, which reaches its tip without going round it, was
    # cut ever finer towards it, into slivers.
    g = Geometry(maxh=maxh)
    if how == "rests on a block":
        g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -0.5)})
    cone_solid = g.add_solid("cone", {"r1": 0.5, "r2": 0.0, "height": 1.0})
    block = g.add_solid("box", {"size": (0.6, 1.2, 1.2), "position": (0, -0.6, -0.1)})
    if how == "cut by a block":
        g.intersect(cone_solid, [block])
    volume, side = cone(0.5, 1.0)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert m.quality()["min_dihedral_deg"] > 15
    volumes = region_volumes(m)
    half = volumes[2] if how == "rests on a block" else volumes[1]
    assert half == pytest.approx(volume / 2, abs=sag_of(maxh, side / 2, 0.5))
    assert half <= volume / 2
    if how == "rests on a block":
        assert volumes[3] == pytest.approx(0.864, rel=1e-9)
        assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)


@pytest.mark.parametrize(
    "rest, depth",
    [
        pytest.param("ball", 5e-4, id="in a ball, 5e-4"),
        pytest.param("ball", 1.5e-3, id="in a ball, 1.5e-3"),
        pytest.param("plate", 1e-3, id="in a plate, 1e-3"),
    ],
)
def test_a_cone_whose_tip_is_sunk_a_little_into_a_solid_meshes_closed_with_its_volumes(rest, depth):
    # The ring where the cone leaves the solid is some hundred times finer than the cone's
    # face, and the seam of its chart runs from that ring to the base: sampled at the size
    # of its middle, the seam's first chord ran a fifth of the way up the cone, the face
    # fanned out from the ring into needles, and the run was refused after seconds with
    # edges that could not be made Delaunay.
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    if rest == "ball":
        g.add_solid("sphere", {"radius": 0.4, "position": (0, 0, -0.4)})
    else:
        g.add_solid("box", {"size": (1.2, 1.2, 0.5), "position": (-0.6, -0.6, -0.5)})
    g.add_solid("cone", {"r1": 0.3, "r2": 0.0, "height": 0.6, "position": (0, 0, 0.6 - depth), "axis": (0, 0, -1)})
    volume, side = cone(0.3, 0.6)
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    assert m.quality()["min_dihedral_deg"] > 10
    volumes = region_volumes(m)
    assert sum(volumes.values()) == pytest.approx(8.0, rel=1e-9)
    assert volumes[3] == pytest.approx(volume, abs=sag_of(0.1, side, 0.3))
    assert volumes[3] <= volume
