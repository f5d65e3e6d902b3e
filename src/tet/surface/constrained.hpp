#pragma once
// Constrained planar meshing to a size function and a minimum angle without ever
// splitting a segment, so that the samples along the model edges stay as they are and
// neighbouring faces keep matching. Five phases: a point fill of the inside; clearance of
// the fill from the segments; Delaunay refinement by circumcentres (Chew 1989, Ruppert
// 1995) away from the segments' diametral circles; size-weighted smoothing of the added
// points that never lets an angle drop below the minimum; and the final constrained
// Delaunay triangulation restricted to the inside.

#include <cstddef>
#include <utility>
#include <vector>

#include "geom/cdt2.hpp"
#include "tet/surface/fill.hpp"

namespace tolvex::tet::surface {

struct PlanarMesh {
  // The input points unchanged and in order, then the added points: fill points first,
  // then refinement points in order of acceptance, at their smoothed positions.
  std::vector<P2> points;
  // Index triples into `points`, counterclockwise as the triangulation lists them.
  std::vector<geom::CdtTri> triangles;
};

// Triangulates the domain of `points` (never moved) and `segments` (each once, sorted
// ascending) to the target edge length `size` and the minimum angle `min_angle` in
// degrees, keeping only triangles whose centroid is `inside`. h0 is the smallest size
// over the points; the fill runs only when it is finite and positive. Fewer than three
// points give no triangles. Throws InternalError for a segment index beyond the points.
PlanarMesh mesh_constrained(double h0, double min_angle, std::vector<P2> points,
                            std::vector<std::pair<std::size_t, std::size_t>> segments, const SizeFn& size,
                            const InsideFn& inside);

}  // namespace tolvex::tet::surface
