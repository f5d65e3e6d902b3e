"""The module functions that need no builder: dorfler_mark, polygon_union and load_msh."""

import errno
import os
import pathlib

import numpy as np
import pytest

from tolvex import _native


# Bulk marking.


@pytest.mark.parametrize(
    "eta, theta, marked",
    [
        # 9 of the total 14 reaches 7.
        ([1, 3, 2], 0.5, [1]),
        ([1, 3, 2], None, [1]),
        ([1, 3, 2], 1.0, [0, 1, 2]),
        ([0, 0, 0], 0.5, []),
        ([], 0.5, []),
        # Equal values: the higher index first.
        ([2, 2, 2, 2], 0.5, [2, 3]),
        ((-3.0, 1.0), 0.5, [0]),
        (np.array([0.5, 4.0, 0.5, 3.0]), 0.9, [1, 3]),
        # A threshold of 0 is reached by the first index of the order.
        (range(5), 0.0, [4]),
    ],
)
def test_dorfler_mark_returns_the_fewest_largest_indices_ascending(eta, theta, marked):
    result = _native.dorfler_mark(eta, theta) if theta is not None else _native.dorfler_mark(eta)
    assert result.dtype == np.int64 and result.ndim == 1
    assert result.tolist() == marked


def test_dorfler_mark_takes_its_arguments_by_name():
    assert _native.dorfler_mark(theta=1.0, eta=[1.0, 2.0]).tolist() == [0, 1]


@pytest.mark.parametrize(
    "eta, theta, exc, text",
    [
        ("123", None, TypeError, "argument 'eta': Can't extract `str` to `Vec`"),
        (5, None, TypeError, "argument 'eta': 'int' object cannot be converted to 'Sequence'"),
        ([1, "a"], None, TypeError, "argument 'eta': must be real number, not str"),
        ([1, 2], "0.5", TypeError, "argument 'theta': must be real number, not str"),
        # A NaN has no place in the ordering: refused rather than marking everything.
        ([1.0, float("nan")], None, ValueError, "indicator 1 is not a number"),
    ],
)
def test_dorfler_mark_refuses_what_is_no_list_of_numbers(eta, theta, exc, text):
    with pytest.raises(exc) as caught:
        _native.dorfler_mark(eta, theta)
    assert type(caught.value) is exc and str(caught.value) == text


# Polygon union.


def signed_area(ring):
    x, y = np.array(ring).T
    return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def square(x, y, side=1.0):
    return [(x, y), (x + side, y), (x + side, y + side), (x, y + side)]


def test_two_overlapping_squares_make_one_shape_without_holes():
    shapes = _native.polygon_union([(square(0, 0), []), (square(0.5, 0.5), [])])
    assert type(shapes) is list and len(shapes) == 1
    outer, holes = shapes[0]
    assert type(shapes[0]) is tuple and holes == []
    assert all(type(p) is list and len(p) == 2 and all(type(c) is float for c in p) for p in outer)
    assert abs(signed_area(outer) - 1.75) < 1e-12


def test_a_frame_keeps_its_hole_clockwise_and_apart_shapes_stay_apart():
    frame = (square(0, 0, 3), [list(reversed(square(1, 1)))])
    shapes = _native.polygon_union([frame, (square(5, 0), [])])
    assert len(shapes) == 2
    areas = sorted((signed_area(outer), [signed_area(h) for h in holes]) for outer, holes in shapes)
    assert areas == [(1.0, []), (9.0, [-1.0])]
    # Filling the hole leaves one square.
    filled = _native.polygon_union([frame, (square(1, 1), [])])
    assert [(signed_area(o), h) for o, h in filled] == [(9.0, [])]


def test_an_empty_list_gives_an_empty_list():
    assert _native.polygon_union([]) == []


@pytest.mark.parametrize("outer", [[(0, 0), (1, 0), (2, 0)], [(3, 4)] * 3])
def test_a_ring_that_encloses_nothing_is_dropped(outer):
    assert _native.polygon_union([(outer, [])]) == []


@pytest.mark.parametrize(
    "polygons, exc, text",
    [
        ([[square(0, 0), []]], TypeError, "argument 'polygons': 'list' object cannot be converted to 'PyTuple'"),
        ([(square(0, 0), [], [])], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([(square(0, 0),)], ValueError, "expected tuple of length 2, but got tuple of length 1"),
        ([([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [])], ValueError, "expected a sequence of length 2 (got 3)"),
        ("abc", TypeError, "argument 'polygons': Can't extract `str` to `Vec`"),
        ([("abc", [])], TypeError, "argument 'polygons': Can't extract `str` to `Vec`"),
        ([(square(0, 0), [[(0, "x")]])], TypeError, "argument 'polygons': must be real number, not str"),
        ([([(0, 0), (float("inf"), 0), (1, 1)], [])], ValueError, None),
    ],
)
def test_polygon_union_refuses_polygons_of_the_wrong_shape(polygons, exc, text):
    with pytest.raises(exc) as caught:
        _native.polygon_union(polygons)
    assert type(caught.value) is exc
    if text is not None:
        assert str(caught.value) == text


# Reading MSH files.

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "msh"

# Tetrahedra with physical 1 and elementary 7, and the name fluid for the volume group 1.
FLUID_22 = """$MeshFormat
2.2 0 8
$EndMeshFormat
$PhysicalNames
1
3 1 "fluid"
$EndPhysicalNames
$Nodes
5
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
5 1 1 1
$EndNodes
$Elements
2
1 4 2 1 7 1 2 3 4
2 4 2 1 7 2 3 4 5
$EndElements
"""


def test_load_msh_reads_a_tagged_2_2_file_into_a_volume_mesh_without_a_model(tmp_path):
    path = tmp_path / "fluid.msh"
    path.write_text(FLUID_22)
    m = _native.load_msh(str(path))
    assert type(m) is _native.PyMesh
    assert m.tets().shape == (2, 4) and (m.tet_regions() == 7).all()
    assert m.labels()["solids"] == [{"region": 7, "label": "fluid"}]
    assert (m.point_class()[:, 0] == 3).all()
    # Six faces outside: the boundary of the two tetrahedra.
    assert m.stats()["n_faces"] == 6 and m.stats()["millis"] == 0 and m.log() == []
    d = m.diagnostics()
    assert "fidelity" not in d and d["n_tets"] == 2 and d["watertight"]
    assert all(defect["kind"] in ("sliver", "nonmanifold_edge", "straddler", "bridge_face") for defect in d["defects"])


@pytest.mark.parametrize("name", ["gmsh_two_boxes_v22.msh", "gmsh_two_boxes_v41.msh"])
def test_load_msh_reads_gmsh_s_own_files(name):
    m = _native.load_msh(str(DATA / name))
    points, tets = m.points(), m.tets().astype(np.int64)
    p = points[tets]
    volumes = np.abs(np.einsum("ij,ij->i", p[:, 1] - p[:, 0], np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 0]))) / 6
    assert abs(volumes.sum() - 2.0) < 1e-9
    solids = m.labels()["solids"]
    assert sorted(s["label"] for s in solids) == ["left", "right"]
    assert "inlet" in m.labels()["face_names"] or "inlet" in m.labels()["tag_labels"].values()
    assert "fidelity" not in m.diagnostics()
    assert m.fvm_quality()["cells"] == len(tets)


def test_load_msh_reads_back_what_write_msh_wrote(tmp_path):
    g = _native.Geometry(maxh=0.4)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (1, 0, 0)})
    written = g.mesh({})
    path = tmp_path / "boxes.msh"
    written.write_msh(str(path))
    read = _native.load_msh(str(path))
    np.testing.assert_array_equal(read.points(), written.points())
    assert read.stats()["n_tets"] == written.stats()["n_tets"]
    np.testing.assert_array_equal(np.sort(read.tet_regions()), np.sort(written.tet_regions()))
    assert "fidelity" in written.diagnostics() and "fidelity" not in read.diagnostics()


def test_load_msh_failures(tmp_path):
    missing = tmp_path / "missing.msh"
    with pytest.raises(OSError) as caught:
        _native.load_msh(str(missing))
    # The system's text alone, without the path.
    assert type(caught.value) is OSError
    assert str(caught.value) == f"{os.strerror(errno.ENOENT)} (os error {errno.ENOENT})"
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        _native.load_msh(str(tmp_path / "a\0b"))
    text = tmp_path / "notes.msh"
    text.write_text("these are no mesh\n")
    with pytest.raises(ValueError) as caught:
        _native.load_msh(str(text))
    assert type(caught.value) is ValueError and str(caught.value).startswith(f"{text}: ")
    with pytest.raises(TypeError, match="^argument 'path': 'PosixPath' object cannot be converted to 'str'$"):
        _native.load_msh(text)
