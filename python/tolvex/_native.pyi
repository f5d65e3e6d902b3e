"""The extension module of tolvex: the builder, its results and the meshing log."""

from typing import Any, Literal, Optional, TypedDict

import numpy as np
import numpy.typing as npt

__all__: list[str]

Float64Array = npt.NDArray[np.float64]
UInt32Array = npt.NDArray[np.uint32]
UInt64Array = npt.NDArray[np.uint64]

class MeshError(ValueError):
    """A geometry the mesher cannot mesh; the message says where and what to repair."""

class Geometry:
    """The geometry builder (`tolvex::Geometry`).

    Solids and sheets are described by a kind and a dict of fields; a `None` argument
    takes the default of the library's shape record.
    """

    def __init__(self, maxh: Optional[float] = None, grading: Optional[float] = None) -> None: ...
    @property
    def maxh(self) -> Optional[float]:
        """The global size, or `None` when there is none."""
    @maxh.setter
    def maxh(self, h: float) -> None: ...
    def add_solid(
        self, kind: str, fields: dict[str, Any], maxh: Optional[float] = None, void: bool = False
    ) -> tuple[int, int]:
        """A solid of kind `kind` made from its fields by name; returns `(region, index)`.

        A void solid takes region 0 and empties what it overlaps; every other solid takes
        the next region number, from 1.
        """
    def add_sheet(
        self, kind: str, fields: dict[str, Any], tag: int, maxh: Optional[float] = None
    ) -> tuple[int, int]:
        """A sheet of kind `kind` ("rect", "polygon", "disc", "nurbs") from its fields by
        name; returns `(index, tag)`."""
    def mesh(self, opts: dict[str, Any]) -> PyMesh:
        """A volume mesh. `opts` holds the meshing options by name (maxh, max_points,
        grading, cells_across, tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol,
        target_elements, min_h_surf); the options not given take their defaults. Runs
        without the interpreter lock; raises MeshError when the model cannot be meshed."""

class _Event(TypedDict):
    level: Literal["debug", "info", "warn", "error"]
    stage: str
    message: str
    at: float

class _RegionQuality(TypedDict):
    region: int
    min_dihedral_deg: float
    n_tets: int

class _Stats(TypedDict):
    n_points: int
    plc_points: int
    n_tets: int
    n_faces: int
    min_dihedral_deg: float
    n_slivers: int
    max_radius_edge: float
    max_edge: float
    millis: int

class _Quality(TypedDict):
    n_tets: int
    min_dihedral_deg: float
    n_slivers: int
    max_radius_edge: float
    max_edge: float
    worst_tet: int
    worst_location: list[float]
    worst_region: int
    regions: list[_RegionQuality]

class _Solid(TypedDict):
    region: int
    label: Optional[str]

class _Labels(TypedDict):
    solids: list[_Solid]
    tag_labels: dict[int, str]
    face_names: dict[str, list[int]]
    edge_names: dict[str, list[int]]

class PyMesh:
    """A volume mesh: the result of `Geometry.mesh`, never changed after it is made.

    `points()`, `tets()` and `tet_regions()` are read-only views onto the result that keep
    it alive; every other array is a fresh copy. Ids of "none" read 4294967295.
    """

    def points(self) -> Float64Array:
        """(P, 3) point coordinates (read-only view)."""
    def tets(self) -> UInt64Array:
        """(T, 4) point ids of the tetrahedra (read-only view)."""
    def tet_regions(self) -> UInt32Array:
        """(T,) region of each tetrahedron (read-only view)."""
    def faces(self) -> UInt64Array:
        """(F, 3) point ids of the boundary faces."""
    def face_tags(self) -> UInt32Array: ...
    def face_patches(self) -> UInt32Array:
        """(F,) model face of each boundary face."""
    def face_surfaces(self) -> UInt32Array: ...
    def face_regions(self) -> UInt32Array:
        """(F, 2) regions on the front and back side of each boundary face."""
    def surface_owners(self) -> UInt32Array: ...
    def periodic_points(self) -> UInt64Array:
        """(K, 2) pairs of periodic points (master, slave)."""
    def point_class(self) -> UInt32Array:
        """(P, 2) rows (kind, id): kind 0 vertex, 1 edge, 2 face, 3 interior (no id)."""
    def edges(self) -> UInt64Array:
        """Feature (crease) edges of the surface mesh."""
    def labels(self) -> _Labels: ...
    def stats(self) -> _Stats: ...
    def quality(self) -> _Quality: ...
    def timings(self) -> dict[str, float]:
        """Seconds per stage of the run, in recording order."""
    def metrics(self) -> dict[str, float]:
        """The run's statistics by name."""
    def log(self) -> list[_Event]: ...
    def warnings(self) -> list[_Event]:
        """The log events at warn or error level."""
    def log_text(self) -> str:
        """The run log, one line per event."""
    def write_msh(self, path: str) -> None:
        """Writes the mesh as a Gmsh MSH 4.1 file with its physical groups."""
    def write_vtu(self, path: str) -> None:
        """Writes the tetrahedra and boundary faces as a VTK XML unstructured grid."""

def set_log_level(level: Optional[str] = None) -> None:
    """The level from which the meshing log prints live: "debug", "info", "warn" or
    "error"; anything else (or `None`) silences it."""
