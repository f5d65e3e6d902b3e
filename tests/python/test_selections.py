"""Selections (Scope), the model's topology (PyTopology) and the Geometry methods that name,
resolve, size, tolerance and pair selections, on boxes whose every face and edge is known."""

import math

import numpy as np
import pytest

from tolvex import _native
from tolvex._native import Geometry, Scope

FACE_KEYS = '["id", "tag", "solid", "role", "normal", "normal_tol", "near"]'
EDGE_KINDS = '["line", "circle", "ellipse", "spline", "profile", "intersection", "polyline"]'
TOP = {"normal": (0, 0, 1)}


def raises(exc, text, call):
    """Runs call and checks the exception's exact class and message."""
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value) is exc, caught.value
    assert str(caught.value) == text


def box(size=(1, 1, 1)):
    g = Geometry()
    g.add_solid("box", {"size": size})
    return g


# Building a Scope.


@pytest.mark.parametrize(
    "args, exc, text",
    [
        (("faces",), ValueError, 'unknown level "faces"'),
        (("Region",), ValueError, 'unknown level "Region"'),
        (("surf\n",), ValueError, 'unknown level "surf\\n"'),
        ((3,), TypeError, "argument 'level': 'int' object cannot be converted to 'str'"),
        # The filter arguments are checked before the level word.
        (("faces", [("id", 1)]), TypeError, "argument 'region': 'list' object cannot be converted to 'dict'"),
        (("surf", None, None, 5), TypeError, "argument 'edge': 'int' object cannot be converted to 'dict'"),
        (("region", {"x": 1}), ValueError, 'unknown region filter "x" (expected one of ["id", "tag"])'),
        (("surf", None, {"kind": "plane"}), ValueError, f'unknown surf filter "kind" (expected one of {FACE_KEYS})'),
        # Face filters name the level surf whatever the scope's level.
        (("edge", None, {"colour": 1}), ValueError, f'unknown surf filter "colour" (expected one of {FACE_KEYS})'),
        (("edge", None, None, {"face": 1}), ValueError,
         'unknown edge filter "face" (expected one of ["id", "kind", "between", "near"])'),
        (("surf", None, {1: 2}), TypeError, "'int' object cannot be converted to 'str'"),
        (("edge", None, None, {"kind": "arc"}), ValueError, f'unknown edge kind "arc" (expected one of {EDGE_KINDS})'),
        (("edge", None, None, {"kind": "Line"}), ValueError, f'unknown edge kind "Line" (expected one of {EDGE_KINDS})'),
        (("edge", None, None, {"kind": 0}), TypeError, "'int' object cannot be converted to 'str'"),
        (("edge", None, None, {"between": [1, 2]}), TypeError, "'list' object cannot be converted to 'PyTuple'"),
        (("edge", None, None, {"between": (1, 2, 3)}), ValueError,
         "expected tuple of length 2, but got tuple of length 3"),
        (("surf", None, {"id": -1}), OverflowError, "out of range integral type conversion attempted"),
        (("region", {"tag": 2**32}), OverflowError, "out of range integral type conversion attempted"),
        (("surf", None, {"solid": 1.0}), TypeError, "'float' object cannot be interpreted as an integer"),
        (("surf", None, {"normal": (0, 1)}), ValueError, "expected a sequence of length 3 (got 2)"),
        (("edge", None, None, {"near": 1}), TypeError, "'int' object cannot be converted to 'Sequence'"),
        (("surf", None, {"normal_tol": "high"}), TypeError, "must be real number, not str"),
        # Numbers that no comparison can use would select every face or edge.
        (("surf", None, {"normal": (math.nan, 0, 1)}), ValueError,
         'surf filter "normal" must be finite, got [NaN, 0.0, 1.0]'),
        (("surf", None, {"near": (math.nan, 0, 0)}), ValueError, 'surf filter "near" must be finite, got [NaN, 0.0, 0.0]'),
        (("surf", None, {"normal_tol": math.inf}), ValueError, 'surf filter "normal_tol" must be finite, got inf'),
        (("edge", None, {"normal": (0, math.inf, 1)}), ValueError,
         'surf filter "normal" must be finite, got [0.0, inf, 1.0]'),
        (("edge", None, None, {"near": (math.nan, 0, 0)}), ValueError,
         'edge filter "near" must be finite, got [NaN, 0.0, 0.0]'),
    ],
)
def test_a_scope_refuses_what_it_cannot_read_with_exact_texts(args, exc, text):
    raises(exc, text, lambda: Scope(*args))


def test_a_scope_takes_its_filters_by_position_or_name_and_none_as_absent():
    g = box()
    scopes = [
        Scope("surf", None, TOP),
        Scope(level="surf", face=TOP),
        Scope("surf", {"id": None, "tag": None}, {"normal": (0, 0, 1), "id": None, "near": None}),
        Scope("surf", face={"normal": np.array([0.0, 0.0, 2.0])}),
    ]
    assert all(g.resolve(s) == g.resolve(scopes[0]) for s in scopes)
    assert len(g.resolve(scopes[0])) == 1


def test_a_unit_box_resolves_six_faces_one_facing_up_and_twelve_line_edges():
    g = box()
    faces = g.resolve(Scope("surf"))
    assert faces == list(range(6))
    [top] = g.resolve(Scope("surf", face=TOP))
    t = g.topology()
    assert t.faces()[top][1] == [0.0, 0.0, 1.0]
    assert t.regions == [1]
    assert t.region_bbox() == [([0.0, 0.0, 0.0], [1.0, 1.0, 1.0])]
    edges = t.edges()
    assert len(edges) == 12 and {e[4] for e in edges} == {"line"} and all(e[3] == 1.0 for e in edges)
    assert g.resolve(Scope("edge")) == list(range(12))
    assert g.resolve(Scope("edge", edge={"kind": "line"})) == list(range(12))
    assert g.resolve(Scope("edge", edge={"kind": "circle"})) == []
    # An edge scope with a face part keeps the edges of the selected faces.
    top_edges = g.resolve(Scope("edge", face=TOP))
    assert top_edges == t.faces()[top][8] and len(top_edges) == 4


@pytest.mark.parametrize(
    "region, ids",
    [({"id": 1, "tag": 5}, [1]), ({"id": 5, "tag": 1}, []), ({"tag": 1}, [1]), ({"id": None, "tag": None}, [1]),
     ({}, [1]), (None, [1])],
)
def test_a_region_dict_selects_its_id_before_its_tag(region, ids):
    assert box().resolve(Scope("region", region)) == ids


# The direction leans 24 degrees off the top face's normal: cos = 0.912.
LEAN = (0, 0.45, 1)


@pytest.mark.parametrize(
    "face, n_faces",
    [
        ({"normal": LEAN}, "top"),
        ({"normal": LEAN, "normal_tol": None}, "top"),
        ({"normal": LEAN, "normal_tol": 0.95}, 0),
        # At 0 every face within 90 degrees: the top and the four sides but the one leaning away.
        ({"normal": LEAN, "normal_tol": 0}, 4),
        # A face passes when its cosine reaches the tolerance, which -1 every face does.
        ({"normal": (0, 0, 1), "normal_tol": -1}, 6),
        ({"normal": LEAN, "normal_tol": -0.5}, 5),
        # A zero direction has the cosine 0 with every face.
        ({"normal": (0, 0, 0), "normal_tol": -1}, 6),
    ],
)
def test_the_normal_filter_keeps_faces_whose_cosine_reaches_the_tolerance_0_9_unless_given(face, n_faces):
    g = box()
    got = g.resolve(Scope("surf", face=face))
    if n_faces == "top":
        assert got == g.resolve(Scope("surf", face=TOP))
    else:
        assert len(got) == n_faces


def test_near_keeps_the_one_nearest_face_and_edge():
    g = box()
    [face] = g.resolve(Scope("surf", face={"near": (0.5, 0.5, 5)}))
    assert face == g.resolve(Scope("surf", face=TOP))[0]
    [edge] = g.resolve(Scope("edge", edge={"near": (0.5, -1, -1)}))
    assert g.topology().edges()[edge][2] == [0.5, 0.0, 0.0]


def test_region_and_between_filters_keep_what_touches_the_regions():
    g = box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (1, 0, 0)})
    t = g.topology()
    faces = g.resolve(Scope("surf", {"id": 2}))
    assert len(faces) == 6 and all(2 in t.faces()[f][3:5] for f in faces)
    # The four edges around the face the two boxes share.
    shared = g.resolve(Scope("edge", edge={"between": (1, 2)}))
    assert len(shared) == 4 and all(t.edges()[e][0][0] == t.edges()[e][1][0] == 1.0 for e in shared)


# The topology snapshot.


def test_the_topology_is_a_snapshot_of_the_model_when_it_was_taken():
    g = box()
    t = g.topology()
    g.add_solid("box", {"size": (1, 1, 1), "position": (3, 0, 0)})
    assert t.regions == [1] and len(t.faces()) == 6
    t2 = g.topology()
    assert t2.regions == [1, 2] and len(t2.region_bbox()) == 2 and len(t2.faces()) == 12


def test_topology_tuples_have_their_documented_layout():
    t = box().topology()
    for face in t.faces():
        centroid, normal, area, front, back, tag, surface, owner, edge_ids, role, (lo, hi) = face
        assert len(centroid) == len(normal) == len(lo) == len(hi) == 3
        assert area == 1.0 and {front, back} == {0, 1} and owner == 0 and len(edge_ids) == 4
        assert all(type(x) is int for x in (front, back, tag, surface, owner, role, *edge_ids))
    assert sorted(f[9] for f in t.faces()) == list(range(6))
    for p0, p1, mid, length, kind, face_ids, (lo, hi) in t.edges():
        assert type(length) is float and type(kind) is str and len(face_ids) == 2
        assert mid == [(a + b) / 2 for a, b in zip(p0, p1)]
    # New lists at every call.
    assert t.faces() is not t.faces() and t.regions is not t.regions


def test_pytopology_has_no_constructor_and_scope_no_subclasses():
    raises(TypeError, "No constructor defined for PyTopology", _native.PyTopology)
    for cls in (Scope, _native.PyTopology):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_the_classes_carry_their_docstrings():
    assert Scope.__doc__ == "A selection built from the filter dicts of the Python `_Scope`."
    assert _native.PyTopology.__doc__ == "The region, face and edge topology of a model."
    assert _native.PyTopology.regions.__doc__ == "Meshed region tags."
    assert Geometry.topology.__doc__.endswith("The region, face and edge topology of the current model.")


# Names, sizes and tolerances on selections.


def test_a_named_selection_reaches_the_labels_of_a_mesh():
    g = box()
    g.name(Scope("surf", face=TOP), "top")
    g.name(Scope("edge", edge={"near": (0.5, -1, -1)}), "front edge")
    labels = g.mesh({"maxh": 0.5}).labels()
    assert labels["face_names"] == {"top": g.resolve(Scope("surf", face=TOP))}
    assert labels["edge_names"] == {"front edge": g.resolve(Scope("edge", edge={"near": (0.5, -1, -1)}))}


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda g: g.name(Scope("region"), "x"), ValueError, "name regions with label_solid(solid, name)"),
        (lambda g: g.name(Scope("surf", face={"id": 99}), 'top "x"'), ValueError,
         'the selection for "top \\"x\\"" matches no surf'),
        (lambda g: g.name(Scope("edge", edge={"kind": "circle"}), "rim"), ValueError,
         'the selection for "rim" matches no edge'),
        (lambda g: g.name("surf", "x"), TypeError, "argument 'scope': 'str' object cannot be converted to 'Scope'"),
        (lambda g: g.name(Scope("surf"), 1), TypeError, "argument 'name': 'int' object cannot be converted to 'str'"),
        (lambda g: g.resolve(None), TypeError, "argument 'scope': 'NoneType' object cannot be converted to 'Scope'"),
        (lambda g: g.set_tol_on(Scope("region", {"id": 1}), 0.01), ValueError,
         "regions have no tolerance (volume follows the surface)"),
        (lambda g: g.set_tol_on(Scope("region"), 0.01), ValueError,
         "regions have no tolerance (volume follows the surface)"),
        (lambda g: g.set_maxh_on(Scope("surf"), "x"), TypeError, "argument 'h': must be real number, not str"),
        (lambda g: g.set_tol("x"), TypeError, "argument 'tol': must be real number, not str"),
        (lambda g: g.add_size_points([(0, 0, 0)], [0.1, 0.2]), ValueError, "1 points but 2 sizes"),
        (lambda g: g.add_size_points("abc", []), TypeError, "argument 'points': Can't extract `str` to `Vec`"),
        (lambda g: g.add_size_points([(0, 0)], [0.1]), ValueError, "expected a sequence of length 3 (got 2)"),
        (lambda g: g.add_size_points([(0, 0, 0)], 0.1), TypeError,
         "argument 'hs': 'float' object cannot be converted to 'Sequence'"),
        (lambda g: g.refine_surface(-1, 0, 0.5), OverflowError, "out of range integral type conversion attempted"),
        (lambda g: g.refine_surface(1, 0.0, 0.5), TypeError,
         "argument 'index': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_selection_and_setting_methods_refuse_with_exact_texts(call, exc, text):
    g = box()
    raises(exc, text, lambda: call(g))


def test_settings_on_selections_and_size_points_are_taken_and_mesh():
    g = box()
    g.set_tol(0.01)
    g.set_tol_on(Scope("surf"), 0.02)
    g.set_tol_on(Scope("edge", edge={"kind": "line"}), 0.02)
    g.set_maxh_on(Scope("region"), 0.5)
    g.set_maxh_on(Scope("surf", face=TOP), 0.25)
    g.set_maxh_on(Scope("edge"), 0.5)
    g.add_size_points(np.array([[0.5, 0.5, 0.5]]), [0.3])
    g.add_size_points([], [])
    g.refine_surface(1, 0, 0.5)
    g.refine_surface(7, 0, 0.4)
    # No check of the index against the solids.
    g.refine_surface(1, 99, 0.5)
    m = g.mesh({})
    assert m.stats()["n_tets"] > 0


# Periodic pairs.


def x_faces(sign):
    return Scope("surf", face={"normal": (sign, 0, 0)})


def test_periodic_pairs_the_x_faces_of_a_box_by_the_shift_between_them():
    g = box((2, 1, 1))
    shift = g.periodic(x_faces(-1), x_faces(1))
    assert shift == (2.0, 0.0, 0.0) and all(type(x) is float for x in shift)
    assert g.periodic(x_faces(-1), x_faces(1), [2, 0, 0]) == (2.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "master, slave, shift, text",
    [
        (x_faces(-1), Scope("region"), None, "periodic takes two face selections (surf scopes)"),
        (Scope("edge"), x_faces(1), None, "periodic takes two face selections (surf scopes)"),
        (x_faces(-1), Scope("surf", face={"id": 99}), None, "a periodic selection matches no face"),
        (x_faces(-1), x_faces(1), (1, 0, 0), "face {master} has no image among the slave faces"),
        # The +y face joins the slave faces but is the image of no master face.
        (x_faces(-1), Scope("surf", face={"normal": (1, 1, 0), "normal_tol": 0.7}), (2, 0, 0),
         "the slave selection has faces that are no image of a master face"),
    ],
)
def test_periodic_refuses_selections_that_do_not_pair(master, slave, shift, text):
    g = box((2, 1, 1))
    [m] = g.resolve(x_faces(-1))
    raises(ValueError, text.format(master=m), lambda: g.periodic(master, slave, shift))


# Size points from error indicators.


@pytest.fixture(scope="module")
def surface():
    return box().surface_mesh({"maxh": 0.5})


def test_mark_dorfler_marks_triangles_and_adds_their_size_points(surface):
    n = len(surface.faces())
    g = box()
    marked = g.mark_dorfler(surface, np.zeros(n))
    assert marked.dtype == np.int64 and marked.shape == (0,)
    eta = np.zeros(n)
    eta[[3, 1]] = [2.0, 1.0]
    marked = g.mark_dorfler(surface, eta, 0.9, factor=4, h_min=None)
    assert marked.tolist() == [1, 3]
    assert g.mark_dorfler(surface, list(eta), 0.5).tolist() == [3]
    assert g.mesh({}).stats()["n_tets"] > 0


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda g, m, n: g.mark_dorfler(m, [1.0] * (n - 1)), ValueError, "{} indicators for {} triangles"),
        (lambda g, m, n: g.mark_dorfler(g, [1.0] * n), TypeError,
         "argument 'mesh': 'Geometry' object cannot be converted to 'PySurfaceMesh'"),
        (lambda g, m, n: g.mark_dorfler(m, "a" * n), TypeError, "argument 'eta': Can't extract `str` to `Vec`"),
        (lambda g, m, n: g.mark_dorfler(m, [1.0] * n, "half"), TypeError,
         "argument 'theta': must be real number, not str"),
    ],
)
def test_mark_dorfler_refuses_what_does_not_fit_the_mesh(surface, call, exc, text):
    n = len(surface.faces())
    g = box()
    raises(exc, text.format(n - 1, n), lambda: call(g, surface, n))
