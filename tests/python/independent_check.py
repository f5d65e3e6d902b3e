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


SURFACE_FAULTS = ("crossing", "open", "pinched")


def surface_faults(m):
    """The counts of each fault of a tolvex surface mesh: pairs of triangles crossing, edges a
    region's triangles use an odd number of times, edges on more than two of a region's
    triangles where its wedges round the edge overlap."""
    found = meshcheck.meshcheck_surface(m.points(), m.faces().astype(np.int64), m.face_regions())
    return {k: found[k] for k in SURFACE_FAULTS}


SURFACE_NONE = dict.fromkeys(SURFACE_FAULTS, 0)
