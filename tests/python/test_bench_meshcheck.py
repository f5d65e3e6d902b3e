"""The benchmarks' independent mesh check (bench/common/meshcheck.py) finds each kind of fault
it counts, and only it: small meshes with one fault each, loaded by the file's path since the
benchmarks paste it in front of their children's code rather than import it."""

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
    raise KeyError(name)


EXPECTED = {
    "sound": {},
    "inverted": {"inverted": 1},
    "flat": {"flat": 1},
    "zero volume": {"inverted": 1},
    "triangle on three": {"tri3": 1},
    "same side": {"same_side": 1},
    "crossing": {"crossing": 3},
    "crossing at a shared corner": {"crossing": 3},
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
    want = dict({k: 0 for k in ("inverted", "flat", "tri3", "same_side", "crossing")}, **EXPECTED[name])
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
