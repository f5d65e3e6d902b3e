"""The benchmarks' independent mesh check (bench/common/meshcheck.py) finds each kind of fault
it counts, and only it: small meshes with one fault each, loaded by the file's path since the
benchmarks paste it in front of their children's code rather than import it."""

import functools
import importlib.util
import itertools
import os

import numpy as np
import pytest

PATH = os.path.join(os.path.dirname(__file__), "..", "..", "bench", "common", "meshcheck.py")
_spec = importlib.util.spec_from_file_location("meshcheck", PATH)
mc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mc)

# An irrational turn, so that the cube's walls lie on planes that doubles cannot hold and the
# exact stage has to settle their coplanar triangles.
_A = np.array([[0.6, -0.8, 0.0], [0.48, 0.36, -0.8], [0.64, 0.48, 0.6]])
TURN = np.linalg.qr(_A + np.array([[0.0, 1e-3, np.sqrt(2) * 1e-2], [np.pi * 1e-3, 0, 0], [0, np.e * 1e-3, 0]]))[0]


def oriented(P, T, sign):
    """T with each tet reordered to the mesher's sign of (b-a).((c-a)x(d-a))."""
    a, b, c, d = (P[T[:, i]] for i in range(4))
    flip = np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) * sign < 0
    T = T.copy()
    T[np.ix_(flip, [0, 1])] = T[np.ix_(flip, [1, 0])]
    return T


def cube(n=3):
    """A cube of n^3 cells, each cut into six tets around its main diagonal (a conforming mesh)."""
    g = np.arange(n + 1, dtype=float)
    P = np.array(list(itertools.product(g, g, g)))[:, ::-1].copy() / n
    idx = lambda i, j, k: (k * (n + 1) + j) * (n + 1) + i
    T = []
    for i, j, k in itertools.product(range(n), repeat=3):
        for perm in itertools.permutations(range(3)):
            c = [i, j, k]
            path = [idx(*c)]
            for axis in perm:
                c[axis] += 1
                path.append(idx(*c))
            T.append(path)
    return P, np.array(T)


def with_tets(P, T, extra_points, extra_tets):
    """P and T with tets on points of their own appended."""
    base = len(P)
    return np.vstack([P, extra_points]), np.vstack([T, np.asarray(extra_tets) + base])


UNIT = np.array([[0.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
FAR = np.array([5.0, 5, 5])


def case(name):
    P, T = cube()
    if name == "sound":
        return P, T
    if name == "inverted":
        return P, T  # tet 7 turned over by the test, once the mesh has the mesher's sign
    if name == "flat":
        return with_tets(P, T, FAR + [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.3, 0.3, 1e-12]], [[0, 1, 2, 3]])
    if name == "zero volume":
        return with_tets(P, T, FAR + [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.3, 0.3, 0]], [[0, 1, 2, 3]])
    if name == "triangle on three":
        # A third tet on the bottom face of a tet, inside it: no wall crosses another.
        return with_tets(P, T, FAR + [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.2, 0.2, 0.5], [0.2, 0.2, -0.5],
                                      [0.2, 0.2, 0.2]], [[0, 1, 2, 3], [0, 1, 2, 4], [0, 1, 2, 5]])
    if name == "same side":
        return with_tets(P, T, FAR + [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.2, 0.2, 0.5], [0.2, 0.2, 0.2]],
                         [[0, 1, 2, 3], [0, 1, 2, 4]])
    if name in ("crossing", "crossing at a shared corner"):
        # The top corner of a second tet pokes up through the bottom face of the first: the
        # three faces at that corner cross the bottom face.
        low = [[0.2, 0.2, -1], [0.4, 0.2, -1], [0.2, 0.4, -1], [0.25, 0.25, 0.1]]
        P2, T2 = with_tets(P, T, FAR + np.vstack([UNIT, low]), [[0, 1, 2, 3], [4, 5, 6, 7]])
        if name == "crossing at a shared corner":
            T2[-1, 0] = T2[-2, 0]
        return P2, T2
    if name == "tet inside a tet":
        return with_tets(P, T, FAR + np.vstack([4 * UNIT, [0.5, 0.5, 0.5] + 0.5 * UNIT]), [[0, 1, 2, 3], [4, 5, 6, 7]])
    if name in ("pocket of the outside", "pocket whose walls passed each other"):
        # One tet below the triangle 0 1 3, three round the edge from the apex 2 of a tent over
        # it to the point 5 above: a void between them, or, with the apex below the triangle,
        # tets on both sides of the pocket covering it.
        apex = 0.1 if name == "pocket of the outside" else -0.1
        pts = [[0, 0, 0], [1, 0, 0], [0.3, 0.25, apex], [0, 1, 0], [0.2, 0.2, -1], [0.25, 0.3, 1]]
        return with_tets(P, T, FAR + np.array(pts), [[0, 1, 3, 4], [0, 1, 2, 5], [1, 3, 2, 5], [3, 0, 2, 5]])
    raise KeyError(name)


# A third tet inside a tet, on its bottom face, holds its apex and the centroids of its three
# other faces inside the first; the tet poking through a face has its top corner inside; a
# tet inside a tet holds its four corners and four centroids inside; the walls of a pocket
# that passed each other leave the tent's apex and the centroids of all four of the pocket's
# walls inside the tets on the far side.
EXPECTED = {
    "sound": {},
    "inverted": {"inverted": 1},
    "flat": {"flat": 1},
    "zero volume": {"inverted": 1},
    "triangle on three": {"tri3": 1, "overlap": 4},
    "same side": {"same_side": 1, "overlap": 4},
    "crossing": {"crossing": 3, "overlap": 1},
    "crossing at a shared corner": {"crossing": 3, "overlap": 1},
    "tet inside a tet": {"overlap": 8},
    "pocket of the outside": {},
    "pocket whose walls passed each other": {"overlap": 5},
}


@pytest.mark.parametrize("sign", [-1, 1])
@pytest.mark.parametrize("turned", [False, True])
@pytest.mark.parametrize("name", list(EXPECTED))
def test_each_fault_is_counted_and_nothing_else(name, turned, sign):
    if turned and name in ("zero volume", "flat"):
        pytest.skip("a turn moves the flat tet's corners off their plane")
    P, T = case(name)
    T = oriented(P, T, sign)
    if name == "inverted":
        T[7, [0, 1]] = T[7, [1, 0]]
    if turned:
        P = P @ TURN.T
    got = mc.meshcheck(P, T, sign)
    want = dict({k: 0 for k in ("inverted", "flat", "tri3", "same_side", "crossing", "overlap")}, **EXPECTED[name])
    assert {k: got[k] for k in want} == want
    assert (got["crossing_at"] is None) == (want["crossing"] == 0)
    if want["crossing"]:
        at = np.array(got["crossing_at"]) @ (TURN if turned else np.eye(3))
        assert np.linalg.norm(at - (FAR + [0.2, 0.2, 0.0])) < 0.5
    if name == "sound" and turned:
        assert got["exact_calls"] > 0


def test_grid_finds_every_pair_of_meeting_boxes():
    """The grid's pairs against all pairs, on boxes whose sizes span three orders of magnitude."""
    rng = np.random.default_rng(7)
    centre = rng.random((600, 3))
    size = 10.0 ** rng.uniform(-3.5, -0.5, (600, 1)) * rng.random((600, 3))
    lo, hi = centre - size, centre + size
    meet = np.all((lo[:, None] <= hi[None]) & (lo[None] <= hi[:, None]), axis=2)
    i, j = np.nonzero(np.triu(meet, 1))
    want = set(zip(i.tolist(), j.tolist()))
    got = [tuple(sorted(p)) for a, b in mc._mc_candidates(lo, hi) for p in zip(a.tolist(), b.tolist())]
    assert len(got) == len(set(got))
    assert set(got) == want


@pytest.mark.parametrize("name", ["sound", "triangle on three", "same side", "crossing"])
def test_faces_found_by_one_key_and_by_three_columns_agree(name):
    """Triangles are grouped by one 64-bit key while the point count allows, else by sorting
    their three corner columns: both must give the same counts and boundary."""
    P, T = case(name)
    T = oriented(P, T, -1)
    sig = np.full(len(T), -1, np.int8)
    key = mc._mc_faces(T, sig, len(P))
    columns = mc._mc_faces(T, sig, 2 ** 21 + 1)
    assert key[:2] == columns[:2]
    assert np.array_equal(key[2], columns[2])


@functools.lru_cache(maxsize=None)
def scattered_tets():
    """1000 tets scattered over the unit cube, their sizes spanning two orders of magnitude,
    and how many of their corners and face centroids lie strictly inside another, counted by
    trying each in every tet."""
    rng = np.random.default_rng(11)
    n = 1000
    size = 10.0 ** rng.uniform(-3, -0.7, (n, 1, 1))
    P = (rng.random((n, 1, 3)) + size * rng.standard_normal((n, 4, 3))).reshape(-1, 3)
    T = oriented(P, np.arange(4 * n).reshape(n, 4), -1)
    V = P[T]
    inv = np.linalg.inv(np.transpose(V[:, 1:] - V[:, :1], (0, 2, 1)))

    def inside(Q, own):
        lam = np.einsum("tij,qtj->qti", inv, Q[:, None, :] - V[None, :, 0])
        bary = np.concatenate([1 - lam.sum(axis=2, keepdims=True), lam], axis=2)
        return np.any((bary.min(axis=2) > 0) & ~own, axis=1)

    faces = np.array([[0, 1, 2], [0, 1, 3], [0, 2, 3], [1, 2, 3]])
    C = V[:, faces].mean(axis=2).reshape(-1, 3)
    # Each tet has points and faces of its own, four of each.
    own = np.repeat(np.arange(n), 4)[:, None] == np.arange(n)
    return P, T, int(inside(P, own).sum() + inside(C, own).sum())


@pytest.mark.parametrize("dense", [True, False])
def test_grid_finds_every_point_inside_a_tet(dense, monkeypatch):
    """The overlap count through the grid, with the dense array of cells near the points or
    without it, against every point and centroid tried in every tet."""
    if not dense:
        monkeypatch.setattr(mc, "_MC_DENSE", 0)
    P, T, want = scattered_tets()
    assert 500 < want < 2000
    assert mc.meshcheck(P, T, -1)["overlap"] == want


# The surface of the tet 0 1 2 3 of SURFACE_POINTS, its corners counter-clockwise seen from
# the outside (the side of region 0, the first of each triangle's two regions).
SURFACE_POINTS = np.array([[0.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [0, -1, 0], [0, 0, -1], [0, 0, 2],
                           [0.25, 0.25, -0.5], [0.25, 0.25, 0.25]])
TET_SURFACE = [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]


@pytest.mark.parametrize(
    "name, extra, found",
    [
        ("a closed surface", [], {}),
        ("a triangle left out", None, {"open": 3}),
        # A second tet in the opposite quarter round the edge 0-1: turned as the first, the
        # region's wedges only meet along the edge; turned inside out, or with a wall on the
        # first one's half-plane, they overlap.
        ("two tets touching along an edge", [[0, 4, 1], [0, 1, 5], [0, 5, 4], [1, 4, 5]], {}),
        ("two tets along an edge, one inside out", [[0, 1, 4], [0, 5, 1], [0, 4, 5], [1, 5, 4]], {"pinched": 1}),
        ("two tets along an edge on one half-plane", [[0, 6, 1], [0, 1, 4], [0, 4, 6], [1, 6, 4]], {"pinched": 1}),
        # A tet on the first one's edge 1-2 whose edge 7-8 passes through the first one's
        # floor, and so do the two triangles on it; round the edge 1-2 the two tets overlap.
        ("walls crossing", [[7, 8, 1], [7, 2, 8], [7, 1, 2], [8, 2, 1]], {"crossing": 2, "pinched": 1}),
    ],
)
@pytest.mark.parametrize("turned", [False, True], ids=["axes", "turned"])
def test_each_fault_of_a_surface_is_counted_and_nothing_else(name, extra, found, turned):
    F = np.array(TET_SURFACE[:-1] if extra is None else TET_SURFACE + extra)
    P = SURFACE_POINTS @ TURN.T if turned else SURFACE_POINTS
    got = mc.meshcheck_surface(P, F, np.tile([0, 1], (len(F), 1)))
    none = {"crossing": 0, "open": 0, "pinched": 0}
    assert {k: got[k] for k in none} == dict(none, **found)
    assert (got["crossing_at"] is None) == ("crossing" not in found)
