"""NumPy arrays wherever a point, a vector or a list of points is read, and path-like
objects wherever a file or folder is named."""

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

# Solids and sheets whose fields hold points, vectors and lists of points, with
# integer-valued coordinates so that every element type holds them exactly.
SOLIDS = [
    ("box", {"size": [2, 1, 1], "position": [1, 0, -1]}),
    ("prism", {"points": [[0, 0], [4, 0], [4, 4], [0, 4]], "holes": [[[1, 1], [1, 3], [3, 3], [3, 1]]], "height": 1}),
    ("sweep", {"path": [[0, 0, 0], [0, 0, 2], [2, 0, 2]], "radius": 0.5}),
    ("loft", {"profile_a": [[0, 0, 0], [2, 0, 0], [2, 2, 0], [0, 2, 0]],
              "profile_b": [[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]]}),
    ("triangles", {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
                   "tris": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]}),
]
SHEETS = [
    ("rect", {"corner": [0, 0, 0], "u": [2, 0, 0], "v": [0, 1, 0]}),
    ("polygon", {"points": [[0, 0], [3, 0], [3, 3], [0, 3]], "position": [0, 0, 1],
                 "holes": [[[1, 1], [1, 2], [2, 2], [2, 1]]]}),
    ("nurbs", {"ctrl": [[[0, 0, 0], [1, 0, 0], [2, 0, 1]], [[0, 1, 0], [1, 1, 1], [2, 1, 0]]], "degree": (1, 2)}),
]


def as_arrays(fields, form):
    # Every list of numbers, of points or of rings becomes one array; scalars stay.
    return {k: form(v) if isinstance(v, list) and k != "holes" else [form(h) for h in v] if k == "holes" else v
            for k, v in fields.items()}


def faces_of(g):
    return g.topology().faces()


@pytest.mark.parametrize("form", FORMS, ids=list(FORMS))
@pytest.mark.parametrize("kind, fields", SOLIDS, ids=[k for k, _ in SOLIDS])
def test_solid_fields_read_arrays_as_the_lists_they_hold(kind, fields, form):
    lists, arrays = Geometry(maxh=0.5), Geometry(maxh=0.5)
    lists.add_solid(kind, fields)
    given = as_arrays(fields, FORMS[form])
    if kind == "triangles":
        # Ids are whole numbers: an integer array, whatever the form of the points.
        given["tris"] = FORMS["int32" if form == "int32" else "int64"](fields["tris"])
    arrays.add_solid(kind, given)
    assert faces_of(arrays) == faces_of(lists)


@pytest.mark.parametrize("form", ["float64", "int32", "fortran", "sealed"])
@pytest.mark.parametrize("kind, fields", SHEETS, ids=[k for k, _ in SHEETS])
def test_sheet_fields_read_arrays_as_the_lists_they_hold(kind, fields, form):
    lists, arrays = Geometry(maxh=0.5), Geometry(maxh=0.5)
    for g, given in ((lists, fields), (arrays, as_arrays(fields, FORMS[form]))):
        g.add_solid("box", {"size": (4, 4, 4), "position": (-0.5, -0.5, -1)})
        g.add_sheet(kind, given, 7)
    assert faces_of(arrays) == faces_of(lists)


def test_array_shapes_that_do_not_fit_are_refused_as_lists_would_be():
    g = Geometry()
    with pytest.raises(ValueError, match="^box: expected sequence of length 3, got 4$"):
        g.add_solid("box", {"size": np.ones(4)})
    with pytest.raises(ValueError, match="^prism: expected sequence of length 2, got 3$"):
        g.add_solid("prism", {"points": np.zeros((4, 3)), "height": 1})
    with pytest.raises(ValueError, match=r"^triangles: TypeError: 'float' object cannot be interpreted as an integer$"):
        g.add_solid("triangles", {"verts": np.eye(3), "tris": np.array([[0.0, 1.0, 2.0]])})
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


# Paths: every call that names a file or a folder takes a str or a path-like object, and
# both give the same result.


@pytest.fixture(scope="module")
def meshes():
    g = Geometry(maxh=0.5)
    g.add_solid("box", {"size": (1, 1, 1)})
    return g.mesh({}), g.surface_mesh({})


WRITERS = [
    ("volume", "write_msh", ()), ("volume", "write_msh", (2,)), ("volume", "write_vtu", ()),
    ("volume", "write_inp", ()), ("volume", "write_vtu_second_order", ()), ("volume", "write_foam", ()),
    ("surface", "write_msh", ()), ("surface", "write_vtu", ()),
]


def contents(path):
    if path.is_dir():
        return {p.relative_to(path): p.read_bytes() for p in sorted(path.rglob("*")) if p.is_file()}
    return path.read_bytes()


@pytest.mark.parametrize("which, method, args", WRITERS)
def test_the_writers_take_path_like_objects(meshes, tmp_path, which, method, args):
    mesh = meshes[0] if which == "volume" else meshes[1]
    getattr(mesh, method)(str(tmp_path / "by_str"), *args)
    getattr(mesh, method)(tmp_path / "by_path", *args)
    assert contents(tmp_path / "by_path") == contents(tmp_path / "by_str")


def test_the_readers_take_path_like_objects(meshes, tmp_path):
    meshes[0].write_msh(tmp_path / "box.msh")
    by_path, by_str = _native.load_msh(tmp_path / "box.msh"), _native.load_msh(str(tmp_path / "box.msh"))
    assert np.array_equal(by_path.points(), by_str.points()) and np.array_equal(by_path.tets(), by_str.tets())
    stl = DATA / "import" / "cube_ascii.stl"
    for path in (stl, str(stl)):
        g = Geometry()
        assert g.add_solid("import", {"path": path}) == (1, 0)
    g = Geometry()
    assert g.import_step(DATA / "step" / "cube_mm.step") == [(1, 0)]
    with pytest.raises(OSError):
        _native.load_msh(tmp_path / "missing.msh")
