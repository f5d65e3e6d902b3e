"""A layer between two nearly coincident curved walls, far thinner than the chords of the
size asked for sag: each wall's chords must keep within a share of the layer, or the two
walls' triangles cross and the surface cannot be kept, or the layer is filled wrongly."""

import math

import pytest

from tolvex._native import Geometry

from test_contact_layers import assert_sound, region_volumes
from test_tangent_contacts import assert_faces_on_their_tetrahedra


@pytest.mark.parametrize(
    "t, maxh, segments",
    [
        # Cut at 24 segments, the walls' facets sag further than the sleeve is thick, and
        # the inner wall keeps to its facets where its surface would pass the outer's.
        pytest.param(0.002, 0.3, 24, id="facets sag past the sleeve"),
        pytest.param(0.002, 0.3, 96, id="two thousandths"),
        pytest.param(0.002, 0.2, 96, id="two thousandths, finer"),
        # Meshed, but with the sleeve nearly twice its volume.
        pytest.param(0.001, 0.3, 128, id="a thousandth"),
        pytest.param(0.0005, 0.1, 128, id="half a thousandth"),
        pytest.param(0.0005, 0.2, 24, id="half a thousandth, facets sag past it"),
    ],
)
def test_a_thin_sleeve_meshes_at_any_size_with_its_volumes(t, maxh, segments):
    # In a unit box (region 1), a sleeve (region 2) t thick round a core (region 3) of
    # radius 0.3 - t, both cut at the same angles.
    g = Geometry(maxh=maxh)
    g.add_solid("box", {"size": (1, 1, 1)})
    radii = (0.3, 0.3 - t)
    for r in radii:
        g.add_solid("cylinder", {"radius": r, "height": 1, "position": (0.5, 0.5, 0), "segments": segments})
    m = g.mesh({})
    assert_sound(m)
    assert_faces_on_their_tetrahedra(m)
    volumes = region_volumes(m)
    # Each wall stands off its surface by no more than half the sleeve (where its chords
    # are judged to lose the layer) and its facets' own sag, over its area.
    walls = [2 * math.pi * r * (t / 2 + r * (1 - math.cos(math.pi / segments))) for r in radii]
    outer, inner = math.pi * radii[0] ** 2, math.pi * radii[1] ** 2
    for r, v, allowed in ((1, 1 - outer, walls[0]), (2, outer - inner, sum(walls)), (3, inner, walls[1])):
        assert volumes[r] == pytest.approx(v, abs=allowed), f"region {r}"
