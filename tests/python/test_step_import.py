"""Geometry.import_step: the solids of a STEP file added as labelled solids, its failures as
ValueError "{path}: {why}", and STEP solids meshed end to end."""

import fractions
import importlib.util
import math
import os
import re
import pathlib

import numpy as np
import pytest

from tolvex._native import Geometry, MeshError, Scope

import independent_check
from test_mesh import thin_beside_a_box
from test_sound_results import corners_inside_other_regions

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"
CUBE = DATA / "cube_mm.step"


def volumes_of_fixtures():
    """The solids' volumes as Gmsh (OpenCASCADE) reports them, by file name."""
    out = {}
    for line in (DATA / "volumes.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            name, _, volume = line.split("\t")[:3]
            out[name] = float(volume)
    return out


def signed_volumes(points, tets):
    a, b, c, d = (points[tets[:, i].astype(np.int64)] for i in range(4))
    return np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0


def cube_named(tmp_path, name):
    """The unit cube fixture with its product called `name`."""
    text = CUBE.read_text().replace("PRODUCT('cube'", f"PRODUCT('{name}'")
    path = tmp_path / "cube.step"
    path.write_text(text)
    return path


def test_a_cube_imports_as_one_labelled_solid_without_roles_and_meshes_to_its_box(tmp_path):
    g = Geometry()
    assert g.import_step(str(cube_named(tmp_path, " a "))) == [(1, 0)]
    assert g.roles(1, 0) == []
    m = g.mesh({"maxh": 0.5})
    assert m.labels()["solids"] == [{"region": 1, "label": "a"}]
    points = m.points()
    assert points.min(axis=0).tolist() == [0.0, 0.0, 0.0] and points.max(axis=0).tolist() == [1.0, 1.0, 1.0]


@pytest.mark.parametrize("name, label", [("   ", None), ("\t b c ", "b c")])
def test_a_name_is_trimmed_and_all_white_space_leaves_no_label(tmp_path, name, label):
    g = Geometry()
    g.import_step(cube_named(tmp_path, name))
    assert g.mesh({"maxh": 1}).labels()["solids"] == [{"region": 1, "label": label}]


def assembly_first(text):
    """The placement benchmark's rewrite of an assembly with its relationships written
    assembly first (bench/step/placements.py), loaded by its path."""
    path = pathlib.Path(__file__).resolve().parents[2] / "bench" / "step" / "placements.py"
    spec = importlib.util.spec_from_file_location("placements", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.assembly_first(text)


@pytest.mark.parametrize("name", ["cube_repeated.step", "cube_nested.step"])
def test_an_assembly_written_assembly_first_meshes_as_written_part_first(tmp_path, name):
    # A writer may name the assembly's representation first in a relationship; the usage
    # behind it says which is the assembly, and the transformation then carries the
    # assembly into the part. Read part first, the parts of such files were left where
    # they are drawn, one on another.
    text = (DATA / name).read_text()
    rewritten = assembly_first(text)
    assert rewritten != text
    (tmp_path / name).write_text(rewritten)
    meshes = []
    for path in (DATA / name, tmp_path / name):
        g = Geometry()
        solids = g.import_step(path)
        g.maxh = 0.5
        m = g.mesh({})
        meshes.append((solids, m.points(), m.tets()))
    assert meshes[0][0] == meshes[1][0] and len(meshes[0][0]) == {"cube_repeated.step": 3, "cube_nested.step": 5}[name]
    np.testing.assert_array_equal(meshes[0][1], meshes[1][1])
    np.testing.assert_array_equal(meshes[0][2], meshes[1][2])


def test_every_solid_of_a_file_takes_the_next_region_after_what_the_builder_holds():
    g = Geometry()
    g.add_solid("box", {"size": (1, 1, 1), "position": (-5, 0, 0)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (-9, 0, 0)}, void=True)
    assert g.import_step(DATA / "cube_repeated.step", 0.5) == [(2, 2), (3, 3), (4, 4)]
    assert g.add_solid("box", {"size": (1, 1, 1), "position": (-7, 0, 0)}) == (5, 5)


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "content, why",
    [
        (None, "No such file or directory (os error 2)"),
        (b"ISO-10303-21;\nHEADER;\xff", "stream did not contain valid UTF-8"),
        (b"ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n",
         "no solid (MANIFOLD_SOLID_BREP) in the file"),
        (b"ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1 = ;\n", None),
    ],
)
def test_a_file_that_does_not_read_is_a_value_error_naming_the_path_and_adds_nothing(tmp_path, content, why):
    path = str(tmp_path / "part.step")
    if content is not None:
        pathlib.Path(path).write_bytes(content)
    g = Geometry()
    for given in (path, FsPath(path)):
        with pytest.raises(ValueError) as caught:
            g.import_step(given)
        assert type(caught.value) is ValueError
        text = str(caught.value)
        assert text.startswith(path + ": ")
        assert why is None or text == f"{path}: {why}"
    if why is None:
        assert text.startswith(path + ": at byte ")
    assert g.add_solid("box", {"size": (1, 1, 1)}) == (1, 0)


@pytest.mark.parametrize(
    "args, text",
    [
        ((5,), "argument 'path': expected str, bytes or os.PathLike object, not int"),
        ((b"cube.step",), "argument 'path': 'bytes' object cannot be converted to 'str'"),
        ((FsPath(b"cube.step"),), "argument 'path': 'bytes' object cannot be converted to 'str'"),
        ((str(CUBE), "x"), "argument 'maxh': must be real number, not str"),
    ],
)
def test_import_step_arguments_that_do_not_convert_are_type_errors(args, text):
    g = Geometry()
    with pytest.raises(TypeError) as caught:
        g.import_step(*args)
    assert str(caught.value) == text
    assert g.add_solid("box", {"size": (1, 1, 1)}) == (1, 0)


def test_a_size_that_is_no_size_is_refused_before_any_solid_is_added():
    g = Geometry()
    with pytest.raises(ValueError, match="maxh"):
        g.import_step(CUBE, -1)
    assert g.add_solid("box", {"size": (1, 1, 1)}) == (1, 0)


@pytest.mark.parametrize(
    "name, maxh",
    [
        ("occ_drilled_block.step", None),
        ("occ_filleted_box.step", None),
        # A fillet strip of a torus written with its loop along its neighbours' loops, a
        # loft whose closed spline edges start at the end of their domain, a sphere outside
        # two holes half a turn apart, two fillets mitred at a corner and a shaft whose side
        # runs round a hole across its seam beside another hole: each closes only once read
        # for what it is.
        ("occ_fillet_strip_loops_turned.step", None),
        ("occ_loft_seam_at_domain_end.step", None),
        ("occ_sphere_drilled_through.step", None),
        ("occ_fillets_mitred_at_corner.step", None),
        # Fine enough for its chords to keep within the volume's tolerance.
        ("occ_shaft_holes_by_seam.step", 0.5),
        # A hole's side narrower than a row of its facets' grid, round across a thin wall.
        ("occ_cross_hole_in_thin_ring_wall.step", None),
        # A crescent a few thousandths wide that the bend's torus takes in, meshed on its
        # facets: splits at the middles of chords across the crescent, off the face, only
        # made more edges that no tetrahedralization keeps.
        ("occ_elbow_crescent_on_facets.step", 8.0),
        ("occ_elbow_crescent_on_facets.step", 80.0 / 15.0),
        # A groove's end arc split at the origin of the cylinder's unrolled chart: the vertex
        # there, drawn from its loop a rounding error off the origin and alone exactly on
        # it, was two chart points, and the face's mesh crossed itself.
        ("occ_groove_split_at_chart_origin.step", 20.0 / 15.0),
        ("occ_groove_split_at_chart_origin.step", 0.5),
        # A loft of degree 13, closed round its circles, read as a refit of a lower degree
        # whose two ends fell a fraction of its tolerance apart: read as open, its seam's two
        # sides were one side, and its facets folded across the skirt (untwisted: facets half
        # its height off it, which no mesh could follow; twisted: 42 of its bounds' chords
        # left open, blamed on rounding).
        ("occ_loft_skirt.step", 0.14),
        ("occ_loft_skirt.step", 0.0875),
        ("occ_loft_skirt_twisted.step", 3.5 / 15.0),
        ("occ_loft_skirt_twisted.step", 0.14),
        # The drilled sphere written as splines, meshed as the sphere and the cylinder they
        # stand for.
        ("occ_sphere_drilled_through_as_splines.step", None),
        ("occ_sphere_drilled_through_as_splines.step", 0.1),
        # A torus band between two cuts, as a run in four blocks cut the torus: one triangle
        # of its tube was no Delaunay face, and the validity tests of the one search it took
        # counted the faces of the tetrahedra across the tube in every cell they span,
        # closed or not, until the fill ran out of work: "cannot be filled".
        ("occ_torus_quarter_between_cuts.step", 0.06),
    ],
)
def test_curved_step_solids_mesh_with_positive_tets_and_their_volume(name, maxh):
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    if maxh is not None:
        g.maxh = maxh
    m = g.mesh({})
    tets = m.tets()
    assert len(tets) > 0 and (m.tet_regions() == 1).all()
    # Finished tetrahedra are orient3d-positive: negative in the usual right-handed sense.
    volumes = -signed_volumes(m.points(), tets)
    assert (volumes > 0).all()
    expected = volumes_of_fixtures()[name]
    assert abs(volumes.sum() - expected) < 0.01 * expected


@pytest.mark.parametrize(
    "name, text",
    [
        # Open CASCADE's loft of a circle (radius 10) to a 16 x 16 square 25 above it,
        # written as a closed shell of three faces: its B-spline side runs from the circle to
        # one side of the square only, between two edges up from the circle's vertex that part
        # towards that side's two corners, and the square's other three sides bound the
        # square alone. The file was read, and every mesh of it refused as a region that does
        # not close once its points are rounded to doubles.
        (
            "occ_loft_circle_to_square_open_shell.step",
            "#17: its edge #80 bounds no other face of the solid, which is open there: "
            "the solid's other such edges lie up to 8.247e0 from it",
        ),
        # occ_cylinder_of_two_half_turns.step with the vertex where its half turns meet moved
        # from (-1, 0, 0) onto the axis: each half turn becomes a whole turn from its other
        # vertex round to itself and on to the centre, and the bottom's loop runs twice round
        # the circle. No cut parts chords that run along each other the same way: they were
        # cut round after round, ten times over (4714 chords were named open), and every face
        # beside them tessellated again, for five seconds. The side is named first: the
        # bottom's edge runs on to the centre, off the cylinder by its radius.
        (
            "occ_cylinder_of_two_half_turns_vertex_on_its_axis.step",
            "#87: its edge #21 runs up to 1.000e0 off its surface, farther than its facets may stray (1.131e-2)",
        ),
        # occ_spline_pin_through_plate.step with the weights of the pin's closing row written
        # (0.92, 1): that row still runs down the seam's line, at another pace, so the spline
        # no longer closes on itself in its parameters, and the inversion places the seam's
        # samples on either side of its domain. Those chords cross the rim's all along, and
        # each round of cutting doubled them: the triangulation forcing nine thousand of them
        # across each other ran for minutes.
        (
            "occ_spline_pin_through_plate_seam_row_reweighted.step",
            "#472: its triangles leave 284 of its bounds' chords open, "
            "one from (10, 7, 8) to (9.965088623756866, 7.000203140909568, 8)",
        ),
        # occ_band_and_groove_on_a_large_ring_as_splines.step with a control point of the
        # band's spline pulled up 15.6 (3 % of the model's size): the band's rim, half a chord
        # off the surface now, folds onto itself in its parameters. Its crossing chords
        # doubled every round while the longest halved only every other round, and the
        # triangulation forcing 55 thousand of them across each other ran for minutes.
        (
            "occ_band_and_groove_on_a_large_ring_as_splines_band_point_pulled_up.step",
            "#180: its triangles leave 1772 of its bounds' chords open, "
            "one from (34.238034586625524, 11.12461179749816, -0.5) to (34.12778972403986, 11.458358021624285, -0.5)",
        ),
    ],
)
def test_a_file_whose_solid_cannot_close_is_refused_at_import_naming_the_face(name, text):
    path = os.fspath(DATA / name)
    g = Geometry()
    with pytest.raises(ValueError) as caught:
        g.import_step(path)
    assert str(caught.value) == f"{path}: {text}"
    assert g.add_solid("box", {"size": (1, 1, 1)}) == (1, 0)


@pytest.mark.parametrize(
    "name, text",
    [
        # occ_half_torus_ring_as_splines.step with the name of its rim circle's weights
        # misspelt RATIONyL_B_SPLINE_CURVE. Passed over, the circle was read with every
        # weight 1, a curve of another shape than the faces it bounds, and imported so.
        (
            "occ_half_torus_ring_as_splines_rational_curve_misspelt.step",
            "#25: unknown entity RATIONyL_B_SPLINE_CURVE in a complex B-spline curve",
        ),
        # The same with a control point of the tube's rim row moved 1.26 across: the tube
        # no longer passes through its rim, and its facets reached out to it.
        (
            "occ_half_torus_ring_as_splines_tube_pulled_off_its_rim.step",
            "#17: its edge #21 runs up to 1.208e0 off its surface, farther than its facets may stray (3.172e-1)",
        ),
        # occ_band_and_groove_on_a_large_ring_as_splines.step with a control point of the
        # groove's seam moved 1 outwards: the seam runs about the groove's radius (0.5) off
        # it, within four of the whole model's chords but twenty of the groove's own. Its
        # bounds then fold over each other in the groove's parameters, and the import took
        # half a minute cutting and triangulating them.
        (
            "occ_band_and_groove_on_a_large_ring_as_splines_groove_seam_point_moved.step",
            "#276: its edge #281 runs up to 5.187e-1 off its surface, farther than its facets may stray (1.000e-1)",
        ),
    ],
)
def test_a_file_whose_curves_as_read_do_not_bound_its_faces_is_refused_at_import_naming_them(name, text):
    path = os.fspath(DATA / name)
    with pytest.raises(ValueError) as caught:
        Geometry().import_step(path)
    assert str(caught.value) == f"{path}: {text}"


@pytest.mark.parametrize("maxh", [0.625, 6.25 / 15.0, 0.25])
def test_a_crescent_far_narrower_than_the_size_meshes_with_the_torus_that_takes_it_in(maxh):
    # The crescent, 2e-4 wide, stands across the end of the bend's torus, which takes it
    # in; its facets were a piece of the face's atlas of their own, cut along both sides a
    # hair apart, and the rounds split edges between the cuts without end. Sizes from a
    # tenth to a twenty-fifth of the model's longest side, 6.25.
    name = "occ_crescent_narrower_than_chords.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = maxh
    m = g.mesh({})
    tets = m.tets().astype(np.int64)
    assert len(tets) > 0 and (m.tet_regions() == 1).all()
    volumes = -signed_volumes(m.points(), tets)
    assert (volumes > 0).all()
    # Chords at most maxh round a tube of radius 1 cut off at most maxh**2 / 6 of it.
    expected = volumes_of_fixtures()[name]
    assert abs(volumes.sum() - expected) < maxh**2 / 6.0 * expected
    assert smallest_dihedrals(m.points(), tets).min() > 15.0


@pytest.mark.parametrize(
    "name",
    [
        "occ_crescent_narrower_than_chords.step",
        # Narrower than its rims' chords so far along that their crossings double four
        # rounds running before the halved chords part.
        "occ_crescent_crossings_growing_before_they_part.step",
    ],
)
def test_a_crescent_narrower_than_its_rims_chords_assembles_closed(name):
    # The rims' chords cross in the parameter plane; cut until they part, the face closes
    # against its neighbours.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    assert len(g.topology().regions) >= 1


def mesh_checked(g, maxh, expected):
    """Meshes at maxh; every tet positive, every triangle on at most two tets, the volume
    within 1% of the expected one. Returns the mesh."""
    g.maxh = maxh
    m = g.mesh({})
    tets = m.tets().astype(np.int64)
    volumes = -signed_volumes(m.points(), tets)
    assert len(tets) > 0 and (volumes > 0).all()
    sides = np.sort(np.concatenate([tets[:, [0, 1, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 3]], tets[:, [1, 2, 3]]]), 1)
    assert np.unique(sides, axis=0, return_counts=True)[1].max() <= 2
    assert abs(volumes.sum() - expected) < 0.01 * expected
    return m


@pytest.mark.parametrize(
    "name, divisions",
    [
        ("occ_pin_touching_its_pocket_wall.step", 25),
        ("occ_pin_touching_its_pocket_wall.step", 40),
        ("occ_pin_touching_its_pocket_wall_off_seam.step", 10),
        # The rims of the pocket and of the pin leave their common corner at no angle: their
        # segments next to it split in turn ever closer to it until they were sampled at
        # the same distances from it.
        ("occ_pin_touching_its_pocket_wall_off_seam.step", 28),
        ("occ_pin_touching_its_pocket_wall_off_seam.step", 40),
    ],
)
def test_a_pin_touching_the_wall_of_its_pocket_meshes_closed(name, divisions):
    # The void between the pin and the pocket's wall narrows to nothing along the line
    # where they touch. Splitting the edges that the region's tetrahedralization missed
    # there only moved the conflict nearer the line, rows of the two walls came to cross,
    # and the missing count grew each round; the walls now take partners facing each
    # other's points. Sizes a tenth to a fortieth of the block's side, 4.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    m = mesh_checked(g, 4.0 / divisions, volumes_of_fixtures()[name])
    # Nor do the walls of the pin and the pocket cross in the narrow gap between them.
    assert independent_check.faults(m) == independent_check.NONE
    tets = m.tets().astype(np.int64)
    sides = np.sort(np.concatenate([tets[:, [0, 1, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 3]], tets[:, [1, 2, 3]]]), 1)
    sides, uses = np.unique(sides, axis=0, return_counts=True)
    # The region closes: every edge of its boundary lies on an even number of its sides.
    outer = sides[uses == 1]
    edges = np.sort(np.concatenate([outer[:, [0, 1]], outer[:, [1, 2]], outer[:, [0, 2]]]), 1)
    assert (np.unique(edges, axis=0, return_counts=True)[1] % 2 == 0).all()


@pytest.mark.parametrize("maxh", [30.0, 12.0])
@pytest.mark.parametrize("name", ["occ_band_and_groove_on_a_large_ring.step", "occ_band_and_groove_on_a_large_ring_as_splines.step"])
def test_a_band_and_a_groove_beside_a_fillet_on_a_large_ring_stay_faces_and_mesh(name, maxh):
    # A cylinder band 0.5 high between a fillet of radius 1.5 and a groove of radius 0.5
    # on a ring of radius 36, in a part 300 across: faceted to the part's chord, the tori
    # sagged about their tubes' radius off their surfaces, the band and the groove passed
    # for the fillet's faceting error and were merged into it, and the merged face did not
    # mesh. The groove, wrapped 155 degrees, reaches past a quarter turn of its tube either
    # side of its middle, which the torus chart refused. Written as splines, the tori were
    # faceted to the part's chord as any spline is, and the fillet's face came out open.
    # Sizes a tenth and a twenty-fifth of the part. The splines are the same solid: Open
    # CASCADE reports 0.8% more volume for them, so both are held to the tori's.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    assert len(g.topology().faces()) == 8
    mesh_checked(g, maxh, volumes_of_fixtures()["occ_band_and_groove_on_a_large_ring.step"])


@pytest.mark.parametrize("maxh", [28.0 / 15, 1.12])
def test_fillets_beside_a_cylinder_faceted_far_off_beside_them_stay_faces_and_mesh(maxh):
    # Fillets 0.16 wide along a flat cut tilted on a cylinder of radius 14: the
    # cylinder's facets beside them strayed 0.07 (2.6 chords) off it, which added to the
    # fillets' own faceting error passed them for slivers, and the cylinder took them in.
    name = "occ_cylinder_flat_filleted.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    assert len(g.topology().faces()) == 6
    mesh_checked(g, maxh, volumes_of_fixtures()[name])


@pytest.mark.parametrize("maxh", [6.25, 5.0, 4.0, 3.0])
def test_a_thin_walled_tube_keeps_its_volume_through_the_moves_that_mend_its_tetrahedra(maxh):
    # Every tetrahedron spans the wall, 0.4 thick on a radius of 20, and is thin. Points
    # slid along the sides to mend them drew the sides' triangles ever wider, each move
    # by little and all the same way, until the bore's chords had added a third to the
    # wall's volume. Before that, the surface rounds flipped the bore's edges to the
    # diagonals that its tetrahedralization held across the bore, chords half again as
    # long that sagged four times the wall's thickness into it (5 % more volume at a
    # sixteenth of the length, a third more at a twelfth). Sizes a sixteenth to a
    # thirty-third of the tube's length.
    name = "occ_thin_walled_tube.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = maxh
    m = g.mesh({})
    assert not [w for w in m.warnings() if w["stage"] == "mesher.walls"]
    volumes = -signed_volumes(m.points(), m.tets())
    assert (volumes > 0).all()
    expected = volumes_of_fixtures()[name]
    assert abs(volumes.sum() - expected) < 0.02 * expected


@pytest.mark.parametrize("maxh", [10.0, 100 / 12])
def test_a_tube_whose_chords_sag_through_its_wall_warns_with_a_size_that_holds_its_volume(maxh):
    # At a tenth or a twelfth of the length a chord on the radius of 20 sags more than the
    # wall is thick: neither side's triangles can follow the wall, and the volume came out
    # a third too large with no word. The run names both sides and the size that keeps
    # their chords within the wall; meshed at that size, the tube holds its volume.
    name = "occ_thin_walled_tube.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = maxh
    warned = [w["message"] for w in g.mesh({}).warnings() if w["stage"] == "mesher.walls"]
    pattern = r"face (\d+) \(cylinder\) is a curved wall (\S+) thick .* a size of at most (\S+) on the face"
    found = [re.match(pattern, text) for text in warned]
    assert all(found) and sorted(int(f[1]) for f in found) == [0, 3]
    for f in found:
        assert float(f[2]) == pytest.approx(0.4, rel=0.01)
        g.set_maxh_on(Scope("surf", face={"id": int(f[1])}), float(f[3]))
    m = g.mesh({})
    assert not [w for w in m.warnings() if w["stage"] == "mesher.walls"]
    expected = volumes_of_fixtures()[name]
    assert abs(-signed_volumes(m.points(), m.tets()).sum() - expected) < 0.02 * expected


def test_a_gap_that_a_region_fills_between_two_solids_is_told_as_a_gap():
    # A ball in its bore, in a box: beside the circle where they touch, the box's region
    # fills a gap far narrower than the ball's chords sag. The warning called the ball "a
    # curved wall 5.6e-3 thick", though it is a gap between two other solids.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / "occ_ball_touching_its_bore_in_a_box.step")) == [(1, 0), (2, 1), (3, 2)]
    g.maxh = 0.8
    warned = [w["message"] for w in g.mesh({}).warnings() if w["stage"] == "mesher.walls"]
    pattern = r"face \d+ \(sphere\) lies (\S+) from face \d+ \(cylinder\) across a gap that region 3 fills, where "
    found = [re.match(pattern, text) for text in warned]
    assert found and all(found), warned
    assert all(0 < float(f[1]) < 0.01 for f in found)


@pytest.mark.parametrize("maxh", [100 / 15, 100 / 14])
def test_a_tube_whose_chords_sag_most_of_its_wall_says_how_far_its_volume_came_out(maxh):
    # At a fifteenth or a fourteenth of the length a chord on the radius of 20 sags over
    # half the wall but not past it: the bore's triangles stood further into the wall than
    # the outside's and the volume came out 7 to 9 % too large with no word. The run names
    # both sides, the volume as the mesh holds it against the surfaces, and a size that
    # keeps their chords within the wall; meshed at that size, the tube holds its volume.
    name = "occ_thin_walled_tube.step"
    expected = volumes_of_fixtures()[name]
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = maxh
    m = g.mesh({})
    off = -signed_volumes(m.points(), m.tets()).sum() / expected - 1
    warned = [w["message"] for w in m.warnings() if w["stage"] == "mesher.walls"]
    pattern = r"face (\d+) \(cylinder\) .* came out (\S+) % (above|below) its volume; a size of at most (\S+) on"
    found = [re.search(pattern, text) for text in warned]
    assert all(found) and sorted(int(f[1]) for f in found) == [0, 3]
    for f in found:
        assert (1 if f[3] == "above" else -1) * float(f[2]) / 100 == pytest.approx(off, abs=0.005)
        g.set_maxh_on(Scope("surf", face={"id": int(f[1])}), float(f[4]))
    m = g.mesh({})
    assert not [w for w in m.warnings() if w["stage"] == "mesher.walls"]
    assert abs(-signed_volumes(m.points(), m.tets()).sum() - expected) < 0.02 * expected


@pytest.mark.parametrize(
    "height, text",
    [
        ("26119527.027075", None),
        # At 2.6e9 the surface refit at degree 5 misses the face's edge by 0.11, seven times
        # as far as the face's facets may stray: the file imported, and its solid took ten
        # minutes to assemble before it was found open.
        (
            "2611952702.7075",
            "#71: its edge #276 runs up to 1.106e-1 off its surface, farther than its facets may stray (1.505e-2)",
        ),
    ],
)
def test_a_spline_face_with_a_control_point_pulled_far_out_imports_unless_its_refit_leaves_its_bounds(
    tmp_path, height, text
):
    # The degree-6 loft with one control point of its side far above the part. At 2.6e7 the
    # refit surface stands as a wall of narrow seed pieces beside the face's loops, and each
    # inversion of a loop point descended from scores of them (ten seconds; at 2.6e13 more
    # than five minutes). At 2.6e9 the inversion finds new crossings among the halves of
    # every cut chord, so the rounds never part them: given ten rounds in every pass of
    # tessellating again, the loops were cut thirty times over and placed again each time
    # (eleven seconds; a degree-5 loft pulled 2.6e13 out took minutes and 122,000
    # triangles); now the face has its ten rounds once.
    point = "#150 = CARTESIAN_POINT('',(-0.210708260767,-0.364957413223,\n    2.119527027075));"
    text_of_file = (DATA / "occ_degree6.step").read_text()
    assert text_of_file.count(point) == 1
    path = tmp_path / "far_control_point.step"
    path.write_text(text_of_file.replace(point, point.replace("2.119527027075", height)))
    g = Geometry()
    if text is None:
        assert g.import_step(os.fspath(path)) == [(1, 0)]
    else:
        with pytest.raises(ValueError) as caught:
            g.import_step(os.fspath(path))
        assert str(caught.value) == f"{path}: {text}"


@pytest.mark.parametrize("maxh", [4.0, 1.5])
@pytest.mark.parametrize(
    "name, unit, rel",
    [
        ("occ_pin_through_plate.step", 1.0, 0.01),
        ("occ_spline_pin_through_plate.step", 1.0, 0.01),
        ("occ_pin_through_plate_in_metres.step", 1e-3, 0.01),
        # Turned off the model's axes, the hole's facets lie on the pin's only to the
        # rounding: no double point lies exactly on a skew facet's plane, so neither the
        # snap nor the weld could make them coplanar, and each cylinder's seam lay off the
        # other's turn grid. The two cylinders crossed in slivers and half the side of the
        # hole was lost to them (24 pairs of triangles met improperly; the interface came
        # out at 34 of 75). In the spline pin's own faceting its seam's samples lay
        # between its rows, so that facets reached across a line of the grid. (Turned, the
        # model's box is larger and its circles are cut coarser, 20 steps to the turn
        # against 24: at maxh 4 the mesh of the hole's side falls 1.4 % short of the
        # cylinder.)
        ("occ_pin_through_plate_turned.step", 1.0, 0.02),
        ("occ_spline_pin_through_plate_turned.step", 1.0, 0.02),
    ],
)
def test_a_pin_in_a_hole_of_its_radius_meets_the_plate_facet_to_facet(name, unit, rel, maxh):
    # The pin was made downwards, its seam opposite the hole's: cut each at its own seam,
    # the two cylinders crossed in slivers the assembly could not close. The spline pin,
    # its circles and cylinder written as B-splines, missed the turn grid of the hole's
    # cylinder and so crossed it in slivers everywhere: its volume could not be filled.
    # In metres the hole's row between its rims strays off the pin's generators by the
    # rounding: unsnapped, pin and hole kept a sliver of void between them, lined with
    # flat tetrahedra, or failed to finish.
    g = Geometry()
    assert len(g.import_step(os.fspath(DATA / name))) == 2
    g.maxh = maxh * unit
    m = g.mesh({})
    assert not [e for e in m.log() if "meet improperly" in e["message"]]
    regions = np.sort(m.face_regions().astype(np.int64), axis=1)
    assert (1, 2) in {tuple(r) for r in regions.tolist()}
    # The whole side of the hole (radius 3, the plate 4 thick) is the interface, as facets.
    p = m.points()
    f = m.faces().astype(np.int64)
    shared = (regions[:, 0] == 1) & (regions[:, 1] == 2)
    area = np.linalg.norm(np.cross(p[f[shared, 1]] - p[f[shared, 0]], p[f[shared, 2]] - p[f[shared, 0]]), axis=1).sum() / 2
    assert area == pytest.approx(2 * np.pi * 3 * 4 * unit**2, rel=rel)
    angles = smallest_dihedrals(m.points(), m.tets().astype(np.int64))
    assert angles.min() > 15.0


@pytest.mark.parametrize("maxh", [4.0, 1.5])
def test_a_spline_bolt_and_thin_nut_through_a_plate_meet_it_facet_to_facet(maxh):
    # Each solid's circles and cylinders are its own splines, so the three cylinders agree
    # only to their last bits, and the nut holds each line of its hole at two points. The
    # assembly's snap left such few-point coordinates apart: the facets, all but
    # coplanar, crossed in slivers once rounded and the surface rounds stalled on them.
    name = "occ_spline_bolt_and_nut_through_plate.step"
    g = Geometry()
    assert len(g.import_step(os.fspath(DATA / name))) == 3
    g.maxh = maxh
    m = g.mesh({})
    assert not [w for w in m.warnings() if "meet improperly" in w["message"]]
    regions = {tuple(sorted(r)) for r in m.face_regions().tolist()}
    assert {(1, 2), (2, 3), (1, 3)} <= regions
    points, tets = m.points(), m.tets().astype(np.int64)
    volumes = -signed_volumes(points, tets)
    assert (volumes > 0).all()
    expected = volumes_of_fixtures()[name]
    assert abs(volumes.sum() - expected) < 0.01 * expected
    assert smallest_dihedrals(points, tets).min() > 5.0


def orientation_signs(a, b, c, d):
    """The sign of det(b - a, c - a, d - a) per row: in doubles where that is far from 0,
    in exact rationals where it is not."""
    det = np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a))
    scale = np.max(np.abs(np.concatenate([b - a, c - a, d - a], axis=1)), axis=1) ** 3
    signs = np.sign(det)
    for i in np.flatnonzero(np.abs(det) <= 1e-10 * scale):
        q = [[fractions.Fraction(x) for x in p[i]] for p in (a, b, c, d)]
        u, v, w = ([p[k] - q[0][k] for k in range(3)] for p in q[1:])
        cross = (v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2], v[0] * w[1] - v[1] * w[0])
        exact = sum(x * y for x, y in zip(u, cross))
        signs[i] = (exact > 0) - (exact < 0)
    return signs


def expect_sound(m):
    """Checks a volume mesh apart from the library: every triangle on at most two
    tetrahedra, two tetrahedra that share a triangle on its two sides, and every region's
    faces using each edge an even number of times."""
    points, tets = m.points(), m.tets().astype(np.int64)
    opposite = [[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]]
    tris = np.sort(np.concatenate([tets[:, o] for o in opposite]), axis=1)
    apexes = np.concatenate([tets[:, i] for i in range(4)])
    _, which, uses = np.unique(tris, axis=0, return_inverse=True, return_counts=True)
    which = which.reshape(-1)
    assert uses.max() <= 2, "a triangle on more than two tetrahedra"
    sides = orientation_signs(*(points[tris[:, k]] for k in range(3)), points[apexes])
    assert (sides != 0).all(), "a flat tetrahedron"
    by_triangle = np.argsort(which, kind="stable")
    shared = which[by_triangle][1:] == which[by_triangle][:-1]
    first, second = by_triangle[:-1][shared], by_triangle[1:][shared]
    assert (sides[first] != sides[second]).all(), "two tetrahedra on one side of their triangle"
    faces, regions = m.faces().astype(np.int64), m.face_regions().astype(np.int64)
    uses = []
    for side in range(2):
        keep = (regions[:, 0] != regions[:, 1]) & (regions[:, side] != 0)
        for a, b in ((0, 1), (1, 2), (2, 0)):
            edge = np.sort(faces[keep][:, [a, b]], axis=1)
            uses.append(np.column_stack([regions[keep, side], edge]))
    _, counts = np.unique(np.concatenate(uses), axis=0, return_counts=True)
    assert (counts % 2 == 0).all(), "a region's faces leave an edge open"


def test_bodies_touching_at_a_skew_angle_mesh_soundly_or_fail_where_they_meet():
    # Turned off the axes, the pin's facets cross the hole's (the assembly warns of 24 pairs
    # of triangles that meet improperly), and the complex came out with a triangle on three
    # tetrahedra (4201 tetrahedra at 15 divisions), reported as a success and called
    # watertight by diagnostics(). A mesh that comes back now is sound; a failure says where.
    g = Geometry()
    g.import_step(os.fspath(DATA / "occ_pin_through_plate_turned.step"))
    g.maxh = longest_side(g) / 15
    try:
        m = g.mesh({})
    except MeshError as e:
        assert str(e).startswith("cannot mesh")
        assert re.search(r"near \((-?\d+\.\d{6}, ){2}-?\d+\.\d{6}\)", str(e)), str(e)
        return
    expect_sound(m)


BALL = 30 * np.array([np.cos(np.radians(100)), np.sin(np.radians(100)), 0.0]) + [0.0, 0.0, 6.0]


@pytest.mark.parametrize("divisions", [10, 15, 25, 40])
@pytest.mark.parametrize(
    "name, solids, near",
    [
        # A ball 0.1 from the groove round a ring's bore: the groove's facets at the file's
        # chord sagged past the ball's vertices, so the assembly joined the two solids
        # where they keep apart, and the meshes of their walls crossed (refused at 25 and
        # 40 divisions, with advice to give the faces a smaller size, which cannot help).
        (
            "occ_ball_closer_to_its_groove_than_its_facets.step",
            2,
            lambda x: np.abs(np.linalg.norm(x - BALL, axis=1) - 4.95) < 0.5,
        ),
        # Two spheres overlapping by 0.01: their facets cross elsewhere than the spheres
        # do, and the walls' meshes crossed (refused at 25 and 40 divisions).
        ("occ_spheres_overlapping_less_than_their_facets_sag.step", 2, lambda x: np.abs(x[:, 0] - 0.995) < 0.2),
        # A flange 0.5 above a disc, its boss standing in the disc's bore of radius 80: the
        # rims of the bore and of the flange were cut into chords that stray 0.58 off them,
        # farther than the slot between them is wide, and the walls meeting at the bore's
        # rim folded through each other across it (refused at 40 divisions, and at sizes
        # 30, 21.84 and 18).
        (
            "occ_flange_above_a_disc_nearer_than_their_rims_chords_stray.step",
            3,
            lambda x: (np.abs(x[:, 2] - 30.25) < 1.0) & (np.abs(np.hypot(x[:, 0], x[:, 1]) - 80.0) < 2.0),
        ),
    ],
    ids=["ball in groove", "spheres overlapping", "flange above a disc"],
)
def test_solids_closer_than_their_facets_sag_are_faceted_finer_there_and_mesh_sound(name, solids, near, divisions):
    g = Geometry()
    assert len(g.import_step(os.fspath(DATA / name))) == solids
    g.maxh = longest_side(g) / divisions
    m = g.mesh({})
    expect_sound(m)
    assert corners_inside_other_regions(m, near) == 0
    volume = -signed_volumes(m.points(), m.tets()).sum()
    assert volume == pytest.approx(volumes_of_fixtures()[name], rel=0.05)


CONE = DATA / "occ_stubby_cone_crossing_at_apex.step"


def test_a_stubby_cone_s_facets_around_its_apex_face_out_and_keep_apart():
    # Its faceting fanned from the apex (a whole side of the parameters) to neighbouring
    # samples of the rim's seam: facets folded back over their neighbours, which crossed
    # them once rounded, so that the assembly warned that triangles meet improperly.
    g = Geometry(maxh=0.5)
    assert g.import_step(os.fspath(CONE)) == [(1, 0)]
    m = g.mesh({})
    assert not [w for w in m.warnings() if w["stage"] == "assemble"]
    volumes = -signed_volumes(m.points(), m.tets())
    assert (volumes > 0).all()
    # The rim's chords at this size take about 1 % of the cone.
    expected = np.pi * 2.2**2 * 2 / 3
    assert abs(volumes.sum() - expected) < 0.02 * expected


def pin_a_hair_off_its_blind_hole(maxh):
    # Its T-junction repair goes round in circles, which its assembly warns of. Set 1e-7 off:
    # within 1e-9 of the model's size (1e-8 off) the pin's wall and the hole's share their
    # faceting as walls on one cylinder, and the two assemble cleanly.
    g = Geometry(maxh=maxh)
    region, index = g.import_step(os.fspath(DATA / "occ_pin_in_blind_hole.step"))[-1]
    g.transform((False, region, index), "translate", (1e-7, -0.7e-7, 0.4e-7), (0, 0, 0), 0.0)
    return g


def test_a_pin_read_from_a_file_a_hair_off_its_hole_is_refused_at_once_by_either_run():
    # Its T-junction repair went round in circles and left tetrahedra flat across the hair at
    # every size. A solid read from a file gets no more segments: it is to be moved.
    for call in ("mesh", "surface_mesh"):
        with pytest.raises(MeshError) as refused:
            getattr(pin_a_hair_off_its_blind_hole(1.5), call)({})
        text = str(refused.value)
        assert "the gap of 1.216e-7 between face" in text and "Make the two meet exactly" in text, text
        assert "segments" not in text and "flat" not in text, text


def assembly_warnings(native_testing, result):
    if hasattr(result, "warnings"):
        return [w["message"] for w in result.warnings() if w["stage"] == "assemble"]
    return [message for stage, message in native_testing.surface_warnings(result) if stage == "assemble"]


@pytest.mark.parametrize("then", ["mesh", "surface_mesh"])
@pytest.mark.parametrize("before", [[], ["topology"], ["mesh"], ["surface_mesh"], ["topology", "mesh"]])
def test_the_assembly_s_warnings_are_in_every_result_made_on_the_model(native_testing, before, then):
    # The model is assembled once and shared: the warning came only with the run that
    # happened to assemble it, not with later ones, nor with any after a topology(). A box
    # too thin to keep any volume beside another warns, and meshes.
    expected = assembly_warnings(native_testing, thin_beside_a_box().mesh({}))
    assert expected and "keeps no volume after assembly" in expected[0]
    g = thin_beside_a_box()
    for call in before:
        getattr(g, call)(*([{}] if call != "topology" else []))
    assert assembly_warnings(native_testing, getattr(g, then)({})) == expected


def shared_step_folder():
    """The real parts kept beside the project (../shared/data/step), when they are there."""
    root = pathlib.Path(__file__).resolve().parents[2]
    for base in (root.parent, root.parent.parent):
        folder = base / "shared" / "data" / "step"
        if folder.is_dir():
            return folder
    return None


SHARED = shared_step_folder()


def test_a_cap_split_along_a_diameter_keeps_the_diameter_a_line():
    # A cylinder of two half turns fused: its top cap stays two halves split along a
    # diameter, whose two ends are those of the half circles beside it. Its edge took the
    # kind of the first curve holding both ends, a half circle, and a selection of the
    # circles took it in.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / "occ_cylinder_of_two_half_turns.step")) == [(1, 0)]
    edges = g.topology().edges()
    diameter = [e for e in edges if abs(e[3] - 2.0) < 1e-9 and abs(e[0][2] - 2.0) < 1e-12 and abs(e[1][2] - 2.0) < 1e-12]
    assert [e[4] for e in diameter] == ["line"]
    assert sorted(e[4] for e in edges) == ["circle"] * 4 + ["line"] * 3
    mesh_checked(g, 0.25, volumes_of_fixtures()["occ_cylinder_of_two_half_turns.step"])


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
@pytest.mark.parametrize("maxh", [5.0, 4.0])
def test_a_half_round_bead_split_in_half_turns_at_the_end_of_a_long_shaft_meshes(maxh):
    # The outer half of a torus tube of radius 1 on a shaft of radius 12 and length 440,
    # each face split in two half turns: the bead's faces reach a quarter turn of the tube
    # either side of their middle, which the torus chart refused; the atlas left a hole.
    # Fine enough for the shaft's chords to keep within the volume's tolerance.
    g = Geometry()
    assert g.import_step(SHARED / "repro" / "shaft_bead.step") == [(1, 0)]
    half_tube = 2 * np.pi * (12 + 4 / (3 * np.pi)) * np.pi / 2
    mesh_checked(g, maxh, np.pi * 12**2 * 442 + half_tube)


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
@pytest.mark.parametrize(
    "name, solids, assembles",
    [
        # A closed spline edge from the end of its domain, and a cone-like face whose seam
        # runs up to its apex and down again.
        ("periodic_u_cst.step", 1, True),
        # Faces beyond a cone's apex and on a spindle torus's inner sheet, read through
        # spline parameter curves written a turn over.
        ("screw.step", 1, True),
        # NURBS faces pinched to a point at one end.
        ("SampleCrankshaft4A.stp", 1, True),
        ("1385_Laufrad_1000.stp", 1, True),
        ("Block.stp", 1, True),
        ("wrenchnut.stp", 2, True),
        # Eighteen bodies touching on spline cylinders: a rod in brackets' holes, bolts
        # in a plate's.
        ("as1-oc-214.stp", 18, True),
    ],
)
def test_the_shared_real_parts_import_and_assemble(name, solids, assembles):
    g = Geometry()
    assert len(g.import_step(SHARED / name)) == solids
    if assembles:
        assert len(g.topology().regions) >= solids


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_a_screw_with_faces_beyond_a_cone_apex_and_inside_a_spindle_torus_meshes():
    g = Geometry()
    g.import_step(SHARED / "screw.step")
    g.maxh = longest_side(g) / 15
    m = g.mesh({})
    assert len(m.tets()) > 0
    assert (-signed_volumes(m.points(), m.tets()) > 0).all()


def longest_side(g):
    """The longest side of the bounding box of every region of the assembled model."""
    boxes = g.topology().region_bbox()
    return float(np.max(np.max([b[1] for b in boxes], axis=0) - np.min([b[0] for b in boxes], axis=0)))


def smallest_dihedrals(points, tets):
    """Per tetrahedron, its smallest dihedral angle in degrees, from face normals wound alike."""
    a, b, c, d = (points[tets[:, i]] for i in range(4))
    normals = [np.cross(c - b, d - b), -np.cross(d - c, a - c), np.cross(a - d, b - d), -np.cross(b - a, c - a)]
    lengths = [np.linalg.norm(n, axis=1) for n in normals]
    largest = np.full(len(tets), -1.0)
    for i in range(4):
        for j in range(i + 1, 4):
            cos = -np.einsum("ij,ij->i", normals[i], normals[j]) / (lengths[i] * lengths[j])
            largest = np.maximum(largest, cos)
    return np.degrees(np.arccos(np.clip(largest, -1.0, 1.0)))


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
@pytest.mark.parametrize("divisions", [10, 40])
def test_an_assembly_of_spline_bolts_through_a_plate_meshes_without_crossing_facets(divisions):
    # Eighteen bodies, every circle a spline of its own: bolts through a plate, nuts and
    # brackets touching them on cylinders that agree only to their last bits.
    g = Geometry()
    g.import_step(SHARED / "as1-oc-214.stp")
    g.maxh = longest_side(g) / divisions
    m = g.mesh({})
    assert not [w for w in m.warnings() if "meet improperly" in w["message"]]
    assert set(m.tet_regions().tolist()) == set(range(1, 19))
    assert (-signed_volumes(m.points(), m.tets()) > 0).all()


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_an_impeller_meshes_without_flat_tetrahedra_and_reports_its_worst_one():
    # Its fill met its slanted planar faces with slivers flat within rounding, which the
    # mesh kept and its quality report measured at 180 degrees.
    g = Geometry()
    g.import_step(SHARED / "1385_Laufrad_1000.stp")
    longest = longest_side(g)
    g.maxh = longest / 10
    m = g.mesh({})
    points, tets = m.points(), m.tets().astype(np.int64)
    volumes = -signed_volumes(points, tets)
    assert (volumes > 1e-12 * longest**3).all()
    angles = smallest_dihedrals(points, tets)
    assert m.quality()["min_dihedral_deg"] == pytest.approx(angles.min(), abs=1e-6)
    assert m.quality()["n_slivers"] == int((angles < 10).sum())


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_an_impeller_whose_torus_face_has_holes_beside_its_seam_surface_meshes_closed():
    # At a fifteenth of its longest side, a hole of its torus face lies beside the seam of
    # its unrolled chart, where the rounds once missed edges more at every round.
    g = Geometry()
    g.import_step(SHARED / "1385_Laufrad_1000.stp")
    g.maxh = longest_side(g) / 15
    s = g.surface_mesh({})
    edges = {}
    for tri in s.faces().tolist():
        for a, b in ((tri[0], tri[1]), (tri[1], tri[2]), (tri[2], tri[0])):
            edges[(a, b)] = edges.get((a, b), 0) + 1
    assert all(edges.get((b, a), 0) == n for (a, b), n in edges.items())


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_an_impeller_s_shroud_stays_whole_between_its_two_tori():
    # The shroud is a wall 8 thick between two tori of one centre circle, tubes of radius
    # 120 and 128. Each torus was faceted for its own tube alone, its facets straying up
    # to 7 off it where the blades' roots cut it, so the two skins' facets crossed in 16
    # places and the assembly joined them there: the meshed impeller had 16 holes through
    # its shroud, and at a size of a third of the wall the other skin's points fell
    # beyond the cut one's facets. Its surface has the genus of the part: 14.
    g = Geometry()
    g.import_step(SHARED / "1385_Laufrad_1000.stp")
    g.maxh = longest_side(g) / 15
    tris = g.surface_mesh({}).faces().astype(np.int64)
    edges = np.unique(np.sort(np.concatenate([tris[:, [0, 1]], tris[:, [1, 2]], tris[:, [2, 0]]]), axis=1), axis=0)
    assert len(np.unique(tris)) - len(edges) + len(tris) == 2 - 2 * 14


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_a_notch_wall_beside_a_narrow_strip_of_a_rod_stays_a_face_and_the_part_meshes():
    # The rod's end, narrower than a row of its tessellation's grid, was faceted from loop
    # to loop across half a turn, half a unit off the rod: that passed for the faceting
    # error around the notch's wall, 0.3 wide, which was merged into the rod, 0.4 off its
    # surface. The rod's mesh then ran through the notch's floor and the fill failed there.
    g = Geometry()
    g.import_step(SHARED / "Block.stp")
    walls = [
        f
        for f in g.topology().faces()
        if f[-1][0][2] >= 23.19 and f[-1][1][2] <= 24.01 and 0.78 < f[2] < 0.8
    ]
    assert len(walls) == 2
    g.maxh = longest_side(g) / 15
    m = g.mesh({})
    assert len(m.tets()) > 0
    assert (-signed_volumes(m.points(), m.tets()) > 0).all()


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_a_part_whose_curved_face_folded_along_its_outline_meshes():
    g = Geometry()
    g.import_step(SHARED / "wrenchnut.stp")
    boxes = g.topology().region_bbox()
    lo = np.min([b[0] for b in boxes], axis=0)
    hi = np.max([b[1] for b in boxes], axis=0)
    # At a twentieth of the diagonal a free corner on the outline of a tightly curved NURBS
    # face merged into the neighbour that turned a triangle over; the fold pierced the face's
    # mesh, and the region could not be filled.
    g.maxh = float(0.05 * np.linalg.norm(hi - lo))
    m = g.mesh({})
    assert len(m.tets()) > 0
    assert (-signed_volumes(m.points(), m.tets()) > 0).all()


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
def test_a_part_whose_curved_faces_meet_along_a_long_ridge_meshes_at_a_coarse_size():
    # At a tenth of its longest side the ridge between two tightly curved NURBS faces was
    # sampled at an eighth of the global size while the faces beside it were meshed at the
    # size their curvature asks: their points crowded against its long segments, and every
    # split of a missing edge made more missing.
    g = Geometry()
    g.import_step(SHARED / "wrenchnut.stp")
    g.maxh = longest_side(g) / 10
    m = g.mesh({})
    assert (-signed_volumes(m.points(), m.tets()) > 0).all()
    assert m.quality()["min_dihedral_deg"] > 10


@pytest.mark.parametrize("maxh", [1.0, 0.4, 0.25, 0.17])
@pytest.mark.parametrize(
    "name", ["occ_pointed_cone_folded_at_apex.step", "occ_wide_pointed_cone_folded_at_apex.step"]
)
def test_a_cone_closed_at_its_apex_meshes_closed_around_it_at_every_size(name, maxh):
    # The strip of a cone closes at the apex between the seam's two copies; a point in the
    # middle of the turn that reached the seam sample next to the apex on both sides folded
    # the face over itself there ("1 edges on more than two triangles") at most of these
    # sizes. Where it meshed, finishing could slide the apex down the cone, cutting off the
    # tip.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = maxh
    m = g.mesh({})
    points = m.points()
    faces = m.faces().astype(np.int64)
    edges = np.sort(np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]]), axis=1)
    _, uses = np.unique(edges, axis=0, return_counts=True)
    assert (uses == 2).all()
    # The apex stays where it is, with at least three triangles around it.
    apex = np.flatnonzero(np.linalg.norm(points - [0.0, 0.0, 10.0], axis=1) < 1e-6)
    assert len(apex) == 1 and (faces == apex[0]).any(axis=1).sum() >= 3
    volumes = -signed_volumes(points, m.tets())
    assert (volumes > 0).all()
    # Chords of the rim circle at the coarsest size take up to 3% of the narrow cone.
    expected = volumes_of_fixtures()[name]
    assert abs(volumes.sum() - expected) < 0.04 * expected
    # A needle at the apex as long as the size had its circumcentre put on the axis inside
    # it, three slivers of 5 to 13 degrees against the cone.
    assert m.quality()["min_dihedral_deg"] > 15.0


def sound_or_refused_near(g, opts, contact, reach):
    """The mesh of g when it is sound by the independent check; None when the run is refused
    for walls that cross, naming a place within `reach` of the contact."""
    try:
        m = g.mesh(opts)
    except MeshError as e:
        assert "cross" in str(e), str(e)
        place = re.search(r"near \((-?\d+\.\d+), (-?\d+\.\d+), (-?\d+\.\d+)\)", str(e))
        assert place and math.dist([float(x) for x in place.groups()], contact) < reach, str(e)
        return None
    assert independent_check.faults(m) == independent_check.NONE
    return m


@pytest.mark.parametrize("divisions", [10, 15, 25, 40, 50])
def test_a_yoke_touching_a_shaft_at_a_point_meshes(divisions):
    # A saddle tangent to a shaft at one point: a new point of the saddle's face beside a
    # corner of its patch was put onto the corner itself (the nearest-point search stood
    # still there), and the region check stopped on the two points at one place as an
    # internal error. Beside the contact the facets of the saddle and the shaft keep apart
    # where the exact surfaces have already crossed, so points lifted onto either surface
    # there lay behind the other face, or (at 50) behind the other face's surface where
    # that face's own points lay, and the faces' meshes crossed.
    # Where the exact surfaces cross though the facets keep apart, no size keeps the two
    # walls apart once their points lie on their surfaces: the run is refused there unless
    # its mesh comes out sound.
    name = "occ_saddle_yoke_touching_shaft.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = 17.0 / divisions
    m = sound_or_refused_near(g, {}, (0.0, 1.0, 0.0), 0.2)
    if m is None:
        return
    tets = m.tets().astype(np.int64)
    faces = np.sort(np.concatenate([tets[:, [0, 1, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 3]], tets[:, [1, 2, 3]]]), axis=1)
    assert (np.unique(faces, axis=0, return_counts=True)[1] <= 2).all()
    volumes = -signed_volumes(m.points(), tets)
    assert (volumes > 0).all()
    assert abs(volumes.sum() - volumes_of_fixtures()[name]) < 0.01 * volumes_of_fixtures()[name]


@pytest.mark.parametrize("divisions", [6, 10, 15, 40])
@pytest.mark.parametrize("name", ["occ_ruled_face_touching_a_shaft.step", "occ_ruled_face_bored_by_a_touching_shaft.step"])
def test_lenses_where_a_ruled_face_crosses_a_shaft_it_touches_mesh(name, divisions):
    # The face and the shaft cross along two lenses 0.58 long that taper to zero width at
    # the point where they touch, each closed by one edge from that point back to it on a
    # spline whose ends lie a hair apart. That edge was sampled as one point over and over:
    # the bored block's lens faces did not import, and the fused one lost its lens holes.
    # Fused, at a sixth of the block's side, a long edge of the face spanning the thin void
    # beside the contact kept its partners landing in triangles beside it, never split, and
    # the missing edges grew every round. Sizes a sixth to a fortieth of the side, 6.
    # Beside the lenses the exact surfaces cross where the facets keep apart: a run whose
    # walls cross there is refused.
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    if sound_or_refused_near(g, {"maxh": 6.0 / divisions}, (1.0, 0.0, 0.0), 0.2) is not None:
        mesh_checked(g, 6.0 / divisions, volumes_of_fixtures()[name])


@pytest.mark.parametrize("divisions", [9, 10, 11])
def test_lenses_whose_rims_leave_their_tip_tangent_mesh_without_slivers(divisions):
    # Two lens faces meet at the centre of a block's top, each between rims that leave the
    # tip tangent to each other and part only to 0.006 at the block's sides. Sampled each on
    # its own, the rims' samples interleaved: a sample of the one rim lay in the diametral
    # sphere of the other's segment beside it, and every split that the region checks asked
    # for interleaved anew nearer the tip. Tetrahedra of 0.02 and 0.004 degrees were left
    # there at a ninth and a tenth of the side, and at an eleventh the surface could not be
    # made Delaunay.
    name = "occ_lenses_tangent_at_a_tip.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    m = mesh_checked(g, 2.6 / divisions, volumes_of_fixtures()[name])
    assert m.quality()["min_dihedral_deg"] > 0.5


@pytest.mark.parametrize("divisions", [6, 10, 15, 40])
def test_a_ruled_face_fused_to_a_shaft_it_touches_surface_meshes_closed(divisions):
    # The shaft's seam runs through the point where the face touches it: there the two
    # faces' meshes shared triangles turned opposite ways, pockets of no volume 0.03 long
    # beside a lens, and the surface call refused the edges on four triangles that the
    # volume fill closes by itself. Each directed edge on one triangle and its reverse on
    # another, none crossing, the volume the solid's.
    name = "occ_ruled_face_touching_a_shaft.step"
    g = Geometry()
    assert g.import_step(os.fspath(DATA / name)) == [(1, 0)]
    g.maxh = 6.0 / divisions
    s = g.surface_mesh({})
    tris = s.faces().astype(np.int64)
    directed = np.concatenate([tris[:, [0, 1]], tris[:, [1, 2]], tris[:, [2, 0]]])
    keys, counts = np.unique(directed, axis=0, return_counts=True)
    assert (counts == 1).all()
    assert len(np.unique(np.sort(keys, axis=1), axis=0)) * 2 == len(keys)
    assert s.metrics()["mesher.improper_pairs"] == 0
    a, b, c = (s.points()[tris[:, i]] for i in range(3))
    volume = np.einsum("ij,ij->i", a, np.cross(b, c)).sum() / 6.0
    assert abs(volume - volumes_of_fixtures()[name]) < 0.01 * volumes_of_fixtures()[name]


@pytest.mark.skipif(SHARED is None, reason="the shared real parts are not beside the project")
@pytest.mark.parametrize(
    "divisions, flips, rounds",
    [
        (10, ["region 1: 181 edges missing where the rounds stopped, which the fill could not close",
              "round 4: 181 edges missing, more for three checks running"], 8),
        (12, [], 4),
    ],
)
def test_a_thin_conical_shell_flips_its_inside_splits_only_where_the_fill_fails(divisions, flips, rounds):
    # A funnel whose cone is a shell a unit thick, at a tenth of its longest side (about
    # 15): splits inside the cone with their neighbours left as they were crowded it with
    # long edges held inside the new points' circles, until the edges fell below the splits'
    # floor and the shell was handed to the fill with scores of them missing, which it
    # closed or not as its point order fell. Once the fill fails there, the rounds run again
    # with the splits flipping their neighbours from where the misses grew, and close the
    # shell themselves: eight rounds done, four before the flips. At a twelfth the fill
    # closes what the rounds hand on where the misses grew, and nothing flips.
    g = Geometry()
    g.import_step(SHARED / "Solid_56.step")
    g.maxh = longest_side(g) / divisions
    m = g.mesh({})
    assert "surface.past_growth" not in {e["stage"] for e in m.log()}
    told = [e["message"] for e in m.log() if e["stage"] == "surface.flip_splits"]
    assert len(told) == len(flips) and all(t.startswith(f) for t, f in zip(told, flips)), told
    assert m.metrics()["surface.split_rounds"] == rounds
    expect_sound(m)
    # The solid holds 36066 cubic millimetres; the chords of its thin walls at this size
    # stand off them by a few tenths of their unit thickness.
    assert -signed_volumes(m.points(), m.tets().astype(np.int64)).sum() == pytest.approx(36066, rel=1e-2)
