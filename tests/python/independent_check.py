"""The benchmarks' check of a mesh by its geometry alone (bench/common/meshcheck.py), code
that owes nothing to tolvex's, loaded by its path for the tests that judge a result as a
user would."""

import importlib.util
import pathlib

import numpy as np

_PATH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "common" / "meshcheck.py"
_spec = importlib.util.spec_from_file_location("meshcheck", _PATH)
meshcheck = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(meshcheck)

FAULTS = ("inverted", "flat", "tri3", "same_side", "crossing", "overlap")


def faults(m):
    """The counts of each fault of a tolvex volume mesh: tets inverted or flat, triangles on
    three tets or on two on one side, pairs of boundary triangles crossing, boundary points or
    triangle centroids inside a tet."""
    found = meshcheck.meshcheck(m.points(), m.tets().astype(np.int64), -1)
    return {k: found[k] for k in FAULTS}


NONE = dict.fromkeys(FAULTS, 0)


def surface_crossings(s):
    """The pairs of triangles of a tolvex surface mesh where an edge of one passes through the
    open inside of the other, by the same exact test."""
    P = np.ascontiguousarray(s.points(), dtype=np.float64)
    F = np.sort(np.asarray(s.faces(), dtype=np.int64).reshape(-1, 3), axis=1)
    if len(F) < 2:
        return 0
    ex = meshcheck._MCExact(P, np.unique(F))
    a0 = P[F[:, 0]]
    e1, e2 = P[F[:, 1]] - a0, P[F[:, 2]] - a0
    p = np.stack([e1[:, 1] * e2[:, 2], e1[:, 2] * e2[:, 0], e1[:, 0] * e2[:, 1]], axis=1)
    q = np.stack([e1[:, 2] * e2[:, 1], e1[:, 0] * e2[:, 2], e1[:, 1] * e2[:, 0]], axis=1)
    frame = (a0, p - q, np.abs(p) + np.abs(q))
    V = P[F]
    count = 0
    for t1, t2 in meshcheck._mc_candidates(V.min(axis=1), V.max(axis=1)):
        count += len(meshcheck._mc_crossing(ex, F, t1, t2, frame)[0])
    return count
