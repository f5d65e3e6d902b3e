"""tolvex: exact three-dimensional mesh generation.

Describe a geometry with `Geometry`, mesh it, and read the result's arrays::

    import tolvex

    g = tolvex.Geometry(maxh=0.2)
    g.add_solid("box", {"size": (1, 1, 1)})
    mesh = g.mesh({})
    points, tets = mesh.points(), mesh.tets()

Failures of the mesher raise `MeshError` (a `ValueError`) whose message says where and
what to repair; `set_log_level("info")` prints the meshing log live on standard error.
"""

from . import _native
from ._native import (
    Geometry,
    MeshError,
    PyMesh,
    PySurfaceMesh,
    PyTopology,
    Scope,
    dorfler_mark,
    load_msh,
    polygon_union,
    set_log_level,
)

__all__ = [
    "MeshError",
    "Geometry",
    "Scope",
    "PyTopology",
    "PyMesh",
    "PySurfaceMesh",
    "load_msh",
    "polygon_union",
    "dorfler_mark",
    "set_log_level",
]
