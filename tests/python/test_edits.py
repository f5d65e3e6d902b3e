"""The Geometry methods that act on objects already in the builder: moves, copies, arrays,
fusing, sweeping, intersecting, the names of solids, roles and tags, and edge cuts. Where an
object ends up is read from the model's topology (the box of each region)."""

import math

import numpy as np
import pytest

from tolvex._native import Geometry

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
