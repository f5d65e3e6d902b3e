#pragma once
// Surface-only meshing: the triangles of every model face with the same edge sampling,
// per-region checks and rounds as a volume run, but no tetrahedra. A face-count target is
// approached from above only: runs repeat with larger sizes while the mesh has too many
// faces, and never with smaller ones.

#include <expected>
#include <vector>

#include "tet/boundary.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/error.hpp"
#include "tet/params.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::geom {
struct Scene;
}

namespace tolvex::tet {

// The self-check of a surface mesh: the triangles of all faces, in face order, that meet
// improperly. Records the statistic "mesher.improper_pairs" and, when there is a pair, the
// warning "mesher" "faces meet: {} and {}" with the first pair's triangles, each as its
// three (point id, point); nothing is refused.
void report_improper_pairs(const Boundary& boundary);

// One run with these parameters: the sizing tree, the surface mesh, its self-check
// (statistic "mesher.improper_pairs" and, when triangles meet improperly, the warning
// "mesher" "faces meet: {} and {}" naming the first pair; the run goes on), and the mesh
// with every model face's triangles in face order, point classes and edge segments. A
// triangle that two faces of the same two regions share, turned opposite ways, is a
// pocket of no volume: both are dropped before the check, with the event
// "surface.flat_pockets" (info) telling how many.
std::expected<SurfaceMesh, surface::BoundaryError> surface_run(const brep::Model& model, const MeshParams& params);

// The surface mesh of a model. With a face-count target T (params.target_triangles > 0), a
// mesh whose face count is not within 6 % of T, above or below, is meshed again with sizes
// scaled by the square root of count over target, accumulated over the runs, at most five
// more times; the last mesh is the result. Without a global size the first run takes the
// size at which T equilateral triangles cover the model's area. The first failure of any
// run is returned.
std::expected<SurfaceMesh, surface::BoundaryError> surface_mesh(const brep::Model& model, const MeshParams& params);

// The surface mesh of surface_mesh, held to what a volume run holds its boundary to
// (surface_fault), and mended where that refuses it as a volume run mends its boundary, in
// the last run's parameters: faces towards the outside that cross others (but for the
// input's own facets straying across a gap, crossed_by_facets) are meshed again with the
// size capped where curved walls sag across narrow gaps (gap_sizes; info events and stage
// "mesher.gaps"); where that is not run or does not mend them, and where the wedges of a
// region overlap round an edge, the surface rounds run again as a volume run runs them for
// a region it cannot fill: with the walls of thin parts facing each other (info event
// "surface.inside_walls"), then with every point of walls that close in on each other at a
// tangent contact facing a partner (info event "surface.horn_pairs"), then, where the
// refused region's curved walls lie closer together than their chords sag, with the sizes
// on them that keep its volume (kept_sizes, within the budget of a run again; info event
// "mesher.volumes"). The first mesh that
// surface_fault passes is the result, checked for faces that meet (report_improper_pairs)
// as any surface mesh is; when none does, the fault of the first mesh. A failure of the
// surface mesher is SurfaceFailed. `from_file` tells, by solid index, the solids read from
// files (see MeshError::explain). Where every mend fails for faces that cross others and
// `scene` (that of `model`) is given, the scene is assembled again with the facets of
// solids of two regions that pass each other at a grazing angle refined (regrazed; info
// events and stage "mesher.grazing") and meshed once more in the last run's parameters:
// that mesh is the result where surface_fault passes it. The mesh that passes is held to
// its solids' volumes as a volume run's is (short_regions against the model and `scene`): a
// region short beyond what its chords cut off has its faces' points laid onto their model
// faces and edges, and where that does not keep it is meshed again once with the sizes on
// its curved walls that keep it, laid so too; where that is not made, is refused or still
// lacks more than its chords cut off, and for a region the assembly gave away, the run is
// refused with VolumeShort (info events and stage "mesher.volumes").
std::expected<SurfaceMesh, MeshError> sound_surface_mesh(const brep::Model& model, const MeshParams& params,
                                                         const std::vector<bool>& from_file,
                                                         const geom::Scene* scene = nullptr);

}  // namespace tolvex::tet
