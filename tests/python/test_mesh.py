"""The volume-mesh result. The accessors are checked on a result that the meshing call of
Geometry makes with a stand-in mesher (the unit cube in Kuhn's six tetrahedra, from the
test build's _native_testing), whose every value is known; the end-to-end tests at the
bottom mesh with the library's own mesher."""

import errno
import gc
import os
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


@pytest.mark.parametrize("method", ["write_msh", "write_vtu"])
def test_a_writer_that_cannot_create_its_file_names_the_path(cube, tmp_path, method):
    path = str(tmp_path / "missing" / "out")
    with pytest.raises(OSError) as caught:
        getattr(cube, method)(path)
    assert type(caught.value) is OSError and caught.value.errno is None
    assert str(caught.value) == f"{path}: {os.strerror(errno.ENOENT)} (os error {errno.ENOENT})"
    with pytest.raises(OSError, match="file name contained an unexpected NUL byte"):
        getattr(cube, method)(str(tmp_path / "a\0b"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        getattr(cube, method)(tmp_path / "out")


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
