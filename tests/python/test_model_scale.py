"""A model meshes alike at any size: the library's tolerances follow the model's own
lengths, so a model drawn at 1e-15 or at 1e15 of its unit size gets the mesh it gets at
unit size, scaled. Drawn at a power of two, whose products are exact, it gets that mesh bit
for bit. Placed far from the origin it meshes as at the origin, though its coordinates
then hold fewer digits of its shape."""

import os
import pathlib
import re

import numpy as np
import pytest

from tolvex._native import Geometry, Scope

from test_contact_layers import assert_sound, region_volumes
from test_step_import import smallest_dihedrals
from test_tangent_contacts import assert_faces_on_their_tetrahedra

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"


def cylinder_and_sphere(s, maxh=0.2):
    g = Geometry(maxh=maxh * s)
    g.add_solid("cylinder", {"radius": 0.5 * s, "height": s})
    g.add_solid("sphere", {"radius": 0.4 * s, "position": (0.3 * s, 0, s)})
    return g


def volumes(points, tets):
    a, b, c, d = (points[tets[:, i].astype(np.int64)] for i in range(4))
    return -np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0


def located(points, tets, q):
    """Whether each point of q lies in some tetrahedron (barycentric coordinates all above
    -1e-9), against every tetrahedron at once, a block of points at a time."""
    t = tets.astype(np.int64)
    a = points[t[:, 0]]
    inverse = np.linalg.inv(np.stack([points[t[:, k]] - a for k in (1, 2, 3)], axis=2))
    found = np.zeros(len(q), bool)
    for start in range(0, len(q), 256):
        block = q[start : start + 256]
        w = np.einsum("tij,ptj->pti", inverse, block[:, None, :] - a[None])
        found[start : start + 256] = ((w >= -1e-9).all(axis=2) & (w.sum(axis=2) <= 1 + 1e-9)).any(axis=1)
    return found


@pytest.fixture(scope="module")
def at_unit_size():
    m = cylinder_and_sphere(1.0).mesh({})
    v = volumes(m.points(), m.tets())
    return len(m.tets()), [v[m.tet_regions() == r].sum() for r in (1, 2)]


@pytest.mark.parametrize("s", [1e-15, 1e-12, 1e-9, 1.0, 1e9, 1e15])
def test_a_cylinder_with_a_sphere_meshes_alike_from_1e_minus_15_to_1e15(at_unit_size, s):
    # Tolerances floored at fixed lengths swallowed the model below 1e-11: at 1e-12 the
    # sphere lost a third of its volume and points of both solids lay in no tetrahedron,
    # and at 1e-14 the cylinder's side had no mesh at all.
    m = cylinder_and_sphere(s).mesh({})
    p, t, regions = m.points() / s, m.tets(), m.tet_regions()
    v = volumes(p, t)
    assert (v > 0).all()
    count, unit_volumes = at_unit_size
    assert [v[regions == r].sum() for r in (1, 2)] == pytest.approx(unit_volumes, rel=0.01)
    assert len(t) == pytest.approx(count, rel=0.05)
    # Points inside the union by more than the facets' sagitta lie in the mesh.
    q = np.random.default_rng(1).uniform([-0.5, -0.5, 0.0], [0.7, 0.5, 1.4], (3000, 3))
    margin = 0.06
    in_cylinder = (np.hypot(q[:, 0], q[:, 1]) <= 0.5 - margin) & (q[:, 2] >= margin) & (q[:, 2] <= 1 - margin)
    in_sphere = np.linalg.norm(q - [0.3, 0.0, 1.0], axis=1) <= 0.4 - margin
    q = q[in_cylinder | in_sphere]
    assert len(q) > 1000 and located(p, t, q).all()


def naca_section(s, folder):
    g = Geometry(maxh=0.3 * s)
    g.add_solid("naca0012", {"chord": s, "span": 0.5 * s})
    return g


def roofed_box_from_stl(s, folder):
    corners = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1],
                        [0.5, 0.5, 1.5]]) * s
    triangles = [[0, 2, 1], [0, 3, 2], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7], [2, 7, 6], [3, 0, 4],
                 [3, 4, 7], [4, 5, 8], [5, 6, 8], [6, 7, 8], [7, 4, 8]]
    lines = ["solid roof"]
    for tri in triangles:
        lines += ["facet normal 0 0 0", "outer loop"]
        lines += ["vertex " + " ".join(repr(float(x)) for x in corners[i]) for i in tri]
        lines += ["endloop", "endfacet"]
    path = folder / f"roof_{s!r}.stl"
    path.write_text("\n".join(lines + ["endsolid roof"]) + "\n")
    g = Geometry(maxh=0.3 * s)
    g.add_solid("import", {"path": os.fspath(path)})
    return g


def pointed_cone_in_a_torus(s, folder):
    g = Geometry(maxh=0.25 * s)
    g.add_solid("cone", {"r1": 0.6 * s, "r2": 0.0, "height": 1.2 * s})
    g.add_solid("torus", {"major_radius": 0.8 * s, "minor_radius": 0.2 * s, "position": (0, 0, 0.4 * s)})
    return g


def periodic_box_round_a_cylinder(s, folder):
    g = Geometry(maxh=0.3 * s)
    g.add_solid("box", {"size": (2 * s, s, s)})
    g.add_solid("cylinder", {"radius": 0.3 * s, "height": s, "position": (s, 0.5 * s, 0)})
    g.periodic(Scope("surf", face={"normal": (-1, 0, 0)}), Scope("surf", face={"normal": (1, 0, 0)}))
    return g


def step_sphere(s, folder):
    # The file's lengths are its points and the sphere's radius.
    text = (DATA / "occ_sphere.step").read_text()
    text = re.sub(r"(CARTESIAN_POINT\('',\()([^)]*)\)",
                  lambda m: m.group(1) + ",".join(repr(float(x) * s) for x in m.group(2).split(",")) + ")", text)
    text = re.sub(r"(SPHERICAL_SURFACE\('',#\d+,)([^)]*)\)", lambda m: m.group(1) + repr(float(m.group(2)) * s) + ")",
                  text)
    path = folder / f"sphere_{s!r}.step"
    path.write_text(text)
    g = Geometry()
    g.import_step(os.fspath(path))
    return g


@pytest.mark.parametrize("k", [-64, 50])
@pytest.mark.parametrize(
    "build",
    [lambda s, folder: cylinder_and_sphere(s), naca_section, roofed_box_from_stl, pointed_cone_in_a_torus,
     periodic_box_round_a_cylinder, step_sphere],
    ids=["cylinder and sphere", "NACA section", "STL import", "pointed cone", "periodic pair", "STEP sphere"],
)
def test_a_model_drawn_a_power_of_two_larger_or_smaller_gets_its_mesh_scaled_bit_for_bit(build, k, tmp_path):
    # Each model met a fixed length at 2^-64 (about 5e-20) or 2^50: the section's open
    # trailing edge counted as closed, the STL corners welded together, a cone's side
    # points counted as its apex (or, at 2^50, its apex points as none), every point of the
    # periodic copy matched every point of the original, the STEP model's scale was raised
    # to 1e-12.
    s = 2.0**k
    unit = build(1.0, tmp_path).mesh({})
    scaled = build(s, tmp_path).mesh({})
    np.testing.assert_array_equal(scaled.points() / s, unit.points())
    np.testing.assert_array_equal(scaled.tets(), unit.tets())
    np.testing.assert_array_equal(scaled.tet_regions(), unit.tet_regions())


def stretched_after_building(s):
    """A tube and a rod revolved about one axis and a ball above them, built at unit size with
    a size of 0.2 times s and then each stretched by s."""
    g = Geometry(maxh=0.2 * s)
    solids = [g.add_solid("revolve", {"points": [(0.4, -0.6), (0.8, -0.6), (0.8, 0.6), (0.4, 0.6)]}),
              g.add_solid("revolve", {"points": [(0, -0.8), (0.4, -0.8), (0.4, 0.8), (0, 0.8)]}),
              g.add_solid("sphere", {"radius": 0.3, "position": (0, 0, 1.2)})]
    for region, index in solids:
        g.transform((False, region, index), "stretch", (s, s, s), (0, 0, 0), 0.0)
    return g


@pytest.mark.parametrize("k", [-10, 10])
def test_a_model_stretched_after_building_with_its_size_gets_the_mesh_of_the_unstretched_one(k):
    # A revolve cuts its turn into steps and a sphere its subdivision by the size; built at
    # unit size for the size of the model scaled down by 2^10, they took a thousand times
    # as many facets (a rod in a tube ran out of memory in the assembly after 80 s), and
    # scaled up they took fewer than the size asks for. Cut for the size in their own
    # lengths, their mesh is the unit model's scaled, bit for bit.
    s = 2.0**k
    unit = stretched_after_building(1.0).mesh({})
    scaled = stretched_after_building(s).mesh({})
    np.testing.assert_array_equal(scaled.points() / s, unit.points())
    np.testing.assert_array_equal(scaled.tets(), unit.tets())


@pytest.mark.parametrize("k", [-50, 50])
def test_the_angles_of_a_surface_mesh_do_not_depend_on_its_scale(k):
    # A constant added to the product of two edge lengths against a zero length outweighed
    # the edges at 1e-15: every smallest angle of a box's surface mesh came out between 84
    # and 87 degrees.
    s = 2.0**k
    unit = cylinder_and_sphere(1.0).surface_mesh({}).min_angles()
    scaled = cylinder_and_sphere(s).surface_mesh({}).min_angles()
    assert unit.min() < 30
    np.testing.assert_array_equal(scaled, unit)


def nut_turned_on_a_plate(far, kind="nut_turned_on_a_plate"):
    g = Geometry(maxh=3.0)
    name = f"occ_{kind}_far_out.step" if far else f"occ_{kind}.step"
    assert len(g.import_step(os.fspath(DATA / name))) == 2
    return g


def nut_on_a_plate_off_the_axes(far):
    return nut_turned_on_a_plate(far, "nut_turned_on_a_plate_off_the_axes")


def frustum(far):
    g = Geometry(maxh=0.03)
    solid = g.add_solid("cone", {"r1": 0.2, "r2": 0.1, "height": 0.1})
    if far:
        g.transform((False, *solid), "translate", (2e5, -4e5, 1e5), (0, 0, 0), 0.0)
    return g


def spline_rod_through_a_plate_off_the_axes(far):
    g = Geometry(maxh=20.0)
    name = "occ_spline_rod_through_plate_turned" + ("_far_out" if far else "")
    assert len(g.import_step(os.fspath(DATA / f"{name}.step"))) == 2
    return g


def sheets_across_a_turned_box(far):
    g = Geometry(maxh=0.3)
    box = (False, *g.add_solid("box", {"size": (1, 1, 1)}))
    across = g.add_sheet("rect", {"corner": (-0.2, -0.2, 0.5), "u": (1.4, 0, 0), "v": (0, 1.4, 0)}, 7)
    upright = g.add_sheet("rect", {"corner": (0.5, -0.2, -0.2), "u": (0, 1.4, 0), "v": (0, 0, 1.4)}, 8)
    for body in (box, (True, *across), (True, *upright)):
        g.transform(body, "rotate", (0.04, -0.29, -0.78), (0.3, 0.4, 0.5), 0.39)
        if far:
            g.transform(body, "translate", (6154.0, -208299.0, 978046.0), (0, 0, 0), 0.0)
    return g


@pytest.mark.parametrize(
    "build",
    [nut_turned_on_a_plate, nut_on_a_plate_off_the_axes, frustum, spline_rod_through_a_plate_off_the_axes,
     sheets_across_a_turned_box],
    ids=["STEP nut on a plate", "STEP nut on a plate off the axes", "frustum", "STEP spline rod through a plate",
         "sheets across a turned box"])
def test_a_model_far_from_the_origin_meshes_as_at_it(build):
    # 2e5 out, nut and plate, each written to 13 digits its own way, meet only to some
    # 1e-8, hundreds of times the snap's tolerance of 1e-12 of the pair's size: their faces
    # crossed in slivers and the plate's face could not be meshed ("its boundary still
    # crosses itself"). Turned off the axes as well, the nut's bore and the plate's lay
    # 1e-7 apart, twice 1e-9 of the pair's size: taken for two cylinders, each was cut at
    # its own seams, and their facets crossed in slivers (2.4 degrees, against 25 at the
    # origin). The frustum's top circle, 0.1 above its apex, passed for the apex itself,
    # which was sought within 1e-6 of the largest coordinate (0.4). A rod through a plate,
    # both cylinders spline half turns, turned and 4e5 out: the rod's seams and the hole's
    # rim points, 5e-7 off each other's angles, cut strips that narrow, and the hole's short
    # band fanned facets from its seams across its turn grid, whose lines were also drawn
    # through its rims; the mesh kept 0-degree tetrahedra and the rod 3 % too much volume,
    # or the hole's face was refused. Two sheets across a box turned 1e6 out: the box's edge
    # crossed the sheets' two triangles at points 4e-12 apart, an edge that short, and the
    # sheet's face was refused as crossing itself.
    near, far = build(False).mesh({}), build(True).mesh({})
    for m in (near, far):
        assert_sound(m)
        assert_faces_on_their_tetrahedra(m)
    near_volumes, far_volumes = region_volumes(near), region_volumes(far)
    assert far_volumes.keys() == near_volumes.keys()
    for r, v in near_volumes.items():
        assert far_volumes[r] == pytest.approx(v, rel=1e-3)
    assert len(far.tets()) == pytest.approx(len(near.tets()), rel=0.05)
    near_angle = smallest_dihedrals(near.points(), near.tets().astype(np.int64)).min()
    far_angle = smallest_dihedrals(far.points(), far.tets().astype(np.int64)).min()
    assert far_angle > near_angle - 3.0
