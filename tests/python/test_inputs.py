"""Which arguments take NumPy arrays and path-like objects. The binding layer's sequences
(size points, polygon rings, indicators, scope filters, moves, shifts) take arrays as
the lists they hold; the field dicts of solids and sheets take lists and tuples only.
import_step takes a path-like object; the writers, load_msh and the import field take
a str only."""

import pathlib

import numpy as np
import pytest

from tolvex import _native
from tolvex._native import Geometry, Scope

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


class Sealed(np.ndarray):
    """An array whose items Python code cannot reach: a reader that walks it item by item
    fails, one that reads its buffer in place does not."""

    def __iter__(self):
        raise AssertionError("read item by item")

    def __getitem__(self, index):
        raise AssertionError("read item by item")

    def __len__(self):
        raise AssertionError("read item by item")


def sealed(values, dtype=float):
    return np.asarray(values, dtype=dtype).view(Sealed)


# The forms an array may come in: element types, and layouts other than one C-ordered
# block (a strided slice, Fortran order).
FORMS = {
    "float64": lambda a: np.asarray(a, np.float64),
    "float32": lambda a: np.asarray(a, np.float32),
    "int64": lambda a: np.asarray(a, np.int64),
    "int32": lambda a: np.asarray(a, np.int32),
    "strided": lambda a: np.repeat(np.asarray(a, np.float64), 2, axis=0)[::2],
    "fortran": lambda a: np.asfortranarray(np.asarray(a, np.float64)),
    "sealed": lambda a: sealed(a),
}


def faces_of(g):
    return g.topology().faces()


# A field given as an array, or holding one, is refused by the field reader with the
# type it got, in the shape records' "unexpected type" and the sheet records' "invalid
# type" wording.
FIELD_ARRAYS = [
    ("box", {"size": np.ones(3)}, "box: unexpected type: 'ndarray' object cannot be converted to 'Sequence'"),
    ("prism", {"points": [np.zeros(2), (1, 0), (1, 1)], "height": 1},
     "prism: unexpected type: 'ndarray' object cannot be converted to 'Sequence'"),
    ("triangles", {"verts": [(0, 0, 0)], "tris": np.zeros((1, 3), np.int64)},
     "triangles: unexpected type: 'ndarray' object cannot be converted to 'Sequence'"),
    ("rect", {"corner": np.zeros(3), "u": (1, 0, 0), "v": (0, 1, 0)},
     "rect: invalid type: 'ndarray' object, expected a sequence"),
    ("nurbs", {"ctrl": np.zeros((2, 2, 3)), "degree": (1, 1)},
     "nurbs: invalid type: 'ndarray' object, expected a sequence"),
]


@pytest.mark.parametrize("kind, fields, text", FIELD_ARRAYS, ids=[k for k, _, _ in FIELD_ARRAYS])
def test_solid_and_sheet_fields_refuse_arrays(kind, fields, text):
    g = Geometry()
    with pytest.raises(ValueError) as caught:
        g.add_sheet(kind, fields, 1) if kind in ("rect", "nurbs") else g.add_solid(kind, fields)
    assert type(caught.value) is ValueError and str(caught.value) == text


def test_array_shapes_that_do_not_fit_are_refused_as_lists_would_be():
    g = Geometry()
    with pytest.raises(ValueError, match="^expected a sequence of length 3 \\(got 2\\)$"):
        g.add_size_points(np.zeros((2, 2)), [1.0, 1.0])
    with pytest.raises(ValueError, match="^expected a sequence of length 2 \\(got 3\\)$"):
        _native.polygon_union([(np.zeros((4, 3)), [])])


def sized_surface(points, hs):
    g = Geometry(maxh=0.5)
    g.add_solid("box", {"size": (1, 1, 1)})
    g.add_size_points(points, hs)
    return g.surface_mesh({}).points()


@pytest.mark.parametrize("form", ["float64", "float32", "int64", "strided", "sealed"])
def test_size_points_and_sizes_read_arrays(form):
    points, hs = [[0, 0, 0], [1, 1, 1]], [1, 1]
    expected = sized_surface(points, hs)
    assert np.array_equal(sized_surface(FORMS[form](points), FORMS[form](hs)), expected)


def test_polygon_union_reads_rings_given_as_arrays():
    outer, hole = [[0, 0], [3, 0], [3, 3], [0, 3]], [[1, 1], [1, 2], [2, 2], [2, 1]]
    expected = _native.polygon_union([(outer, [hole])])
    for form in ("float64", "int32", "fortran", "sealed"):
        f = FORMS[form]
        assert _native.polygon_union([(f(outer), [f(hole)])]) == expected
    # The holes as one array of rings: one Python object per ring, none per point.
    assert _native.polygon_union([(np.array(outer), np.array([hole]))]) == expected


def test_indicators_read_arrays():
    eta = [1.0, 3.0, 2.0]
    for form in ("float64", "int64", "sealed"):
        assert _native.dorfler_mark(FORMS[form](eta), 0.5).tolist() == [1]


def test_scope_filters_moves_and_shifts_read_arrays():
    def run(v):
        g = Geometry(maxh=0.5)
        box = g.add_solid("box", {"size": (1, 1, 1)})
        sheet = g.add_sheet("rect", {"corner": (0, 0, 3), "u": (1, 0, 0), "v": (0, 1, 0)}, 1)
        g.transform((False, *box), "rotate", v((0, 0, 1)), v((0.5, 0.5, 0)), np.float64(np.pi / 2))
        g.array((False, *box), np.int64(2), "translate", v((2, 0, 0)), v((0, 0, 0)), 0.0)
        g.extrude(sheet, v((0, 0, 1)))
        shift = g.periodic(Scope("surf", face={"normal": v((-1, 0, 0)), "near": v((0, 0.5, 0.5))}),
                           Scope("surf", face={"normal": v((1, 0, 0)), "near": v((3, 0.5, 0.5))}), v((3, 0, 0)))
        up = g.resolve(Scope("surf", face={"normal": v((0, 0, 1)), "normal_tol": np.float32(0.5)}))
        return shift, up, faces_of(g)

    expected = run(tuple)
    for form in ("float64", "float32", "sealed"):
        assert run(FORMS[form]) == expected


# Paths: import_step takes a path-like object as it takes a str; every other call that
# names a file or a folder takes a str only.


@pytest.fixture(scope="module")
def meshes():
    g = Geometry(maxh=0.5)
    g.add_solid("box", {"size": (1, 1, 1)})
    return g.mesh({}), g.surface_mesh({})


WRITERS = [
    ("volume", "write_msh", "path"), ("volume", "write_vtu", "path"), ("volume", "write_inp", "path"),
    ("volume", "write_vtu_second_order", "path"), ("volume", "write_foam", "dir"),
    ("surface", "write_msh", "path"), ("surface", "write_vtu", "path"),
]


@pytest.mark.parametrize("which, method, name", WRITERS)
def test_the_writers_refuse_path_like_objects(meshes, tmp_path, which, method, name):
    mesh = meshes[0] if which == "volume" else meshes[1]
    with pytest.raises(TypeError) as caught:
        getattr(mesh, method)(tmp_path / "out")
    assert str(caught.value) == f"argument '{name}': 'PosixPath' object cannot be converted to 'str'"
    assert not (tmp_path / "out").exists()


def test_only_import_step_reads_a_path_like_object(meshes, tmp_path):
    meshes[0].write_msh(str(tmp_path / "box.msh"))
    with pytest.raises(TypeError) as caught:
        _native.load_msh(tmp_path / "box.msh")
    assert str(caught.value) == "argument 'path': 'PosixPath' object cannot be converted to 'str'"
    stl = DATA / "import" / "cube_ascii.stl"
    assert Geometry().add_solid("import", {"path": str(stl)}) == (1, 0)
    for fields in ({"path": stl}, {"path": str(stl), "up": pathlib.PurePosixPath("y")}):
        with pytest.raises(ValueError) as caught:
            Geometry().add_solid("import", fields)
        kind = type(next(v for v in fields.values() if not isinstance(v, str))).__name__
        assert str(caught.value) == f"import: unexpected type: '{kind}' object cannot be converted to 'str'"
    for path in (DATA / "step" / "cube_mm.step", str(DATA / "step" / "cube_mm.step")):
        assert Geometry().import_step(path) == [(1, 0)]
