"""The module functions that need no builder: dorfler_mark, polygon_union and load_msh."""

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
