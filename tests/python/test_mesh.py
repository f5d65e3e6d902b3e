"""The volume-mesh result. The accessors are checked on a result that the meshing call of
Geometry makes with a stand-in mesher (the unit cube in Kuhn's six tetrahedra, from the
test build's _native_testing), whose every value is known; the end-to-end tests at the
bottom mesh with the library's own mesher."""

import errno
import gc
import os
import re
import sys

import numpy as np
import pytest

from tolvex import _native
from tolvex._native import Geometry

BOX = {"size": (1, 1, 1)}
NO_MESHER = "this build of the library has no volume mesher"


def stand_in_cube(native_testing):
    g = Geometry()
    g.add_solid("box", BOX)
    g.add_solid("box", {"size": (1, 1, 1), "position": (2, 0, 0)}, void=True)
    return native_testing.stand_in_mesh(g, {})


@pytest.fixture
def cube(native_testing):
    return stand_in_cube(native_testing)


def signed_volumes(points, tets):
    a, b, c, d = (points[tets[:, i].astype(np.int64)] for i in range(4))
    return np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0


VIEWS = [("points", np.float64, (8, 3)), ("tets", np.uint64, (6, 4)), ("tet_regions", np.uint32, (6,))]
OWNED = [
    ("faces", np.uint64, (12, 3)),
    ("face_tags", np.uint32, (12,)),
    ("face_patches", np.uint32, (12,)),
    ("face_surfaces", np.uint32, (12,)),
    ("face_regions", np.uint32, (12, 2)),
    ("surface_owners", np.uint32, (6,)),
    ("periodic_points", np.uint64, (2, 2)),
    ("point_class", np.uint32, (8, 2)),
    ("edges", np.uint64, (12, 2)),
]


@pytest.mark.parametrize("name, dtype, shape", VIEWS)
def test_views_are_read_only_and_keep_their_mesh_alive(native_testing, name, dtype, shape):
    cube = stand_in_cube(native_testing)
    view = getattr(cube, name)()
    assert view.dtype == dtype and view.shape == shape and view.flags.c_contiguous
    assert view.base is cube
    with pytest.raises(ValueError, match="read-only"):
        view[0] = 1
    with pytest.raises(ValueError):
        view.flags.writeable = True
    expected = view.copy()
    del cube
    gc.collect()
    # The view is the last holder of the result (besides `owner` and the call's argument),
    # and its values are intact.
    owner = view.base
    holders = sys.getrefcount(owner)
    assert type(owner) is _native.PyMesh and holders == 3
    np.testing.assert_array_equal(view, expected)
    np.testing.assert_array_equal(getattr(owner, name)(), expected)


@pytest.mark.parametrize("name, dtype, shape", OWNED)
def test_owned_arrays_are_fresh_writeable_copies(cube, name, dtype, shape):
    first, second = getattr(cube, name)(), getattr(cube, name)()
    assert first.dtype == dtype and first.shape == shape and first.flags.c_contiguous and first.flags.writeable
    assert first is not second and not np.shares_memory(first, second)
    np.testing.assert_array_equal(first, second)
    first[...] = 0
    np.testing.assert_array_equal(getattr(cube, name)(), second)


def test_the_arrays_hold_the_mesh(cube):
    points, tets = cube.points(), cube.tets()
    np.testing.assert_array_equal(points, [[i & 1, (i >> 1) & 1, (i >> 2) & 1] for i in range(8)])
    assert abs(np.abs(signed_volumes(points, tets)).sum() - 1.0) < 1e-12
    assert (cube.tet_regions() == 1).all()
    faces = cube.faces()
    # Every boundary face lies on the cube side its patch names, and tags follow patches.
    for face, patch, tag, surface in zip(faces, cube.face_patches(), cube.face_tags(), cube.face_surfaces()):
        axis, side = divmod(int(patch), 2)
        assert (points[face.astype(np.int64), axis] == side).all()
        assert tag == patch + 10 and surface == patch
    np.testing.assert_array_equal(cube.face_regions(), [[1, 4294967295]] * 12)
    np.testing.assert_array_equal(cube.surface_owners(), [1] * 6)
    np.testing.assert_array_equal(cube.periodic_points(), [[0, 1], [2, 3]])
    np.testing.assert_array_equal(cube.point_class(), [[0, i] for i in range(7)] + [[3, 4294967295]])
    # The twelve edges of the cube's sides: only those between sides of different patches.
    edges = {tuple(sorted(map(int, e))) for e in cube.edges()}
    assert len(edges) == 12 and all(bin(a ^ b).count("1") == 1 for a, b in edges)


def test_stats_and_quality_have_their_keys_in_order(cube):
    stats = cube.stats()
    assert list(stats) == [
        "n_points", "plc_points", "n_tets", "n_faces", "min_dihedral_deg", "n_slivers",
        "max_radius_edge", "max_edge", "millis",
    ]
    assert [type(v) for v in stats.values()] == [int, int, int, int, float, int, float, float, int]
    assert (stats["n_points"], stats["plc_points"], stats["n_tets"], stats["n_faces"]) == (8, 8, 6, 12)
    assert stats["n_slivers"] == 0 and abs(stats["max_edge"] - 3**0.5) < 1e-12
    assert abs(stats["min_dihedral_deg"] - 45.0) < 1e-9

    quality = cube.quality()
    assert list(quality) == [
        "n_tets", "min_dihedral_deg", "n_slivers", "max_radius_edge", "max_edge", "worst_tet",
        "worst_location", "worst_region", "regions",
    ]
    assert quality["n_tets"] == 6 and quality["worst_region"] == 1
    assert type(quality["worst_tet"]) is int and 0 <= quality["worst_tet"] < 6
    assert len(quality["worst_location"]) == 3 and all(type(x) is float for x in quality["worst_location"])
    assert quality["regions"] == [{"region": 1, "min_dihedral_deg": quality["min_dihedral_deg"], "n_tets": 6}]
    assert list(quality["regions"][0]) == ["region", "min_dihedral_deg", "n_tets"]


def test_labels_list_every_solid_of_the_builder(cube):
    assert cube.labels() == {
        "solids": [{"region": 1, "label": None}, {"region": 0, "label": None}],
        "tag_labels": {},
        "face_names": {},
        "edge_names": {},
    }
    assert list(cube.labels()) == ["solids", "tag_labels", "face_names", "edge_names"]


def test_the_run_log_in_its_forms(cube):
    log = cube.log()
    assert all(list(e) == ["level", "stage", "message", "at"] for e in log)
    mine = [(e["level"], e["stage"], e["message"]) for e in log if e["stage"] == "stand_in"]
    assert mine == [("debug", "stand_in", "cutting the cube"), ("warn", "stand_in", "this is no mesher")]
    at = [e["at"] for e in log]
    assert at == sorted(at) and all(type(t) is float for t in at)
    assert {"debug", "info", "warn"} <= {e["level"] for e in log}
    assert cube.warnings() == [e for e in log if e["level"] in ("warn", "error")]
    assert {"stage": "stand_in", "message": "this is no mesher"}.items() <= cube.warnings()[0].items()

    lines = cube.log_text().split("\n")
    assert len(lines) == len(log)
    for line, e in zip(lines, log):
        assert line == f"[{e['at']:8.3f}s {e['level']:>5} {e['stage']}] {e['message']}"

    timings = cube.timings()
    assert "assemble.total" in timings and list(timings)[-1] == "mesh.total"
    assert all(type(v) is float and v >= 0 for v in timings.values())
    # A statistic recorded twice keeps its first place and takes its last value.
    metrics = cube.metrics()
    names = [n for n in metrics if n.startswith("stand_in.")]
    assert names == ["stand_in.count", "stand_in.other"]
    assert metrics["stand_in.count"] == 2.0 and metrics["stand_in.other"] == 5.0


def test_repr_gives_counts_the_smallest_angle_and_the_time(cube):
    assert repr(cube) == f"Mesh(6 tets, 8 points, min dihedral 45.0 deg, {cube.stats()['millis']} ms)"


def test_the_methods_take_no_arguments(cube):
    for name in ["points", "tets", "stats", "log_text", "edges"]:
        with pytest.raises(TypeError):
            getattr(cube, name)(1)


def test_the_writers_write_gmsh_and_vtk_files(cube, tmp_path):
    msh, vtu = tmp_path / "cube.msh", tmp_path / "cube.vtu"
    assert cube.write_msh(str(msh)) is None and cube.write_vtu(str(vtu)) is None
    text = msh.read_text()
    assert text.startswith("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n")
    assert '\n3 1 "region_1"\n' in text and text.endswith("$EndElements\n")
    assert vtu.read_text().startswith("<?xml") and 'NumberOfCells="18"' in vtu.read_text()


# End to end, with the library's mesher.


@pytest.fixture(scope="module")
def mesher():
    """Skips while the builder's meshing calls are not yet wired to the mesher."""
    g = Geometry()
    try:
        g.mesh({})
    except _native.MeshError as e:
        if NO_MESHER in str(e):
            pytest.skip("the builder is not wired to the mesher in this build")
        raise


def test_a_box_meshes_end_to_end_into_tetrahedra_filling_it(mesher):
    g = Geometry()
    assert g.add_solid("box", {"size": (2, 1, 1), "position": (1, 0, 0)}) == (1, 0)
    m = g.mesh({"maxh": 0.25})
    points, tets, regions = m.points(), m.tets(), m.tet_regions()
    volumes = signed_volumes(points, tets)
    assert abs(np.abs(volumes).sum() - 2.0) < 1e-9
    assert (regions == 1).all() and len(tets) == m.stats()["n_tets"] > 0
    assert points[:, 0].min() == 1.0 and points[:, 0].max() == 3.0
    assert m.stats()["plc_points"] == 8 and m.stats()["n_faces"] == len(m.faces())
    assert "mesh.total" in m.timings() and m.log_text().count("\n") + 1 == len(m.log())


def test_two_solids_mesh_into_two_regions_whose_volumes_add_up(mesher):
    g = Geometry()
    g.add_solid("box", {"size": (2, 2, 1)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (0.5, 0.5, 1)})
    m = g.mesh({})
    volumes = np.abs(signed_volumes(m.points(), m.tets()))
    regions = m.tet_regions()
    assert abs(volumes[regions == 1].sum() - 4.0) < 1e-9 and abs(volumes[regions == 2].sum() - 1.0) < 1e-9
    assert [r["region"] for r in m.quality()["regions"]] == [1, 2]


def test_a_region_that_stops_at_the_point_limit_is_named_in_the_warnings(mesher):
    # Each region may refine up to max_points; one that stops there is coarser than asked,
    # which the warnings say with the limit and the longest edge left.
    g = Geometry(maxh=0.05)
    g.add_solid("box", {"size": (1, 1, 1)})
    m = g.mesh({"max_points": 2000})
    warned = [w["message"] for w in m.warnings() if w["stage"] == "volume.refine"]
    assert len(warned) == 1
    assert warned[0].startswith("region 1 stopped at the point limit (max_points = 2000) with edges up to ")
    assert not [w for w in g.mesh({"max_points": 10**7, "maxh": 0.2}).warnings() if w["stage"] == "volume.refine"]


@pytest.mark.parametrize("segments", [3, 4, 24])
def test_a_cylinder_of_few_segments_meshes_its_side_and_caps_onto_the_cylinder(mesher, segments):
    # Three segments make a triangular prism whose caps have every corner on the cylinder.
    g = Geometry(maxh=0.3)
    g.add_solid("cylinder", {"radius": 1, "height": 2, "segments": segments})
    m = g.mesh({})
    volume = np.abs(signed_volumes(m.points(), m.tets())).sum()
    assert abs(volume - 2 * np.pi) < 0.03 * 2 * np.pi
    assert len(set(m.face_patches().tolist())) == 3


def test_a_mesh_without_tetrahedra_gives_empty_arrays_of_the_right_shapes(mesher):
    m = Geometry().mesh({})
    assert m.tets().shape == (0, 4) and m.tet_regions().shape == (0,) and m.points().shape == (0, 3)
    assert m.faces().shape == (0, 3) and m.face_regions().shape == (0, 2) and m.edges().shape == (0, 2)
    assert m.stats()["n_tets"] == 0


def test_a_result_outlives_its_builder_and_builders_mesh_again(mesher):
    g = Geometry(maxh=0.5)
    g.add_solid("box", BOX)
    first = g.mesh({})
    tets = first.tets()
    del g, first
    gc.collect()
    assert tets.shape[0] > 0 and int(tets.max()) < 10**6


def test_arrays_without_numpy_fail_with_the_capsule_text_until_numpy_can_be_loaded(mesher, run_python):
    out = run_python(
        "import sys\n"
        "sys.modules['numpy'] = None  # numpy cannot be imported\n"
        "from tolvex import _native\n"
        "m = _native.Geometry().mesh({})\n"
        "try:\n"
        "    m.points()\n"
        "except ImportError as e:\n"
        "    print(str(e).startswith('Failed to access NumPy array API capsule'))\n"
        "del sys.modules['numpy']\n"
        "print(m.tets().shape)\n"
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["True", "(0, 4)"]


# Sets, report, topology, diagnostics and finite-volume quality.


@pytest.fixture(scope="module")
def box():
    """A unit box meshed by the library's own mesher, with its builder."""
    g = Geometry(maxh=0.3)
    g.add_solid("box", BOX)
    return g.mesh({})


def test_sets_have_int64_ids_under_their_keys_in_order(box):
    sets = box.sets()
    assert list(sets) == ["cells", "faces", "edges", "patches", "curves"]
    n_tets = box.stats()["n_tets"]
    np.testing.assert_array_equal(sets["cells"]["region_1"], np.arange(n_tets))
    assert list(sets["patches"]) == sorted(sets["patches"]) and len(sets["patches"]) == 6
    for group in sets.values():
        for ids in group.values():
            assert ids.dtype == np.int64 and ids.ndim == 1
    # The boundary faces are those of the view with one tetrahedron.
    face_tets = box.topology()["face_tets"]
    np.testing.assert_array_equal(sets["faces"]["boundary"], np.flatnonzero(face_tets[:, 1] == -1))


def test_the_report_is_text_made_anew(box):
    report = box.report()
    assert type(report) is str and report == box.report() and str(box.stats()["n_tets"]) in report


TOPOLOGY = [
    ("edges", np.uint32, ("E", 2)),
    ("faces", np.uint32, ("G", 3)),
    ("tet_edges", np.uint32, ("T", 6)),
    ("tet_edge_sign", np.int8, ("T", 6)),
    ("tet_faces", np.uint32, ("T", 4)),
    ("tet_face_sign", np.int8, ("T", 4)),
    ("tet_face_perm", np.uint8, ("T", 4)),
    ("face_edges", np.uint32, ("G", 3)),
    ("face_tets", np.int64, ("G", 2)),
    ("face_patch", np.int64, ("G",)),
    ("face_tag", np.uint32, ("G",)),
    ("face_regions", np.uint32, ("G", 2)),
    ("edge_curve", np.int64, ("E",)),
    ("volume", np.float64, ("T",)),
    ("grad", np.float64, ("T", 4, 3)),
    ("face_area", np.float64, ("G",)),
    ("face_normal", np.float64, ("G", 3)),
]


def test_topology_gives_its_arrays_in_order_with_their_dtypes_and_shapes(box):
    topology = box.topology()
    assert list(topology) == [name for name, _, _ in TOPOLOGY]
    sizes = {"T": box.stats()["n_tets"], "E": len(topology["edges"]), "G": len(topology["faces"])}
    for name, dtype, shape in TOPOLOGY:
        array = topology[name]
        assert array.dtype == dtype and array.shape == tuple(sizes.get(s, s) for s in shape), name
        assert array.flags.c_contiguous and array.flags.writeable
    # Owned copies: two calls give equal arrays that share nothing.
    again = box.topology()
    for name in topology:
        np.testing.assert_array_equal(topology[name], again[name])
        assert not np.shares_memory(topology[name], again[name])


def test_topology_face_tets_have_minus_one_exactly_at_the_boundary_faces(box):
    topology = box.topology()
    face_tets = topology["face_tets"]
    outer = face_tets[:, 1] == -1
    # One region: the faces with one tetrahedron are the boundary faces, each on a model face.
    assert outer.sum() == box.stats()["n_faces"] and (face_tets[:, 0] >= 0).all()
    assert (topology["face_patch"][outer] >= 0).all() and (topology["face_patch"][~outer] == -1).all()
    assert abs(topology["volume"].sum() - 1.0) < 1e-9
    # Every tetrahedron appears on exactly four faces.
    sides = face_tets[face_tets >= 0]
    np.testing.assert_array_equal(np.bincount(sides), np.full(box.stats()["n_tets"], 4))


DIAGNOSTICS = [
    ("n_tets", int), ("n_points", int), ("n_faces", int), ("min_dihedral_deg", float),
    ("mean_min_dihedral_deg", float), ("dihedral_histogram", list), ("n_slivers", int),
    ("max_radius_edge", float), ("watertight", bool), ("n_nonmanifold_edges", int), ("n_straddlers", int),
    ("n_bridge_faces", int), ("max_surface_deviation", float), ("region_volumes", list), ("fidelity", dict),
    ("defects", list),
]
FIDELITY = ["mesh_to_plc", "plc_to_mesh", "excess_area", "uncovered_area", "feature_dev", "feature_missed",
            "mislabeled_area"]


def test_diagnostics_of_a_meshed_box_hold_its_checks_and_its_fidelity(box):
    d = box.diagnostics()
    assert [(k, type(v)) for k, v in d.items()] == DIAGNOSTICS
    stats = box.stats()
    assert (d["n_tets"], d["n_points"], d["n_faces"]) == (stats["n_tets"], stats["n_points"], stats["n_faces"])
    assert len(d["dihedral_histogram"]) == 18 and sum(d["dihedral_histogram"]) == stats["n_tets"]
    assert d["watertight"] and d["n_nonmanifold_edges"] == 0
    assert len(d["region_volumes"]) == 1 and list(d["region_volumes"][0]) == ["region", "volume"]
    assert d["region_volumes"][0]["region"] == 1 and abs(d["region_volumes"][0]["volume"] - 1.0) < 1e-9
    assert list(d["fidelity"]) == FIDELITY and all(type(v) is float for v in d["fidelity"].values())
    assert d["fidelity"]["uncovered_area"] < 1e-9 and d["fidelity"]["excess_area"] < 1e-9
    for defect in d["defects"]:
        assert list(defect) == ["kind", "pos", "value"] and len(defect["pos"]) == 3


def test_diagnostics_of_the_stand_in_list_the_fidelity_defects_after_the_diagnosis(cube):
    d = cube.diagnostics()
    # The stand-in's faces carry made-up model faces, so the fidelity finds them mislabeled.
    assert d["n_slivers"] == 0 and d["fidelity"]["mislabeled_area"] > 0
    assert [e["kind"] for e in d["defects"]] == ["mislabeled"] * len(d["defects"]) and d["defects"]


def test_diagnostics_and_the_viewer_document_release_the_interpreter_lock(native_testing, run_python):
    # While the call runs in one thread, another thread runs Python code and finds the
    # result borrowed; a call that kept the lock could never be caught in the act.
    out = run_python(
        "import threading\n"
        "import native_testing\n"
        "from tolvex import _native\n"
        "t = native_testing.load()\n"
        "g = _native.Geometry(maxh=0.08)\n"
        "g.add_solid('box', {'size': (1, 1, 1)})\n"
        "m = g.mesh({})\n"
        "for call in (lambda: m.diagnostics(), lambda: m.viewer_json('box')):\n"
        "    done = threading.Event()\n"
        "    def work():\n"
        "        for _ in range(200):\n"
        "            call()\n"
        "            if done.is_set():\n"
        "                break\n"
        "        done.set()\n"
        "    thread = threading.Thread(target=work)\n"
        "    thread.start()\n"
        "    seen = None\n"
        "    while not done.is_set():\n"
        "        try:\n"
        "            t.take_exclusively(m)\n"
        "        except RuntimeError as e:\n"
        "            seen = str(e)\n"
        "            done.set()\n"
        "    thread.join()\n"
        "    print(seen)\n"
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["Already borrowed", "Already borrowed"]


FVM = [
    ("cells", int), ("faces", int), ("non_orthogonality", np.ndarray), ("skewness", np.ndarray),
    ("max_non_orthogonality", float), ("mean_non_orthogonality", float), ("max_skewness", float),
    ("severely_non_orthogonal", int), ("max_openness", float), ("volumes", np.ndarray),
]


@pytest.mark.parametrize("polyhedral", [False, True])
def test_fvm_quality_counts_the_cells_of_the_tetrahedra_or_of_their_dual(box, polyhedral):
    q = box.fvm_quality(polyhedral=polyhedral)
    assert [(k, type(v)) for k, v in q.items()] == FVM
    stats = box.stats()
    # The dual has one cell per node (one region, so one zone at every node).
    assert q["cells"] == (stats["n_points"] if polyhedral else stats["n_tets"])
    if not polyhedral:
        assert q["faces"] == len(box.topology()["faces"])
    assert q["non_orthogonality"].dtype == q["skewness"].dtype == np.float64
    assert q["non_orthogonality"].shape == q["skewness"].shape == (q["faces"],)
    assert q["volumes"].shape == (q["cells"],) and abs(q["volumes"].sum() - 1.0) < 1e-9
    assert q["max_openness"] < 1e-9


def test_fvm_quality_takes_a_bool_only(box):
    assert box.fvm_quality()["cells"] == box.stats()["n_tets"]
    with pytest.raises(TypeError, match="^argument 'polyhedral': "):
        box.fvm_quality(polyhedral=1)
    with pytest.raises(TypeError):
        box.fvm_quality(True, 1)


# The second-order form and the writers.

SECOND_ORDER = [("points", np.float64, 3), ("tets", np.int64, 10), ("faces", np.int64, 6)]


@pytest.mark.parametrize("name", ["cube", "box"])
def test_second_order_arrays_extend_the_mesh(request, name):
    m = request.getfixturevalue(name)
    so = m.second_order()
    assert list(so) == ["points", "tets", "faces", "volumes", "curved", "straightened"]
    stats = m.stats()
    for key, dtype, width in SECOND_ORDER:
        assert so[key].dtype == dtype and so[key].ndim == 2 and so[key].shape[1] == width, key
    assert len(so["tets"]) == stats["n_tets"] and len(so["faces"]) == stats["n_faces"]
    assert so["volumes"].dtype == np.float64 and so["volumes"].shape == (stats["n_tets"],)
    assert type(so["curved"]) is int and type(so["straightened"]) is int
    # The mesh's points come first, unchanged; the midside nodes follow, one per edge.
    n = stats["n_points"]
    np.testing.assert_array_equal(so["points"][:n], m.points())
    assert len(so["points"]) == n + len(m.topology()["edges"])
    assert abs(so["volumes"].sum() - 1.0) < 1e-9 and (so["volumes"] > 0).all()
    # Corners are mesh points, midside nodes new points.
    assert so["tets"][:, :4].max() < n and so["tets"][:, 4:].min() >= n


def second_order_vtu(so, regions):
    """The second-order VTU text built line by line from its layout."""
    def num(x):
        return np.format_float_positional(x, trim="-")

    lines = [
        '<?xml version="1.0"?>',
        '<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">',
        "<UnstructuredGrid>",
        f'<Piece NumberOfPoints="{len(so["points"])}" NumberOfCells="{len(so["tets"])}">',
        '<Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">',
        *(" ".join(num(x) for x in p) for p in so["points"]),
        "</DataArray></Points>",
        "<Cells>",
        '<DataArray type="Int64" Name="connectivity" format="ascii">',
        *(" ".join(str(v) for v in t) for t in so["tets"]),
        "</DataArray>",
        '<DataArray type="Int64" Name="offsets" format="ascii">',
        *(str(10 * (i + 1)) for i in range(len(so["tets"]))),
        "</DataArray>",
        '<DataArray type="UInt8" Name="types" format="ascii">',
        *("24" for _ in so["tets"]),
        "</DataArray>",
        "</Cells>",
        '<CellData Scalars="region">',
        '<DataArray type="Int64" Name="region" format="ascii">',
        *(str(r) for r in regions),
        "</DataArray>",
        "</CellData>",
        "</Piece>",
        "</UnstructuredGrid>",
        "</VTKFile>",
    ]
    return "".join(line + "\n" for line in lines)


def test_the_second_order_vtu_follows_its_layout_byte_for_byte(cube, tmp_path):
    path = tmp_path / "cube2.vtu"
    path.write_text("left over from before " * 1000)
    assert cube.write_vtu_second_order(str(path)) is None
    text = path.read_text()
    assert text == second_order_vtu(cube.second_order(), cube.tet_regions())
    # 21 fixed lines around one line per point and four per ten-node tetrahedron.
    assert len(text.splitlines()) == 21 + 27 + 4 * 6
    assert "\n0.5 0 0\n" in text and "\n10\n20\n" in text


def test_the_second_order_vtu_of_a_mesh_without_tetrahedra_has_empty_arrays(tmp_path):
    m = Geometry().mesh({})
    so = m.second_order()
    assert so["tets"].shape == (0, 10) and so["faces"].shape == (0, 6) and so["points"].shape == (0, 3)
    path = tmp_path / "empty.vtu"
    m.write_vtu_second_order(str(path))
    text = path.read_text()
    assert len(text.splitlines()) == 21 and '<Piece NumberOfPoints="0" NumberOfCells="0">' in text
    assert text == second_order_vtu(so, [])


@pytest.mark.parametrize("method", ["write_msh", "write_inp"])
@pytest.mark.parametrize("order", [0, 3, 255])
def test_an_order_other_than_one_or_two_is_refused_before_the_file_is_touched(cube, tmp_path, method, order):
    path = tmp_path / "out"
    with pytest.raises(ValueError) as caught:
        getattr(cube, method)(str(path), order)
    assert type(caught.value) is ValueError and str(caught.value) == f"order {order}, expected 1 or 2"
    assert not path.exists()


@pytest.mark.parametrize("method", ["write_msh", "write_inp"])
@pytest.mark.parametrize("order, exc", [(256, OverflowError), (-1, OverflowError), (1.0, TypeError), ("2", TypeError),
                                        (None, TypeError)])
def test_an_order_that_is_no_byte_is_an_argument_error(cube, tmp_path, method, order, exc):
    path = tmp_path / "out"
    with pytest.raises(exc, match="^argument 'order': "):
        getattr(cube, method)(str(path), order=order)
    assert not path.exists()


WRITERS = [
    # (method, arguments after the path, whether a failure names the path)
    ("write_msh", (), True),
    ("write_msh", (2,), True),
    ("write_vtu", (), True),
    ("write_inp", (), False),
    ("write_inp", (2,), False),
    ("write_vtu_second_order", (), False),
    ("write_foam", (), False),
]


@pytest.mark.parametrize("method, args, named", WRITERS)
def test_writer_failures_are_os_errors_with_or_without_the_path(cube, tmp_path, method, args, named):
    path = str(tmp_path / "missing" / "x" if method != "write_foam" else tmp_path / "file" / "x")
    if method == "write_foam":
        (tmp_path / "file").write_text("a file where the directory should go")
    number = errno.ENOTDIR if method == "write_foam" else errno.ENOENT
    with pytest.raises(OSError) as caught:
        getattr(cube, method)(path, *args)
    system = f"{os.strerror(number)} (os error {number})"
    assert type(caught.value) is OSError and caught.value.errno is None
    assert str(caught.value) == (f"{path}: {system}" if named else system)
    # A NUL byte fails before anything is opened.
    nul = str(tmp_path / "a\0b")
    with pytest.raises(OSError) as caught:
        getattr(cube, method)(nul, *args)
    text = "file name contained an unexpected NUL byte"
    assert str(caught.value) == (f"{nul}: {text}" if named else text)
    assert not (tmp_path / "a").exists()
    with pytest.raises(TypeError, match="^argument '(path|dir)': 'PosixPath' object cannot be converted to 'str'$"):
        getattr(cube, method)(tmp_path / "out", *args)


@pytest.mark.parametrize("method, args, named", [w for w in WRITERS if w[0] != "write_foam"])
def test_writers_create_or_truncate_the_file_at_the_path(cube, tmp_path, method, args, named):
    path = tmp_path / "out"
    path.write_text("x" * 200000)
    assert getattr(cube, method)(str(path), *args) is None
    first = path.read_bytes()
    assert getattr(cube, method)(str(path), *args) is None
    assert path.read_bytes() == first and not first.startswith(b"xxx") and len(first) < 200000


def test_write_msh_of_order_two_writes_ten_node_tetrahedra(cube, tmp_path):
    first, second = tmp_path / "one.msh", tmp_path / "two.msh"
    cube.write_msh(str(first))
    cube.write_msh(str(second), order=2)
    assert first.read_text() != second.read_text()
    # Gmsh's element type 11 (the ten-node tetrahedron) in the element blocks.
    elements = second.read_text().split("$Elements\n")[1]
    assert any(line.split()[2:3] == ["11"] for line in elements.splitlines()[1:] if len(line.split()) == 4)


def test_write_foam_writes_a_poly_mesh_directory(cube, tmp_path):
    assert cube.write_foam(str(tmp_path / "a" / "polyMesh")) is None
    assert {"points", "faces", "owner", "neighbour", "boundary", "cellZones"} <= set(
        os.listdir(tmp_path / "a" / "polyMesh"))
    assert cube.write_foam(str(tmp_path / "b"), polyhedral=True) is None
    assert "faceZones" not in os.listdir(tmp_path / "b")
    with pytest.raises(TypeError, match="^argument 'polyhedral': "):
        cube.write_foam(str(tmp_path / "c"), polyhedral="yes")


def test_the_viewer_document_is_json_text_of_the_mesh(cube):
    import json

    doc = json.loads(cube.viewer_json("cube"))
    assert doc["name"] == "cube" and len(doc["points"]) == 8 and len(doc["tets"]) == 6
    with pytest.raises(TypeError, match="^argument 'name': "):
        cube.viewer_json(1)


def thin_beside_a_box():
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("box", {"size": (1e-12, 1, 1), "position": (2, 0, 0)})
    return g


def thin_against_a_box():
    # The snap lays the thin box's far face onto its near one, on the box's face: a part
    # of the thin box with both of its sides there, which holds neither.
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("box", {"size": (1e-12, 1, 1), "position": (1, 0, 0)})
    return g


def thin_alone():
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (1e-12, 1, 1)})
    return g


def covered_by_a_later_box():
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (0.5, 0.5, 0.5), "position": (0.2, 0.2, 0.2)})
    g.label_solid(1, 0, "inner")
    g.add_solid("box", {"size": (1, 1, 1)})
    return g


def a_thin_sheet():
    g = Geometry(maxh=0.3)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_sheet("rect", {"corner": (0, 0, 0.5), "u": (1, 0, 0), "v": (0, 1e-13, 0)}, 3)
    g.label_tag(3, "slit")
    return g


SNAP = "which the assembly's snap of {} (1e-12 of the model's diagonal) flattens"


@pytest.mark.parametrize(
    "build, n_tets, warnings",
    [
        (thin_beside_a_box, True,
         ["solid 1 (region 2) keeps no volume after assembly: it is 1.000e-12 thick, " + SNAP.format("2.449e-12")]),
        (thin_against_a_box, True,
         ["solid 1 (region 2) keeps no volume after assembly: it is 1.000e-12 thick, " + SNAP.format("1.732e-12")]),
        (thin_alone, False,
         ["solid 0 (region 1) keeps no volume after assembly: it is 1.000e-12 thick, " + SNAP.format("1.414e-12"),
          "the mesh has no tetrahedra: no solid keeps any volume after assembly"]),
        (covered_by_a_later_box, True,
         ['solid 0 (region 1, label "inner") keeps no volume after assembly: solids or voids added after it cover it']),
        (a_thin_sheet, True,
         ['sheet 0 (tag 3, label "slit") keeps no area after assembly: it is 1.000e-13 wide, '
          + SNAP.format("1.732e-12")]),
    ],
)
def test_a_solid_or_sheet_the_assembly_loses_is_named_in_the_warnings(build, n_tets, warnings):
    g = build()
    for run in range(2):  # the second run reuses the assembled model and warns all the same
        mesh = g.mesh({})
        assert (mesh.stats()["n_tets"] > 0) == n_tets
        assert [w["message"] for w in mesh.warnings() if w["stage"] in ("assemble", "mesh")] == warnings, run
    # Solids and sheets that keep their volume and area draw no such warning.
    whole = Geometry(maxh=0.3)
    whole.add_solid("box", {"size": (1, 1, 1)})
    whole.add_sheet("rect", {"corner": (0, 0, 1), "u": (1, 0, 0), "v": (0, 1, 0)}, 3)
    assert [w for w in whole.mesh({}).warnings() if w["stage"] in ("assemble", "mesh")] == []


def test_a_mesh_without_tetrahedra_gives_no_dihedral_angle_and_no_worst_tet():
    g = Geometry(maxh=0.5)
    g.add_sheet("rect", {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}, 3)
    m = g.mesh({})
    assert re.fullmatch(r"Mesh\(0 tets, \d+ points, min dihedral None, \d+ ms\)", repr(m)), repr(m)
    assert m.report().startswith(repr(m) + "\n") and "\n  min dihedral None\n" in m.report()
    assert m.stats()["min_dihedral_deg"] is None and m.diagnostics()["min_dihedral_deg"] is None
    q = m.quality()
    assert q["min_dihedral_deg"] is None and q["worst_tet"] is None and q["regions"] == []
    assert "min-dihedral None " in m.log_text()
