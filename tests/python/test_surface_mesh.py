"""The surface-mesh result. The accessors are checked on a result that the surface meshing
call of Geometry makes with a stand-in mesher (the test build's _native_testing): a strip
of three triangles of tag 1 in the plane z = 0 and a fin of tag 2 on the strip's edge 0-2,

    points 0 (0, 0.5, 0), 1 (1, 0.5, 0), 2 (1, 1.5, 0), 3 (1, 2.5, 0), 4 (0, 1.5, 0), 5 (0.3, 1, 1)
    triangles (0, 1, 2), (0, 2, 4), (4, 2, 3) of tag 1, (0, 2, 5) of tag 2

whose every answer is known; the others mesh with the library's own mesher."""

import errno
import gc
import json
import os
import pathlib
import sys

import numpy as np
import pytest

import independent_check
from tolvex import _native
from tolvex._native import Geometry

STEP = pathlib.Path(__file__).resolve().parents[1] / "data" / "step"

BOX = {"size": (1, 1, 1)}
POINTS = [[0, 0.5, 0], [1, 0.5, 0], [1, 1.5, 0], [1, 2.5, 0], [0, 1.5, 0], [0.3, 1, 1]]
TRIANGLES = [[0, 1, 2], [0, 2, 4], [4, 2, 3], [0, 2, 5]]
# The edges in the topology's order, and the triangles around each.
EDGES = [[0, 1], [1, 2], [0, 2], [2, 4], [0, 4], [2, 3], [3, 4], [2, 5], [0, 5]]
EDGE_TRIS = [[0], [0], [0, 1, 3], [1, 2], [1], [2], [2], [3], [3]]


def stand_in_strip(native_testing):
    g = Geometry()
    g.add_solid("box", BOX)
    return native_testing.stand_in_surface_mesh(g, {})


@pytest.fixture
def strip(native_testing):
    return stand_in_strip(native_testing)


@pytest.fixture(scope="module")
def box():
    g = Geometry(maxh=0.3)
    g.add_solid("box", BOX)
    return g.surface_mesh({})


OWNED = [
    ("faces", np.uint64, (4, 3)),
    ("face_tags", np.uint32, (4,)),
    ("face_patches", np.uint32, (4,)),
    ("face_surfaces", np.uint32, (4,)),
    ("face_regions", np.uint32, (4, 2)),
    ("surface_owners", np.uint32, (3,)),
    ("point_class", np.uint32, (6, 2)),
    ("areas", np.float64, (4,)),
    ("min_angles", np.float64, (4,)),
]


def test_the_points_are_a_read_only_view_that_keeps_its_mesh_alive(native_testing):
    strip = stand_in_strip(native_testing)
    points = strip.points()
    assert points.dtype == np.float64 and points.shape == (6, 3) and points.base is strip
    with pytest.raises(ValueError, match="read-only"):
        points[0] = 1
    del strip
    gc.collect()
    owner = points.base
    assert type(owner) is _native.PySurfaceMesh and sys.getrefcount(owner) == 3
    np.testing.assert_array_equal(points, POINTS)


@pytest.mark.parametrize("name, dtype, shape", OWNED)
def test_owned_arrays_are_fresh_writeable_copies(strip, name, dtype, shape):
    first, second = getattr(strip, name)(), getattr(strip, name)()
    assert first.dtype == dtype and first.shape == shape and first.flags.c_contiguous and first.flags.writeable
    assert not np.shares_memory(first, second)
    first[...] = 0
    np.testing.assert_array_equal(getattr(strip, name)(), second)


def test_the_arrays_hold_the_triangles(strip):
    np.testing.assert_array_equal(strip.faces(), TRIANGLES)
    np.testing.assert_array_equal(strip.face_tags(), [1, 1, 1, 2])
    np.testing.assert_array_equal(strip.face_patches(), [0, 0, 1, 2])
    np.testing.assert_array_equal(strip.face_regions(), [[1, 4294967295]] * 4)
    np.testing.assert_array_equal(strip.point_class(), [[2, 0]] * 5 + [[3, 4294967295]])
    np.testing.assert_allclose(strip.areas(), [0.5, 0.5, 0.5, 0.5 * np.sqrt(2.04)])
    np.testing.assert_allclose(strip.min_angles()[:3], [45.0] * 3)


def test_names_sets_statistics_and_repr(strip):
    assert list(strip.labels()) == ["solids", "tag_labels", "face_names", "edge_names"]
    sets = strip.sets()
    assert list(sets) == ["faces", "edges", "patches", "curves"]
    assert {k: v.tolist() for k, v in sets["patches"].items()} == {0: [0, 1], 1: [2], 2: [3]}
    assert {k: v.tolist() for k, v in sets["curves"].items()} == {7: [1]}
    assert all(v.dtype == np.int64 for v in sets["patches"].values())
    stats = strip.stats()
    assert list(stats) == ["n_points", "n_faces", "millis"] and stats["n_points"] == 6 and stats["n_faces"] == 4
    assert repr(strip) == f"SurfaceMesh(4 faces, 6 points, {stats['millis']} ms)"
    metrics = strip.metrics()
    assert metrics["stand_in.count"] == 1.0 and metrics["surface.faces"] == 4.0
    assert all(type(v) is float for v in strip.timings().values())


TOPOLOGY = [
    ("edges", np.uint32, ("E", 2)),
    ("tri_edges", np.uint32, ("F", 3)),
    ("tri_edge_sign", np.int8, ("F", 3)),
    ("tri_tags", np.int64, ("F",)),
    ("edge_tris_offsets", np.int64, ("E+1",)),
    ("edge_tris", np.int64, ("I",)),
    ("tri_patch", np.int64, ("F",)),
    ("edge_curve", np.int64, ("E",)),
    ("area", np.float64, ("F",)),
    ("normal", np.float64, ("F", 3)),
    ("grad", np.float64, ("F", 3, 3)),
]


@pytest.mark.parametrize("name", ["strip", "box"])
def test_topology_gives_its_arrays_in_order_with_their_dtypes_and_shapes(request, name):
    m = request.getfixturevalue(name)
    t = m.topology()
    assert list(t) == [key for key, _, _ in TOPOLOGY]
    n_edges = len(t["edges"])
    sizes = {"F": m.stats()["n_faces"], "E": n_edges, "E+1": n_edges + 1, "I": len(t["edge_tris"])}
    for key, dtype, shape in TOPOLOGY:
        assert t[key].dtype == dtype and t[key].shape == tuple(sizes.get(s, s) for s in shape), key
    offsets = t["edge_tris_offsets"]
    assert offsets[0] == 0 and offsets[-1] == len(t["edge_tris"]) and (np.diff(offsets) > 0).all()
    # Every triangle is on its three edges.
    np.testing.assert_array_equal(np.bincount(t["edge_tris"]), np.full(m.stats()["n_faces"], 3))
    np.testing.assert_array_equal(t["area"], m.areas())


def test_topology_of_the_strip(strip):
    t = strip.topology()
    np.testing.assert_array_equal(t["edges"], EDGES)
    offsets, tris = t["edge_tris_offsets"], t["edge_tris"]
    assert [tris[offsets[e]:offsets[e + 1]].tolist() for e in range(len(EDGES))] == EDGE_TRIS
    np.testing.assert_array_equal(t["tri_tags"], [1, 1, 1, 2])
    np.testing.assert_array_equal(t["tri_patch"], [0, 0, 1, 2])
    # Only the edge 1-2 lies on a model edge.
    np.testing.assert_array_equal(t["edge_curve"], [-1, 7] + [-1] * 7)
    np.testing.assert_allclose(t["normal"][0], [0, 0, 1])


def test_rwg_edges_pair_triangles_of_one_tag_unless_told_to_connect_them(strip):
    # Around the edge 0-2 lie the triangles 0, 1 (tag 1) and 3 (tag 2); around 2-4 the
    # triangles 1 and 2.
    pairs = strip.rwg_edges()
    assert pairs.dtype == np.int64 and pairs.tolist() == [[0, 2, 0, 1], [2, 4, 1, 2]]
    assert strip.rwg_edges(connect_tags=True).tolist() == [[0, 2, 0, 1], [0, 2, 0, 3], [2, 4, 1, 2]]
    assert strip.rwg_edges(False).tolist() == pairs.tolist()
    with pytest.raises(TypeError, match="^argument 'connect_tags': "):
        strip.rwg_edges(connect_tags=1)


def test_boundary_edges_and_edge_adjacency(strip):
    boundary = strip.boundary_edges()
    assert boundary.dtype == np.int64
    # Open edges, and the edge 0-2 where the tags of its triangles differ.
    assert boundary.tolist() == [[0, 1, 0], [1, 2, 0], [0, 2, 0], [0, 4, 1], [2, 3, 2], [3, 4, 2], [2, 5, 3],
                                 [0, 5, 3]]
    edges, tris, tags = strip.edge_adjacency()
    assert edges.dtype == tris.dtype == tags.dtype == np.int64
    np.testing.assert_array_equal(edges, EDGES)
    assert tris[0].tolist() == [0, -1] and tags[0].tolist() == [1, -1]
    assert tris[2].tolist() == [0, 1] and tags[2].tolist() == [1, 1]
    assert tris[7].tolist() == [3, -1] and tags[7].tolist() == [2, -1]


def test_a_closed_surface_has_no_boundary_edges(box):
    assert box.boundary_edges().shape == (0, 3)
    assert box.edges_on_line(0, 0.0, 0.0, 1.0).shape == (0, 2)
    # Without boundary edges no axis is looked at.
    assert box.edges_on_line(5, 0.0, 0.0, 1.0).shape == (0, 2)
    edges, tris, tags = box.edge_adjacency()
    assert (tris >= 0).all() and (tags >= 0).all()


@pytest.mark.parametrize(
    "args, kwargs, kept",
    [
        ((0, 1.0, 0.0, 2.0), {}, [[1, 2]]),
        ((0, 1.0, 0.0, 2.0), {"tol": 0.6}, [[1, 2], [2, 3]]),
        ((0, 0.0, 0.0, 3.0), {}, [[0, 4]]),
        ((1, 0.5, 0.0, 1.0), {}, [[0, 1]]),
        ((2, 0.0, 0.0, 1.0), {}, [[0, 1], [1, 2], [0, 2], [0, 4], [2, 3], [3, 4]]),
        ((), {"axis": 0, "value": 2.0, "lo": 0.0, "hi": 9.0}, []),
    ],
)
def test_edges_on_line_keeps_the_boundary_edges_on_a_segment(strip, args, kwargs, kept):
    pairs = strip.edges_on_line(*args, **kwargs)
    assert pairs.dtype == np.int64 and pairs.shape == (len(kept), 2)
    assert pairs.tolist() == kept


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((3, 1.0, 0.0, 2.0), ValueError, "edges_on_line: axis 3 is not 0, 1 or 2"),
        ((2**40, 1.0, 0.0, 2.0), ValueError, f"edges_on_line: axis {2**40} is not 0, 1 or 2"),
        ((-1, 1.0, 0.0, 2.0), OverflowError, "argument 'axis': out of range integral type conversion attempted"),
        ((1.0, 1.0, 0.0, 2.0), TypeError, None),
        ((0, "1", 0.0, 2.0), TypeError, None),
    ],
)
def test_edges_on_line_refuses_an_axis_that_is_not_0_1_or_2(strip, args, exc, text):
    with pytest.raises(exc) as caught:
        strip.edges_on_line(*args)
    assert type(caught.value) is exc
    if text is not None:
        assert str(caught.value) == text


def test_the_methods_without_parameters_refuse_arguments(strip):
    for name in ["points", "faces", "topology", "boundary_edges", "edge_adjacency", "stats", "areas"]:
        with pytest.raises(TypeError):
            getattr(strip, name)(1)


@pytest.mark.parametrize("method", ["write_msh", "write_vtu"])
def test_the_writers_write_files_and_name_the_path_on_failure(strip, tmp_path, method):
    path = tmp_path / "strip"
    path.write_text("x" * 100000)
    assert getattr(strip, method)(str(path)) is None
    text = path.read_text()
    assert "xxx" not in text and len(text) < 100000
    assert text.startswith("$MeshFormat\n4.1 0 8\n" if method == "write_msh" else "<?xml")
    missing = str(tmp_path / "missing" / "out")
    with pytest.raises(OSError) as caught:
        getattr(strip, method)(missing)
    assert str(caught.value) == f"{missing}: {os.strerror(errno.ENOENT)} (os error {errno.ENOENT})"
    nul = str(tmp_path / "a\0b")
    with pytest.raises(OSError) as caught:
        getattr(strip, method)(nul)
    assert str(caught.value) == f"{nul}: file name contained an unexpected NUL byte"
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object cannot be converted to 'str'$"):
        getattr(strip, method)(path)


def test_the_viewer_document_is_json_text_of_the_triangles(strip):
    doc = json.loads(strip.viewer_json("strip"))
    assert doc["name"] == "strip" and len(doc["points"]) == 6 and doc["tets"] == []
    with pytest.raises(TypeError, match="^argument 'name': "):
        strip.viewer_json(None)


def test_a_surface_meshing_failure_is_a_mesh_error(native_testing):
    g = Geometry()
    g.add_solid("box", BOX)
    with pytest.raises(_native.MeshError, match="^cannot mesh: the stand-in was told to fail$"):
        native_testing.stand_in_surface_mesh(g, {"target_triangles": 13})


def test_a_box_meshes_into_a_closed_surface_without_cells(box):
    assert type(box) is _native.PySurfaceMesh
    faces = box.faces()
    assert len(faces) == box.stats()["n_faces"] > 0 and faces.max() < len(box.points())
    assert abs(box.areas().sum() - 6.0) < 1e-9
    sets = box.sets()
    assert "cells" not in sets and len(sets["patches"]) == 6
    with pytest.raises(TypeError):
        _native.PySurfaceMesh()


def torus_area_where(major, minor, inside, n=1200):
    """The area of the torus about z where inside(x, y, z) holds, by the midpoint rule."""
    u = (np.arange(n) + 0.5) * (2 * np.pi / n)
    uu, vv = np.meshgrid(u, u, indexing="ij")
    ring = major + minor * np.cos(vv)
    x, y, z = ring * np.cos(uu), ring * np.sin(uu), minor * np.sin(vv)
    return float((ring * minor * (2 * np.pi / n) ** 2 * inside(x, y, z)).sum())


def in_bore(position, axis, radius, depth):
    """Whether points lie within the cylinder of a bore."""
    p, a = np.asarray(position, float), np.asarray(axis, float) / np.linalg.norm(axis)

    def inside(x, y, z):
        d = np.stack([x - p[0], y - p[1], z - p[2]])
        along = np.tensordot(a, d, axes=1)
        return ((d ** 2).sum(axis=0) - along ** 2 < radius ** 2) & (along >= 0) & (along <= depth)

    return inside


@pytest.mark.parametrize(
    "major, minor, bores",
    [
        # Blind holes from outside, from the top and from the inner equator, and two at once:
        # every loop of the torus face is a hole, none goes round the torus.
        # (position, axis, depth) of each bore.
        (1.0, 0.3, [((0.9, 0, 0), (1, 0, 0), 1.0)]),
        (1.0, 0.3, [((1.0, 0, 0.1), (0, 0, 1), 1.0)]),
        (1.0, 0.3, [((0.5, 0, 0), (1, 0, 0), 0.4), ((0, 1.0, 0.1), (0, 0, 1), 1.0)]),
        (4.0, 1.0, [((3.5, 0, 0), (1, 0, 0), 3.0)]),
    ],
)
def test_a_torus_face_with_holes_alone_is_the_torus_around_them(major, minor, bores):
    radius = 0.1 * minor / 0.3
    g = Geometry(maxh=0.1 * major)
    g.add_solid("torus", {"major_radius": major, "minor_radius": minor})
    for position, axis, depth in bores:
        g.add_solid("cylinder", {"radius": radius, "height": depth, "position": position, "axis": axis}, void=True)
    mesh = g.surface_mesh({})
    p, f = mesh.points(), mesh.faces()
    off = np.abs(np.hypot(np.hypot(p[:, 0], p[:, 1]) - major, p[:, 2]) - minor)
    on_torus = (off[f] < 1e-6 * major).all(axis=1)
    drilled = [in_bore(position, axis, radius, depth) for position, axis, depth in bores]
    exact = torus_area_where(major, minor, lambda x, y, z: ~np.any([d(x, y, z) for d in drilled], axis=0))
    assert abs(mesh.areas()[on_torus].sum() - exact) < 0.01 * exact
    # The volume mesh takes the same faces: the solid closes.
    assert g.mesh({}).stats()["n_tets"] > 0


def test_a_surface_mesh_whose_walls_cross_is_refused_in_the_volume_run_s_words():
    # A plug lifted 1e-3 out of its seat of its own angle (32 sides in 24): the facets of the
    # seat stray across the gap, and the meshes of the two cones, each on its surface, crossed
    # each other in 47 triangles, handed back with a warning.
    g = Geometry(maxh=0.1)
    g.add_solid("box", {"size": (2, 2, 2), "position": (-1, -1, -1)})
    g.add_solid("cone", {"r1": 0.5, "r2": 0.2, "height": 0.6, "position": (0, 0, 0.2), "axis": (0, 0, -1),
                         "segments": 24}, void=True)
    g.add_solid("cone", {"r1": 0.65, "r2": 0.2, "height": 0.9, "position": (0, 0, 0.5 + 1e-3), "axis": (0, 0, -1),
                         "segments": 32})
    with pytest.raises(_native.MeshError) as refused:
        g.surface_mesh({})
    text = str(refused.value)
    assert "triangles towards the outside that cross faces of another region" in text, text
    assert "narrower than the facets of face" in text and "more segments" in text, text


def two_boxes_of_one_solid_on_an_edge():
    g = Geometry(maxh=0.5)
    g.union([g.add_solid("box", BOX), g.add_solid("box", {"size": (1, 1, 1), "position": (1, 1, 0)})])
    return g


def step_part(name, divisions=None, maxh=None):
    def make():
        g = Geometry()
        g.import_step(os.fspath(STEP / name))
        boxes = np.array(g.topology().region_bbox())
        g.maxh = maxh or float((boxes[:, 1].max(axis=0) - boxes[:, 0].min(axis=0)).max()) / divisions
        return g

    return make


@pytest.mark.parametrize(
    "make",
    [
        # One solid of two boxes that touch along an edge: four of its triangles hold each
        # edge of the line, as four of its tetrahedra's faces do in the volume mesh, and the
        # surface was refused for boundary edges on more than two of its triangles.
        pytest.param(two_boxes_of_one_solid_on_an_edge, id="two boxes of one solid on an edge"),
        # A sleeve round a shaft that touches its bore along a line: the sleeve's walls close
        # in on each other there. Refused for edges on more than two of the sleeve's
        # triangles (9 of them at 10 divisions of the thin sleeve), where its walls folded
        # through each other; the volume run meshes it with every point of those walls facing
        # a partner on the other one.
        pytest.param(step_part("occ_shaft_touching_its_bore_in_a_sleeve.step", 10), id="sleeve"),
        pytest.param(step_part("occ_shaft_touching_its_bore_in_a_thin_sleeve.step", 10), id="thin sleeve"),
        # A ball 0.1 from the groove round a ring's bore: the walls' chords sagged across the
        # gap and the surface was refused for walls that cross; the volume run meshes the
        # walls there at a size whose chords keep them apart.
        pytest.param(step_part("occ_ball_closer_to_its_groove_than_its_facets.step", 10), id="ball in groove"),
        # Balls as separate bodies, two of them meeting at 16 degrees: their common edge, laid
        # where their facets cross, lies 0.08 off the circle where the spheres do, and their
        # faces' meshes crossed beside it, refused whatever the sizes; the facets refined
        # where solids of two regions pass each other at a grazing angle keep them apart.
        pytest.param(step_part("occ_balls_meeting_in_a_shallow_groove.step", maxh=0.297), id="balls in a groove"),
    ],
)
def test_a_surface_whose_volume_meshes_is_handed_back_closed_and_uncrossed(make):
    g = make()
    m = g.surface_mesh({})
    assert independent_check.surface_faults(m) == independent_check.SURFACE_NONE
    # Every face of the model, each triangle with its face's regions and tag.
    faces = g.topology().faces()
    patches = m.face_patches().astype(np.int64)
    assert set(patches.tolist()) == set(range(len(faces)))
    assert (m.face_regions() == np.array([f[3:5] for f in faces])[patches]).all()
    assert (m.face_tags() == np.array([f[5] for f in faces])[patches]).all()
