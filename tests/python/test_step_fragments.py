"""Assemblies written as fragments (Gmsh's OpenCASCADE `fragment`: each solid cut where
another crosses its wall, the pieces sharing the faces between them, every piece written on
its own). The pieces of one wall continue one another across the spline edge where the other
solid crosses it, and that edge strays from the wall within the file's uncertainty; the
pieces are one wall, never two a hair apart, and the file meshes with one region per solid
and the kernel's volume."""

import pathlib

import numpy as np
import pytest

from independent_check import NONE, SURFACE_NONE, faults, surface_faults
from test_contact_layers import region_volumes
from tolvex._native import Geometry

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"


def kernel_row(name):
    for line in (DATA / "volumes.tsv").read_text().splitlines():
        if line.startswith(name + "\t"):
            return line.split("\t")
    raise KeyError(name)


def kernel_volume(name):
    return float(kernel_row(name)[2])


def solid_volumes(name):
    """Each solid's volume in the file's order, as the kernel reads it."""
    return [float(v) for v in kernel_row(name)[3].split(",")]


def mesh_at(name, div, surface=False):
    g = Geometry()
    solids = g.import_step(DATA / name)
    boxes = np.array(g.topology().region_bbox())
    g.maxh = float(np.max(boxes[:, 1].max(axis=0) - boxes[:, 0].min(axis=0))) / div
    return solids, g.surface_mesh({}) if surface else g.mesh({})


@pytest.mark.parametrize("div", [10, 25])
@pytest.mark.parametrize(
    "name, count, rel",
    [
        ("occ_fragments_rod_through_cylinder_wall.step", 3, 0.02),  # the edge 4.8e-8 off both walls
        ("occ_fragments_ball_on_cylinder_wall.step", 3, 0.02),  # 5.0e-6 off the cylinder
        ("occ_fragments_tube_through_cylinder_wall.step", 3, 0.02),
        # A lens of two arcs, each shorter than its turn's step; the thin rod's chords lose 5 %.
        ("occ_rod_end_cut_into_a_two_arc_lens.step", 4, 0.05),
        ("occ_ball_halved_through_its_poles.step", 3, 0.02),  # two halves of one sphere within the same bounds
        ("occ_cylinder_skew_through_a_pointed_cone.step", 4, 0.02),  # two walls meeting at a small angle along a bulge
        ("occ_ball_centred_on_a_cylinder_wall.step", 3, 0.02),  # bounds through the ball's poles off its meridians
        ("occ_ball_touching_the_inside_of_a_sphere.step", 2, 0.02),  # a cavity touching the outer wall at a point
        # The ball touches the wall where the torus's seam, split there, and the ball's own
        # seam pass: the facets crossed about the point, refused at import. The torus's
        # chords at D 10 cut 4 % off it.
        ("occ_ball_touching_the_inside_of_a_torus_on_its_seam.step", 2, 0.05),
        ("occ_ball_touching_the_inside_of_a_cone_on_its_seam.step", 2, 0.05),
        # A body lying on a slab, its side split along the line or circle where they touch:
        # every corner of it lies on that one surface, yet it is as thick as it is wide.
        ("occ_rod_lying_on_a_slab_turned.step", 2, 0.05),
        ("occ_torus_lying_on_a_slab.step", 2, 0.05),
    ],
)
def test_pieces_of_one_wall_mesh_as_one_wall_with_a_region_per_solid(name, count, rel, div):
    solids, m = mesh_at(name, div)
    assert len(solids) == count
    assert sorted(np.unique(m.tet_regions()).tolist()) == sorted(r for r, _ in solids)
    assert faults(m) == NONE
    assert sum(region_volumes(m).values()) == pytest.approx(kernel_volume(name), rel=rel)


# Two faces of one closed surface bounded by the same edges are the two pieces it parts
# into, unless they run those edges alike: the halves of a sphere about its equator, each
# on its own copy of the sphere, are not one face written twice.
@pytest.mark.parametrize("div", [10, 20])
@pytest.mark.parametrize(
    "name, solids",
    [
        ("ball_of_two_faces_on_one_equator.step", 1),
        ("ball_halves_written_on_their_own.step", 2),
    ],
)
def test_faces_of_one_sphere_on_either_side_of_its_equator_are_two_faces(name, solids, div):
    g = Geometry()
    assert len(g.import_step(DATA / name)) == solids
    m = g.mesh({"maxh": 2.0 / div})
    assert faults(m) == NONE
    ball = 4.0 / 3.0 * np.pi
    assert region_volumes(m) == pytest.approx(
        {k + 1: ball / solids for k in range(solids)}, rel=0.04
    )


@pytest.mark.parametrize("div", [10, 25])
@pytest.mark.parametrize(
    "name",
    [
        # The lens's facets lay on each other and the assembly dropped it: 2 regions.
        "occ_fragments_lens_of_a_rod_dipping_0.02_into_a_wall.step",
        # Its facets crossed beside its rim, and it kept half its volume with no word.
        "occ_fragments_lens_of_a_rod_dipping_0.3_into_a_wall.step",
        # Chords of the size asked cut 95 % of it off the rod's side, with a warning only.
        "occ_fragments_lens_of_a_rod_lying_in_a_box_face.step",
        # Turned off the axes, the cylinder's lattice put corners on the lens's straight edge
        # but for the rounding: refused as a face 1e-13 from another (the same unturned meshed).
        "occ_fragments_rod_in_a_cylinder_groove_turned.step",
        # A lens 1e-3 or 2e-3 thick: the box's groove, whose corners the lens shares, passed for
        # a curved wall reaching a hair across the rod's flat, and the file was refused.
        "occ_fragments_lens_of_a_rod_lying_1e-3_into_a_box_face.step",
        "occ_fragments_lens_of_a_rod_lying_2e-3_into_a_box_face_turned.step",
    ],
)
def test_the_lens_between_a_wall_and_a_body_dipping_into_it_keeps_its_volume(name, div):
    assert_each_solid_keeps_its_volume(name, div)


# Solids that touch along a line or a circle, or at a point, close the room beside them on
# it from both sides: facets each cut to their own chords crossed there, and the file was
# refused at import.
@pytest.mark.parametrize("div", [25, 40])
@pytest.mark.parametrize(
    "name",
    [
        # On the axes the file splits the rod's side along the line; turned, it does not.
        "occ_rod_lying_on_a_slab_in_a_box.step",
        "occ_rod_lying_on_a_slab_in_a_box_turned.step",
        # The ball rests in the seat round a circle, and the seat's tip is a corner on the
        # floor; at D 25 the ball's chords cut 5 % off it.
        "occ_ball_in_a_conical_seat_reaching_the_floor.step",
        # Turned, the rod's vertex where the ball's pole rests on it lies a few bits off the pole.
        "occ_ball_resting_on_a_rod_in_a_box_turned.step",
        "occ_rods_crossed_touching_in_a_box.step",
        # On the axes the ball's pole is the file's vertex where it touches.
        "occ_ball_resting_on_a_slab_in_a_box.step",
        "occ_ball_resting_on_a_slender_torus_in_a_box.step",
    ],
)
def test_solids_touching_along_a_curve_or_at_a_point_keep_their_volumes(name, div):
    assert_each_solid_keeps_its_volume(name, div, rel=0.1)


# Where two solids touch at a point, the file's vertex there must be one point of both
# faces' meshes. The ball's pole, where the cuts between its charts meet, was given a point
# of the ball's own beside the vertex; the vertex lay on the seam of a rod's chart, or on
# the cut of a slender torus's, and was meshed past. The box's region could not be filled
# about the point, or the torus was not closed, at a size of a tenth of the box.
@pytest.mark.parametrize(
    "name",
    [
        "occ_ball_resting_on_a_slab_in_a_box.step",
        "occ_rods_crossed_touching_in_a_box.step",
        "occ_ball_resting_on_a_slender_torus_in_a_box.step",
    ],
)
def test_solids_touching_at_a_point_mesh_at_coarse_sizes(name):
    solids, m = mesh_at(name, 10)
    assert faults(m) == NONE
    volumes = region_volumes(m)
    assert sorted(volumes) == sorted(region for region, _ in solids)
    assert sum(volumes.values()) == pytest.approx(sum(solid_volumes(name)), rel=0.02)


# A ball of radius 2 centred on a wall: at 0.56 (D 40) each half keeps its volume to a few
# per cent; at 0.88 (D 25) the chords of the outer half's sphere cut 6 % off it, the size
# asked, and it is handed out so, the log telling it.
def test_each_half_of_a_small_ball_on_a_wall_keeps_its_volume():
    assert_each_solid_keeps_its_volume("occ_small_ball_on_a_wide_cylinder_wall.step", 40)


def test_the_half_of_a_small_ball_short_by_its_chords_is_handed_out_at_the_size_asked():
    name = "occ_small_ball_on_a_wide_cylinder_wall.step"
    solids, m = mesh_at(name, 25)
    assert faults(m) == NONE
    volumes = region_volumes(m)
    short = {region: 1 - volumes[region] / kernel for (region, _), kernel in zip(solids, solid_volumes(name))}
    told = [e["message"] for e in m.log() if e["stage"] == "mesher.volumes" and e["message"].startswith("region")]
    for region, lacks in short.items():
        assert lacks < 0.1, f"region {region}"
        if lacks > 0.05:
            assert any(t.startswith(f"region {region} holds") and t.endswith("cut off its curved walls") for t in told)


def assert_each_solid_keeps_its_volume(name, div, rel=0.05):
    solids, m = mesh_at(name, div)
    assert faults(m) == NONE
    volumes = region_volumes(m)
    for (region, _), kernel in zip(solids, solid_volumes(name)):
        assert volumes.get(region, 0.0) == pytest.approx(kernel, rel=rel), f"region {region}"


def test_a_ball_dented_by_a_lens_gets_its_inside_refined():
    # Some triangles of the dent the lens makes in the ball are no faces of the Delaunay
    # tetrahedra of the ball's surface points; the tetrahedra searched for there are not
    # Delaunay beside the ones kept, every point of the first rounds of refinement had the
    # whole ball in its cavity, and each was refused: most of a minute, and the ball kept
    # tetrahedra with edges over ten times the size.
    name = "occ_fragments_lens_of_a_rod_dipping_into_a_ball_wall.step"
    solids, m = mesh_at(name, 40)
    assert faults(m) == NONE
    volumes = region_volumes(m)
    for (region, _), kernel in zip(solids, solid_volumes(name)):
        assert volumes.get(region, 0.0) == pytest.approx(kernel, rel=0.05), f"region {region}"
    points = m.points()
    maxh = float(np.max(points.max(axis=0) - points.min(axis=0))) / 40
    assert m.stats()["max_edge"] < 8 * maxh


def enclosed_volumes(m):
    """Each region's volume as a surface mesh's triangles enclose it: a triangle turns
    counter-clockwise seen from its first region, so it faces out of its second."""
    p, f, r = m.points(), m.faces().astype(np.int64), m.face_regions()
    s = np.einsum("ij,ij->i", p[f[:, 0]], np.cross(p[f[:, 1]], p[f[:, 2]])) / 6.0
    return {int(k): float(s[r[:, 1] == k].sum() - s[r[:, 0] == k].sum()) for k in np.unique(r) if k != 0}


# The lens that a rod's rim leaves where it dips 0.02 into a ball, the rim's arc inside the
# ball its edge: its piece of the rod's end, narrower than the ball's facets sag, passed for a
# sliver and was merged into its piece of the rod's side, and the mesh of that one face cut
# the lens in half at every size (the run at D 10 refused); the surface run had its walls on
# four triangles, or kept no more of it than its facets enclose.
@pytest.mark.parametrize("surface", [False, True])
@pytest.mark.parametrize("div", [10, 25, 40])
def test_the_lens_a_rod_rim_leaves_in_a_ball_keeps_its_volume(div, surface):
    name = "occ_fragments_lens_of_a_rod_rim_dipping_0.02_into_a_ball.step"
    solids, m = mesh_at(name, div, surface)
    if surface:
        assert surface_faults(m) == SURFACE_NONE
        volumes = enclosed_volumes(m)
    else:
        assert faults(m) == NONE
        volumes = region_volumes(m)
    for (region, _), kernel in zip(solids, solid_volumes(name)):
        assert volumes.get(region, 0.0) == pytest.approx(kernel, rel=0.05), f"region {region}"


# The same family turned (written by bench/step_real/make_lens_family.py): the ball's facets
# have a pole on the bound of its face, where middles of facets ever nearer the pole made
# facets of three corners within rounding of one another, with no area left for the
# assembly to cut them by.
def test_a_ball_whose_facets_meet_at_a_pole_on_its_bound_assembles():
    name = "lens_family_rim_rod1.5_sph_d0.02_t35_turn.step"
    solids, m = mesh_at(name, 10)
    assert faults(m) == NONE
    volumes = region_volumes(m)
    for (region, _), kernel in zip(solids, solid_volumes(name)):
        assert volumes.get(region, 0.0) == pytest.approx(kernel, rel=0.05), f"region {region}"


@pytest.mark.parametrize("div", [15, 25])
def test_a_surface_mesh_keeps_the_two_walls_of_a_lens_thinner_than_its_chords_apart(div):
    # The lens lost, the surface mesh had two regions for three solids; kept, the meshes of
    # its two walls lay on each other and the run was refused for edges on four triangles.
    solids, m = mesh_at("occ_fragments_lens_of_a_rod_dipping_0.02_into_a_wall.step", div, surface=True)
    assert surface_faults(m) == SURFACE_NONE
    assert {r for r, _ in solids} <= set(np.unique(m.face_regions()).tolist())
