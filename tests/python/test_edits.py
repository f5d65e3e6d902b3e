"""The Geometry methods that act on objects already in the builder: moves, copies, arrays,
fusing, sweeping, intersecting, the names of solids, roles and tags, and edge cuts. Where an
object ends up is read from the model's topology (the box of each region)."""

import math

import numpy as np
import pytest

from tolvex._native import Geometry

import independent_check
from test_contact_layers import region_volumes

BOX = {"size": (1, 1, 1)}
RECT = {"corner": (0, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}
BOX_ROLES = ["-z", "+z", "-y", "+y", "-x", "+x"]


def raises(exc, text, call):
    """Runs call and checks the exception's exact class and message."""
    with pytest.raises(BaseException) as caught:
        call()
    assert type(caught.value) is exc, caught.value
    assert str(caught.value) == text


def boxes(region_boxes):
    """The region boxes of a topology as tuples of floats, rounded off rounding noise."""
    return [tuple(tuple(round(x, 9) + 0.0 for x in p) for p in b) for b in region_boxes]


def unit_box():
    g = Geometry()
    g.add_solid("box", BOX)
    return g


def labels(g):
    return g.mesh({"maxh": 1}).labels()


# Moves.


@pytest.mark.parametrize(
    "kind, a, b, angle, expected",
    [
        ("translate", (1, 0, 0), (9, 9, 9), 7.0, ((1, 0, 0), (2, 1, 1))),
        ("rotate", (0, 0, 1), (0, 0, 0), math.pi / 2, ((-1, 0, 0), (0, 1, 1))),
        ("mirror", (1, 0, 0), (0, 0, 0), 0.0, ((-1, 0, 0), (0, 1, 1))),
        ("stretch", (2, 1, 3), (1, 0, 0), 0.0, ((-1, 0, 0), (1, 1, 3))),
    ],
)
def test_transform_moves_a_solid_in_place(kind, a, b, angle, expected):
    g = unit_box()
    assert g.transform((False, 1, 0), kind, a, b, angle) is None
    assert boxes(g.topology().region_bbox()) == boxes([expected])


@pytest.mark.parametrize(
    "top, axis, angle",
    [
        (0.19, (0, 1, 0), 0.5),
        (0.0, (0, 1, 0), 0.7),
        (0.199, (1, 1, 0), 0.1),
    ],
)
def test_a_cut_torus_turned_meshes_as_it_does_in_place(top, axis, angle):
    # The box's top diagonal runs in the plane of one of the torus' meridians, so the cut
    # leaves corners a unit in the last place apart; the turn laid some onto one double,
    # and the triangle between them stopped the assembly: "degenerate (zero-area) triangle".
    def cut(turn):
        g = Geometry(maxh=0.1)
        t = g.add_solid("torus", {"major_radius": 0.6, "minor_radius": 0.2})
        b = g.add_solid("box", {"size": (3, 3, 2), "position": (-1.5, -1.5, top - 2)})
        g.intersect(t, [b])
        if turn:
            g.transform((False, *t), "rotate", axis, (0, 0, 0), turn)
        return g.mesh({})

    m, in_place = cut(angle), cut(0.0)
    assert independent_check.faults(m) == independent_check.NONE
    assert region_volumes(m)[1] == pytest.approx(region_volumes(in_place)[1], rel=1e-3)
    assert m.quality()["min_dihedral_deg"] > 10


def test_a_moved_sheet_sweeps_from_where_it_was_moved():
    g = Geometry()
    assert g.add_sheet("rect", RECT, 7) == (0, 7)
    g.transform((True, 0, 7), "translate", np.array([0, 0, 2.0]), (0, 0, 0), 0)
    assert g.extrude((0, 7), (0, 0, 1), 0.5) == (1, 0)
    assert g.roles(1, 0)[:2] == ["bottom", "top"]
    assert boxes(g.topology().region_bbox()) == boxes([((0, 0, 2), (1, 1, 3))])


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda g: g.transform((False, 1, 0), "Rotate", (0, 0, 1), (0, 0, 0), 1), ValueError,
         'unknown transform "Rotate"'),
        (lambda g: g.transform((False, 1, 0), "rotate", (0, 0, 0), (0, 0, 0), 1), ValueError,
         "a rotation axis must be a nonzero vector"),
        (lambda g: g.transform((False, 1, 0), "mirror", (0, 0, 0), (0, 0, 0), 0), ValueError,
         "a mirror normal must be a nonzero vector"),
        (lambda g: g.transform((False, 1, 0), "stretch", (1, 0, 1), (0, 0, 0), 0), ValueError,
         "stretch factors [1.0, 0.0, 1.0] must be finite and nonzero"),
        (lambda g: g.transform((False, 1, 3), "translate", (1, 0, 0), (0, 0, 0), 0), ValueError, "no solid 3"),
        (lambda g: g.transform((True, 0, 0), "translate", (1, 0, 0), (0, 0, 0), 0), ValueError, "no sheet 0"),
        (lambda g: g.transform([False, 1, 0], "translate", (1, 0, 0), (0, 0, 0), 0), TypeError,
         "argument 'obj': 'list' object cannot be converted to 'PyTuple'"),
        (lambda g: g.transform((False, 1), "translate", (1, 0, 0), (0, 0, 0), 0), ValueError,
         "expected tuple of length 3, but got tuple of length 2"),
        (lambda g: g.transform((0, 1, 0), "translate", (1, 0, 0), (0, 0, 0), 0), TypeError,
         "argument 'obj': 'int' object cannot be converted to 'bool'"),
        (lambda g: g.transform((False, -1, 0), "translate", (1, 0, 0), (0, 0, 0), 0), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda g: g.transform((False, 1, 0), "translate", (1, 0), (0, 0, 0), 0), ValueError,
         "expected a sequence of length 3 (got 2)"),
        (lambda g: g.transform((False, 1, 0), "translate", (1, 0, 0), 5, 0), TypeError,
         "argument 'b': 'int' object cannot be converted to 'Sequence'"),
        (lambda g: g.transform((False, 1, 0), "translate", (1, 0, 0), (0, 0, 0), None), TypeError,
         "argument 'angle': must be real number, not NoneType"),
        # Arguments convert before the kind is read.
        (lambda g: g.transform((False, 1, 0), "shift", (1, 0, 0), (0, 0, 0), "x"), TypeError,
         "argument 'angle': must be real number, not str"),
    ],
)
def test_a_refused_move_changes_nothing(call, exc, text):
    g = unit_box()
    before = g.topology().region_bbox()
    raises(exc, text, lambda: call(g))
    assert g.topology().region_bbox() == before


TOO_LARGE = "is beyond 2^128 (about 3.4e38) in magnitude, where the kernel's arithmetic does not reach: scale the model down"
TOO_SMALL = ("(the largest side of its box), below 2^-128 (about 2.9e-39), where the kernel's arithmetic does not reach: "
             "scale the model up")


@pytest.mark.parametrize(
    "kind, a, text",
    [
        ("translate", (1e300, 0, 0), "solid 0 does not assemble: coordinate 1e300 " + TOO_LARGE),
        ("stretch", (1e-300, 1e-300, 1e-300), "solid 0 does not assemble: it spans only 1e-300 " + TOO_SMALL),
    ],
)
def test_a_model_moved_out_of_the_kernels_range_does_not_mesh(kind, a, text):
    # At 1e300 the assembly came back empty without an error; at 1e-300 it stopped on an
    # internal error or a false arrangement failure.
    g = unit_box()
    g.transform((False, 1, 0), kind, a, (0, 0, 0), 0.0)
    raises(ValueError, text, lambda: g.mesh({"maxh": 1}))


@pytest.mark.parametrize("size, text", [(1e300, TOO_LARGE), (1e-300, TOO_SMALL)])
def test_a_shape_out_of_the_kernels_range_is_refused_when_added(size, text):
    g = Geometry()
    with pytest.raises(ValueError) as caught:
        g.add_solid("box", {"size": (size, size, size)})
    assert str(caught.value).endswith(text)


# Fusing, sweeping and intersecting.


def test_union_moves_the_later_regions_into_the_first():
    g = unit_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (1, 0, 0)})
    g.add_solid("box", {"size": (1, 1, 1), "position": (5, 0, 0)})
    assert g.union([(1, 0)]) == (1, 0)
    assert g.topology().regions == [1, 2, 3]
    assert g.union([(1, 0), (2, 1)]) == (1, 0)
    assert g.topology().regions == [1, 3]
    assert [s["region"] for s in labels(g)["solids"]] == [1, 1, 3]


@pytest.mark.parametrize(
    "solids, exc, text",
    [
        ([], ValueError, "union needs at least one solid"),
        ("ab", TypeError, "argument 'solids': Can't extract `str` to `Vec`"),
        ([[1, 0]], TypeError, "argument 'solids': 'list' object cannot be converted to 'PyTuple'"),
        (((1, 0), (2,)), ValueError, "expected tuple of length 2, but got tuple of length 1"),
    ],
)
def test_union_refuses_what_names_no_solids(solids, exc, text):
    raises(exc, text, lambda: unit_box().union(solids))


def test_intersect_cuts_the_target_to_the_common_part_and_empties_the_tools():
    g = unit_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (0.5, 0.5, 0)})
    assert g.intersect((1, 0), [(2, 1)]) == (1, 0)
    assert boxes(g.topology().region_bbox()) == boxes([((0.5, 0.5, 0), (1, 1, 1))])


@pytest.mark.parametrize(
    "target, tools, text",
    [((1, 0), [(2, 0)], "a solid cannot be its own tool"), ((1, 9), [(2, 1)], "no solid 9"),
     ((1, 0), [(2, 1), (3, 7)], "no solid 7")],
)
def test_intersect_refuses_missing_solids_and_a_target_as_its_own_tool(target, tools, text):
    g = unit_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (0.5, 0.5, 0)})
    raises(ValueError, text, lambda: g.intersect(target, tools))
    assert len(g.topology().regions) == 2


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda g: g.extrude((3, 7), (0, 0, 1)), "no sheet 3"),
        (lambda g: g.extrude((1, 2), (0, 0, 1)), "a disc extrudes along its axis only (an oblique sweep is an elliptic cylinder)"),
    ],
)
def test_extrude_refuses_missing_and_unsweepable_sheets(call, text):
    g = Geometry()
    g.add_sheet("rect", RECT, 7)
    g.add_sheet("disc", {"radius": 1}, 2)
    g.transform((True, 1, 2), "rotate", (1, 0, 0), (0, 0, 0), 0.5)
    raises(ValueError, text, lambda: call(g))


# Names of solids, roles and tags.


def test_roles_and_role_read_the_face_role_names():
    g = unit_box()
    assert g.roles(1, 0) == BOX_ROLES
    assert [g.role(1, 0, name) for name in BOX_ROLES] == list(range(6))
    # The region plays no part.
    assert g.role(9, 0, "+z") == 1
    assert g.roles(1, 99) == []
    raises(ValueError, 'role "+Z" is not one of ["-z", "+z", "-y", "+y", "-x", "+x"]', lambda: g.role(1, 0, "+Z"))
    raises(ValueError, 'role "x" is not one of []', lambda: g.role(1, 99, "x"))


def test_labels_of_solids_and_tags_reach_the_mesh_labels():
    g = unit_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (2, 0, 0)})
    g.label_solid(1, 0, "first")
    g.label_solid(7, 0, "left")  # the region plays no part; the later label wins
    assert g.label_solid(1, 99, "x") is None
    g.label_tag(3, "a")
    g.label_tag(3, "b")
    g.label_tag(4294967295, "")
    found = labels(g)
    assert found["solids"] == [{"region": 1, "label": "left"}, {"region": 2, "label": None}]
    assert found["tag_labels"] == {3: "b", 4294967295: ""}
    raises(OverflowError, "out of range integral type conversion attempted", lambda: g.label_tag(-1, "x"))
    raises(TypeError, "argument 'name': 'NoneType' object cannot be converted to 'str'",
           lambda: g.label_solid(1, 0, None))


# Copies and arrays.


def test_copies_are_independent_and_take_the_next_region_unless_void():
    g = unit_box()
    g.label_solid(1, 0, "kept")
    g.add_solid("box", {"size": (1, 1, 1), "position": (5, 0, 0)}, void=True)
    g.add_sheet("rect", {"corner": (3, 0, 0), "u": (1, 0, 0), "v": (0, 1, 0)}, 7)
    assert g.copy((False, 1, 0)) == (False, 2, 2)
    assert g.copy((False, 0, 1)) == (False, 0, 3)
    assert g.copy((True, 0, 7)) == (True, 1, 7)
    assert g.roles(2, 2) == BOX_ROLES
    # Moving a copy leaves its original where it is.
    g.transform((False, 2, 2), "translate", (0, 0, 2), (0, 0, 0), 0)
    g.transform((True, 1, 7), "translate", (0, 0, -2), (0, 0, 0), 0)
    assert g.extrude((0, 7), (0, 0, 1)) == (3, 4)
    assert g.extrude((1, 7), (0, 0, 1)) == (4, 5)
    assert boxes(g.topology().region_bbox()) == boxes(
        [((0, 0, 0), (1, 1, 1)), ((0, 0, 2), (1, 1, 3)), ((3, 0, 0), (4, 1, 1)), ((3, 0, -2), (4, 1, -1))])
    assert [s["label"] for s in labels(g)["solids"]] == ["kept", None, None, None, None, None]


@pytest.mark.parametrize(
    "obj, exc, text",
    [((False, 1, 5), ValueError, "no solid 5"), ((True, 3, 7), ValueError, "no sheet 3"),
     ([False, 1, 0], TypeError, "argument 'obj': 'list' object cannot be converted to 'PyTuple'"),
     ((False, 1), ValueError, "expected tuple of length 3, but got tuple of length 2")],
)
def test_copying_what_is_not_there_adds_nothing(obj, exc, text):
    g = unit_box()
    raises(exc, text, lambda: g.copy(obj))
    assert g.add_solid("box", BOX) == (2, 1)


def region_boxes_of(moves):
    """The region boxes of unit boxes each moved by its list of (kind, a, b, angle)."""
    g = Geometry()
    for steps in moves:
        r, i = g.add_solid("box", BOX)
        for step in steps:
            g.transform((False, r, i), *step)
    return boxes(g.topology().region_bbox())


@pytest.mark.parametrize(
    "step, moved",
    [
        # Each copy is moved by the step taken i times from the given object.
        (("translate", (1, 0, 0), (0, 0, 0), 0), [[("translate", (i, 0, 0), (0, 0, 0), 0)] for i in range(4)]),
        (("rotate", (0, 0, 1), (0, 0, 0), 0.5), [[("rotate", (0, 0, 1), (0, 0, 0), 0.5 * i)] for i in range(4)]),
        # A mirror twice is no move: the second copy lies on the given object.
        (("mirror", (1, 0, 0), (0, 0, 0), 0), [[], [("mirror", (1, 0, 0), (0, 0, 0), 0)], [],
                                             [("mirror", (1, 0, 0), (0, 0, 0), 0)]]),
        (("stretch", (2, 1, 1), (1, 0, 0), 0), [[("stretch", (2**i, 1, 1), (1, 0, 0), 0)] for i in range(4)]),
    ],
)
def test_array_moves_each_copy_by_the_step_taken_once_twice_and_so_on(step, moved):
    g = unit_box()
    out = g.array((False, 1, 0), 4, *step)
    assert out == [(False, 1, 0), (False, 2, 1), (False, 3, 2), (False, 4, 3)]
    assert boxes(g.topology().region_bbox()) == region_boxes_of(moved)


def test_array_of_a_sheet_and_of_a_void_copies_them_as_they_are():
    g = unit_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (0.2, 0.2, 0.2)}, void=True)
    g.add_sheet("rect", RECT, 7)
    assert g.array((True, 0, 7), 3, "translate", (0, 0, 5), (0, 0, 0), 0) == [(True, 0, 7), (True, 1, 7), (True, 2, 7)]
    assert g.array((False, 0, 1), 2, "translate", (5, 0, 0), (0, 0, 0), 0) == [(False, 0, 1), (False, 0, 2)]


@pytest.mark.parametrize(
    "count, step, exc, text",
    [
        (0, ("translate", (1, 0, 0), (0, 0, 0), 0), None, None),
        (1, ("translate", (1, 0, 0), (0, 0, 0), 0), None, None),
        (5, ("shift", (1, 0, 0), (0, 0, 0), 0), ValueError, 'unknown transform "shift"'),
        (3, ("rotate", (0, 0, 0), (0, 0, 0), 1), ValueError, "a rotation axis must be a nonzero vector"),
        (-1, ("translate", (1, 0, 0), (0, 0, 0), 0), OverflowError, "out of range integral type conversion attempted"),
        # Regression: the first copy's step is a move the builder takes, a later one's is
        # not; the call used to leave the copies made before it (and the one whose move
        # failed) in the builder although it raised.
        (3, ("stretch", (1e200, 1, 1), (0, 0, 0), 0), ValueError, "stretch factors [inf, 1.0, 1.0] must be finite and nonzero"),
        (4, ("stretch", (1e-200, 1, 1), (0, 0, 0), 0), ValueError, "stretch factors [0.0, 1.0, 1.0] must be finite and nonzero"),
        (3, ("translate", (1e308, 0, 0), (0, 0, 0), 0), ValueError, "a translation offset must be finite, got [inf, 0.0, 0.0]"),
        (3, ("rotate", (0, 0, 1), (0, 0, 0), 1e308), ValueError, "a rotation angle must be finite, got inf"),
    ],
)
def test_an_array_that_makes_no_copy_or_fails_adds_nothing(count, step, exc, text):
    g = unit_box()
    call = lambda: g.array((False, 1, 0), count, *step)
    if exc is None:
        assert call() == [(False, 1, 0)]
    else:
        raises(exc, text, call)
    assert g.topology().regions == [1]
    assert g.add_solid("box", BOX) == (2, 1)


# Edge cuts, on the box [0, 10]^3.


def big_box():
    g = Geometry()
    g.add_solid("box", {"size": (10, 10, 10)})
    return g


def cut_names(g, cut):
    return [g.roles(r, i)[role] for r, i, role in cut]


def test_filleting_every_edge_names_one_new_role_per_edge():
    g = big_box()
    cut = g.cut_edges(1, 0, [("all", 0, 0, 0)], "fillet", 1.0)
    assert len(cut) == 12 and {(r, i) for r, i, _ in cut} == {(1, 0)} and len({role for *_, role in cut}) == 12
    assert cut_names(g, cut) == [f"fillet{k}" for k in range(12)]


def test_chamfers_continue_their_numbering_and_cut_the_expected_volume():
    g = big_box()
    top, bottom = g.role(1, 0, "+z"), g.role(1, 0, "-z")
    first = g.cut_edges(1, 0, [("of", top, 0, 0)], "chamfer", 1)
    assert cut_names(g, first) == ["chamfer0", "chamfer1", "chamfer2", "chamfer3"]
    second = g.cut_edges(1, 0, [("between", bottom, g.role(1, 0, "+x"), 0)], "chamfer", 1, False)
    assert cut_names(g, second) == ["chamfer4"]
    m = g.mesh({"maxh": 2.5})
    p, t = m.points(), m.tets().astype(np.int64)
    a, b, c, d = (p[t[:, k]] for k in range(4))
    volumes = -np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0
    # The top slab shrinks from 10 x 10 to 8 x 8; the bottom +x edge loses a prism of 1/2 x 10.
    assert (volumes > 0).all()
    assert abs(volumes.sum() - (900 + 100 - 20 + 4 / 3 - 5)) < 1e-9


def test_a_void_cut_adds_the_pieces_as_voids_and_leaves_the_solid():
    g = big_box()
    cut = g.cut_edges(1, 0, [("between", g.role(1, 0, "+z"), g.role(1, 0, "+y"), 0)], "fillet", 2.0, void=True)
    assert cut == [(0, 1, cut[0][2])]
    assert g.roles(1, 0) == BOX_ROLES
    assert g.roles(0, 1)[: len(BOX_ROLES)] == BOX_ROLES and g.roles(0, 1)[cut[0][2]] == "fillet"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        # The kind is read before the picks.
        (lambda g: g.cut_edges(1, 0, [("edge", 0, 0, 0)], "Fillet", 1.0), ValueError, 'unknown edge cut "Fillet"'),
        (lambda g: g.cut_edges(1, 0, [("all", 0, 0, 0), ("edge", 0, 0, 0), ("x", 0, 0, 0)], "fillet", 1.0),
         ValueError, 'unknown edge pick "edge"'),
        (lambda g: g.cut_edges(1, 0, [["all", 0, 0, 0]], "fillet", 1.0), TypeError,
         "argument 'edges': 'list' object cannot be converted to 'PyTuple'"),
        (lambda g: g.cut_edges(1, 0, [("all", 0, 0)], "fillet", 1.0), ValueError,
         "expected tuple of length 4, but got tuple of length 3"),
        (lambda g: g.cut_edges(1, 0, "all", "fillet", 1.0), TypeError, "argument 'edges': Can't extract `str` to `Vec`"),
        (lambda g: g.cut_edges(1, 0, [("all", 0, 0, 0)], "fillet", 1.0, 1), TypeError,
         "argument 'void': 'int' object cannot be converted to 'bool'"),
        (lambda g: g.cut_edges(1, 5, [("all", 0, 0, 0)], "fillet", 1.0), ValueError, "no solid 5"),
        (lambda g: g.cut_edges(0, 1, [("all", 0, 0, 0)], "fillet", 1.0), ValueError, "a void has no edges to cut"),
        # The region argument 0 names a void even where the solid at the index is none.
        (lambda g: g.cut_edges(0, 0, [("all", 0, 0, 0)], "chamfer", 0.1), ValueError, "a void has no edges to cut"),
        (lambda g: g.cut_edges(1, 0, [("all", 0, 0, 0)], "fillet", -1), ValueError, "fillet size -1 must be positive"),
        (lambda g: g.cut_edges(1, 0, [("of", 77, 0, 0)], "chamfer", 1), ValueError, "chamfer: no edge matches"),
    ],
)
def test_a_refused_cut_changes_nothing(call, exc, text):
    g = big_box()
    g.add_solid("box", {"size": (1, 1, 1), "position": (4, 4, 4)}, void=True)
    raises(exc, text, lambda: call(g))
    assert g.roles(1, 0) == BOX_ROLES
    assert g.add_solid("box", BOX) == (2, 2)
