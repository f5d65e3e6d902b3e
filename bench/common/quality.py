"""Tet quality computed from a mesh's output arrays, shared by the Python benchmarks so that
tolvex and its peers are judged by one piece of code.

The benchmarks run each mesher in an interpreter of its own (`python -c CODE`) and put this
file's text in front of CODE, so it imports nothing but numpy.
"""
import numpy as np


def quality(P, T):
    """Per-tet smallest dihedral angle in degrees."""
    v = [P[T[:, i]] for i in range(4)]
    best = np.full(len(T), 180.0)
    for i, j, k, l in [(0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2), (1, 2, 0, 3), (1, 3, 0, 2), (2, 3, 0, 1)]:
        e = v[j] - v[i]
        n1 = np.cross(e, v[k] - v[i])
        n2 = np.cross(e, v[l] - v[i])
        c = np.einsum("ij,ij->i", n1, n2) / (np.linalg.norm(n1, axis=1) * np.linalg.norm(n2, axis=1))
        best = np.minimum(best, np.degrees(np.arccos(np.clip(c, -1, 1))))
    return best


def summary(P, T):
    """(smallest dihedral angle, share of tets under 10 degrees, share under 20 degrees);
    NaNs for a mesh without tets."""
    if len(T) == 0:
        return float("nan"), float("nan"), float("nan")
    q = quality(P, T)
    return float(q.min()), float((q < 10.0).mean()), float((q < 20.0).mean())

