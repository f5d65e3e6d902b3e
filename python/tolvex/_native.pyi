"""The extension module of tolvex: the builder, its results and the meshing log."""

import os
from typing import Any, Literal, Optional, Sequence, TypedDict, Union

import numpy as np
import numpy.typing as npt

__all__: list[str]

Float64Array = npt.NDArray[np.float64]
UInt32Array = npt.NDArray[np.uint32]
UInt64Array = npt.NDArray[np.uint64]
Int64Array = npt.NDArray[np.int64]
Int8Array = npt.NDArray[np.int8]
UInt8Array = npt.NDArray[np.uint8]
# Points, vectors and lists of them given as arguments may be NumPy arrays of floats or
# integers as well; the field dicts of solids and sheets take lists and tuples, not arrays.
AnyArray = npt.NDArray[Any]
Point2 = Union[Sequence[float], AnyArray]
Ring = Union[Sequence[Point2], AnyArray]
Point = Union[Sequence[float], AnyArray]
Points = Union[Sequence[Point], AnyArray]
Numbers = Union[Sequence[float], AnyArray]
# The STEP file name of import_step: a str or a path-like object (the writers and load_msh
# take a str only).
StrPath = Union[str, os.PathLike[str]]

Solid = tuple[int, int]
Sheet = tuple[int, int]
Object = tuple[bool, int, int]
Box = tuple[list[float], list[float]]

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
    def surface_mesh(self, opts: dict[str, Any]) -> PySurfaceMesh:
        """A surface mesh only. `opts` holds the surface options by name (maxh, grading,
        tol_edge, tol_surf, maxh_edge, maxh_surf, maxh_vol, target_triangles). Runs without
        the interpreter lock; raises MeshError when the model cannot be meshed."""
    def import_step(self, path: StrPath, maxh: Optional[float] = None) -> list[Solid]:
        """Adds every solid of a STEP file as a new solid labelled with its name; returns
        `(region, index)` per solid in file order. A file that cannot be read raises
        ValueError "{path}: {why}" and adds nothing."""

    # Moving, copying and combining objects.
    def copy(self, obj: Object) -> Object:
        """A copy of the object, as `(is_sheet, first, second)`."""
    def array(self, obj: Object, count: int, kind: str, a: Point, b: Point, angle: float) -> list[Object]:
        """`count` objects: the object, then copies of it moved by the step (as in
        `transform`) taken once, twice, and so on; a step that cannot be taken adds no copy."""
    def transform(self, obj: Object, kind: str, a: Point, b: Point, angle: float) -> None:
        """Moves the object in place: "translate" by the offset `a`; "rotate" by `angle`
        radians about the axis `a` through `b`; "mirror" in the plane with normal `a`
        through `b`; "stretch" by the factors `a` about `b`. The object is
        `(False, region, index)` for a solid or `(True, index, tag)` for a sheet."""
    def union(self, solids: Sequence[Solid]) -> Solid:
        """Fuses the solids given as (region, index); returns the first."""
    def extrude(self, sheet: Sheet, vector: Point, maxh: Optional[float] = None) -> Solid:
        """The solid that the sheet (index, tag) sweeps along `vector`, as (region, index)."""
    def intersect(self, target: Solid, tools: Sequence[Solid]) -> Solid:
        """Cuts the target (region, index) down to what it has in common with the tools,
        which are used up; returns the target."""
    def label_solid(self, region: int, index: int, name: str) -> None: ...
    def roles(self, region: int, index: int) -> list[str]:
        """The names of the solid's faces by role."""
    def role(self, region: int, index: int, name: str) -> int:
        """The role of the solid's face called `name`."""
    def label_tag(self, tag: int, name: str) -> None: ...
    def cut_edges(
        self,
        region: int,
        index: int,
        edges: Sequence[tuple[str, int, int, int]],
        kind: Literal["chamfer", "fillet"],
        size: float,
        void: bool = False,
    ) -> list[tuple[int, int, int]]:
        """Chamfers or fillets (`kind`) edges of the solid (region, index) by `size`. The
        edges are picked by ("all", 0, 0, 0), ("of", role, 0, 0), ("between", role_a,
        role_b, 0) or ("with", role, other solid, its role). Returns the origin (region,
        index, role) of every new face; with `void` the cut pieces are added as voids."""

    # Selections and settings.
    def name(self, scope: Scope, name: str) -> None:
        """Names a face or edge selection; results list its ids under the name."""
    def resolve(self, scope: Scope) -> list[int]:
        """The ids of the regions, faces or edges the scope selects in the current model."""
    def set_tol(self, tol: float) -> None:
        """Both builder-wide tolerances (edge and surface)."""
    def set_tol_on(self, scope: Scope, tol: float) -> None:
        """The tolerance of a face or edge selection (builder-wide for a scope without filters)."""
    def set_maxh_on(self, scope: Scope, h: float) -> None:
        """The size of a selection (builder-wide for a scope without filters)."""
    def periodic(self, master: Scope, slave: Scope, shift: Optional[Point] = None) -> tuple[float, float, float]:
        """Pairs the master faces with the slave faces that `shift` carries them onto (by
        default the shift between their area centroids); returns the shift."""
    def topology(self) -> PyTopology:
        """The region, face and edge topology of the current model."""
    def mark_dorfler(
        self,
        mesh: PySurfaceMesh,
        eta: Numbers,
        theta: Optional[float] = None,
        factor: Optional[float] = None,
        h_min: Optional[float] = None,
    ) -> Int64Array:
        """Bulk-marks the triangles of `mesh` by their indicators `eta` (fraction `theta`,
        0.5) and adds a size point at each marked triangle: its mean edge length over
        `factor` (2.0), at least `h_min` (0.0); returns the marked indices, ascending."""
    def refine_surface(self, region: int, index: int, h: float) -> None:
        """A surface size for solid `index`; the smaller of two sizes stays."""
    def add_size_points(self, points: Points, hs: Numbers) -> None:
        """Sizes at points: `hs[i]` at `points[i]`."""

class Scope:
    """A selection built from the filter dicts of the Python `_Scope`.

    `level` is "region", "surf" or "edge"; `region` holds "id" or "tag"; `face` holds
    "id", "tag", "solid", "role", "normal", "normal_tol" (0.9) and "near"; `edge` holds "id",
    "kind", "between" (a tuple of two region ids) and "near". Points, directions and the
    normal tolerance must be finite.
    """

    def __init__(
        self,
        level: Literal["region", "surf", "edge"],
        region: Optional[dict[str, Any]] = None,
        face: Optional[dict[str, Any]] = None,
        edge: Optional[dict[str, Any]] = None,
    ) -> None: ...

class PyTopology:
    """The region, face and edge topology of a model."""

    @property
    def regions(self) -> list[int]:
        """Meshed region tags."""
    def region_bbox(self) -> list[Box]:
        """Per region, parallel to `regions()`: its bounding box `(min, max)`."""
    def faces(
        self,
    ) -> list[tuple[list[float], list[float], float, int, int, int, int, int, list[int], int, Box]]:
        """Per face: (centroid, normal, area, region_front, region_back, tag,
        surface, owner, edge_ids, role, (bbox_min, bbox_max))."""
    def edges(self) -> list[tuple[list[float], list[float], list[float], float, str, list[int], Box]]:
        """Per edge: (p0, p1, midpoint, length, kind name, face_ids,
        (bbox_min, bbox_max))."""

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
    min_dihedral_deg: Optional[float]  # None without tetrahedra
    n_slivers: int
    max_radius_edge: float
    max_edge: float
    millis: int

class _Quality(TypedDict):
    n_tets: int
    min_dihedral_deg: Optional[float]  # None without tetrahedra
    n_slivers: int
    max_radius_edge: float
    max_edge: float
    worst_tet: Optional[int]  # None without tetrahedra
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

class _Sets(TypedDict, total=False):
    cells: dict[str, Int64Array]
    faces: dict[str, Int64Array]
    edges: dict[str, Int64Array]
    patches: dict[int, Int64Array]
    curves: dict[int, Int64Array]

class _TetTopology(TypedDict):
    edges: UInt32Array
    faces: UInt32Array
    tet_edges: UInt32Array
    tet_edge_sign: Int8Array
    tet_faces: UInt32Array
    tet_face_sign: Int8Array
    tet_face_perm: UInt8Array
    face_edges: UInt32Array
    face_tets: Int64Array
    face_patch: Int64Array
    face_tag: UInt32Array
    face_regions: UInt32Array
    edge_curve: Int64Array
    volume: Float64Array
    grad: Float64Array
    face_area: Float64Array
    face_normal: Float64Array

class _RegionVolume(TypedDict):
    region: int
    volume: float

class _Fidelity(TypedDict):
    mesh_to_plc: float
    plc_to_mesh: float
    excess_area: float
    uncovered_area: float
    feature_dev: float
    feature_missed: float
    mislabeled_area: float

class _Defect(TypedDict):
    kind: Literal[
        "sliver", "nonmanifold_edge", "straddler", "bridge_face", "uncovered", "excess", "feature_missed",
        "mislabeled",
    ]
    pos: list[float]
    value: float

class _Diagnostics(TypedDict, total=False):
    n_tets: int
    n_points: int
    n_faces: int
    min_dihedral_deg: Optional[float]  # None without tetrahedra
    mean_min_dihedral_deg: float
    dihedral_histogram: list[int]
    n_slivers: int
    max_radius_edge: float
    watertight: bool
    n_nonmanifold_edges: int
    n_straddlers: int
    n_bridge_faces: int
    max_surface_deviation: float
    region_volumes: list[_RegionVolume]
    fidelity: _Fidelity
    defects: list[_Defect]

class _FvmQuality(TypedDict):
    cells: int
    faces: int
    non_orthogonality: Float64Array
    skewness: Float64Array
    max_non_orthogonality: float
    mean_non_orthogonality: float
    max_skewness: float
    severely_non_orthogonal: int
    max_openness: float
    volumes: Float64Array

class _SecondOrder(TypedDict):
    points: Float64Array
    tets: Int64Array
    faces: Int64Array
    volumes: Float64Array
    curved: int
    straightened: int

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
    def sets(self) -> _Sets:
        """Named sets of tetrahedra ("cells"), topology faces and edges, and the faces and
        edges of every model face ("patches") and model edge ("curves")."""
    def report(self) -> str:
        """A short text summary of the mesh and its run."""
    def topology(self) -> _TetTopology:
        """The solver view: topology with signs and face permutations, the
        classification of faces and edges, element geometry."""
    def diagnostics(self) -> _Diagnostics:
        """The checks of the mesh and, for a mesh made from a model, its fidelity to it
        ("fidelity"). Runs without the interpreter lock."""
    def fvm_quality(self, polyhedral: bool = False) -> _FvmQuality:
        """The quality figures of the finite-volume mesh of the tetrahedra, or of their
        polyhedral dual."""
    def write_msh(self, path: str, order: int = 1) -> None:
        """Writes the mesh as a Gmsh MSH 4.1 file with its physical groups; order 2 writes
        ten-node tetrahedra."""
    def write_vtu(self, path: str) -> None:
        """Writes the tetrahedra and boundary faces as a VTK XML unstructured grid."""
    def write_inp(self, path: str, order: int = 1) -> None:
        """Writes an Abaqus input file of C3D4 (order 1) or C3D10 (order 2) elements."""
    def write_foam(self, dir: str, polyhedral: bool = False) -> None:
        """Writes an OpenFOAM polyMesh directory of the tetrahedra or of their dual."""
    def write_vtu_second_order(self, path: str) -> None:
        """Writes the ten-node tetrahedra as a VTK XML unstructured grid."""
    def viewer_json(self, name: str) -> str:
        """The mesh viewer's JSON document. Runs without the interpreter lock."""
    def second_order(self) -> _SecondOrder:
        """The second-order mesh as arrays, and its writers."""

class _SurfaceStats(TypedDict):
    n_points: int
    n_faces: int
    millis: int

class _TriTopology(TypedDict):
    edges: UInt32Array
    tri_edges: UInt32Array
    tri_edge_sign: Int8Array
    tri_tags: Int64Array
    edge_tris_offsets: Int64Array
    edge_tris: Int64Array
    tri_patch: Int64Array
    edge_curve: Int64Array
    area: Float64Array
    normal: Float64Array
    grad: Float64Array

class PySurfaceMesh:
    """A surface mesh (`tolvex::SurfaceMesh`)."""

    def points(self) -> Float64Array:
        """(P, 3) point coordinates (read-only view)."""
    def faces(self) -> UInt64Array:
        """(F, 3) point ids of the triangles."""
    def face_tags(self) -> UInt32Array: ...
    def face_patches(self) -> UInt32Array: ...
    def face_surfaces(self) -> UInt32Array: ...
    def face_regions(self) -> UInt32Array: ...
    def surface_owners(self) -> UInt32Array: ...
    def point_class(self) -> UInt32Array: ...
    def areas(self) -> Float64Array: ...
    def min_angles(self) -> Float64Array:
        """(F,) smallest angle of each triangle in degrees."""
    def labels(self) -> _Labels: ...
    def sets(self) -> _Sets:
        """As for `PyMesh.sets`, without "cells"."""
    def stats(self) -> _SurfaceStats: ...
    def timings(self) -> dict[str, float]: ...
    def metrics(self) -> dict[str, float]: ...
    def topology(self) -> _TriTopology:
        """The solver view: topology with edge signs and the full
        edge-to-triangle incidence, classification, element geometry."""
    def rwg_edges(self, connect_tags: bool = False) -> Int64Array:
        """(R, 4) rows (point, point, triangle, triangle) of the pairs of triangles at each
        edge: of one tag, or any with `connect_tags`."""
    def boundary_edges(self) -> Int64Array:
        """(B, 3) rows (point, point, triangle) of the open edges and of the edges where
        tags meet."""
    def edge_adjacency(self) -> tuple[Int64Array, Int64Array, Int64Array]:
        """Per edge: its points, its first two triangles and their tags; -1 for none."""
    def edges_on_line(self, axis: int, value: float, lo: float, hi: float, tol: float = 1e-7) -> Int64Array:
        """(L, 2) boundary edges on the segment where coordinate `axis` (0, 1 or 2) is
        `value`, from `lo` to `hi` along the other in-plane coordinate."""
    def write_msh(self, path: str) -> None: ...
    def write_vtu(self, path: str) -> None: ...
    def viewer_json(self, name: str) -> str: ...

def load_msh(path: str) -> PyMesh:
    """The volume mesh in a gmsh MSH file (4.1 or 2.2, ASCII), its physical
    groups as the names; no remeshing."""

def polygon_union(polygons: Sequence[tuple[Ring, Sequence[Ring]]]) -> list[tuple[list[list[float]], list[list[list[float]]]]]:
    """The union of planar polygons, each `(outer, holes)`, into connected shapes
    `(outer, holes)` (outer counter-clockwise, holes clockwise)."""

def dorfler_mark(eta: Numbers, theta: Optional[float] = None) -> Int64Array:
    """Doerfler bulk marking; returns the marked indices, ascending."""

def set_log_level(level: Optional[str] = None) -> None:
    """The level from which the meshing log prints live: "debug", "info", "warn" or
    "error"; anything else (or `None`) silences it."""
