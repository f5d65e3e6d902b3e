#pragma once
// Pieces of the sizing domain's build, exposed to its tests.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tet/params.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::geom {
struct TaggedPlc;
}
namespace tolvex::brep {
class Model;
}

namespace tolvex::tet::detail {

// The global size g: the user's, or an eighth of the model's extent when none is given.
inline double global_size_or_default(const MeshParams& params, double extent) {
  const double maxh = params.global_size();
  return std::isfinite(maxh) ? maxh : 0.125 * extent;
}

// Per triangle of the complex: the size bound of its B-rep face (+inf when none) and its
// surface tolerance.
struct FaceTargets {
  std::vector<double> targets;
  std::vector<double> tolerances;
};
// With `layers`, the facets whose tolerance the thin-layer rule lowered are appended.
FaceTargets face_targets(const brep::Model& model, const MeshParams& params,
                         std::vector<ThinLayer>* layers = nullptr);

// Lowers the surface tolerance of every curved triangle that faces another face, along
// its normal, across a layer thinner than half the sag of its longest chord (the chord of
// its tolerance, or its target or g where shorter), to the tolerance whose sag is half
// the layer's width; only where the two faces face each other across the layer over at
// least half of the smaller one and its width stays within a factor of two, not in a
// wedge.
// The facets so lowered are appended to `layers` when given, in facet order.
void thin_layer_tolerances(const brep::Model& model, std::span<const double> targets, double g,
                           std::vector<double>& tolerances, std::vector<ThinLayer>* layers = nullptr);

// Per triangle of the complex: the graded target (base size limited by the curvature of
// its surface against its tolerance) and the direct target (the limited base size where
// it is below the global size g, else +inf).
struct FacetSizes {
  std::vector<double> graded;
  std::vector<double> direct;
};
FacetSizes facet_sizes(const geom::TaggedPlc& plc, const MeshParams& params, double g,
                       std::span<const double> targets, std::span<const double> tolerances);

// The size the field grades from along B-rep edge `edge`: its own size, lowered to the
// global edge size where that is below g, the global size of the field (a bound at or
// above g changes no size). None when neither applies.
std::optional<double> edge_size(const MeshParams& params, std::uint32_t edge, double g);

// build_sizing_domain, with or without the flat field's shortcuts.
DomainTree sizing_domain(const brep::Model& model, const MeshParams& params, bool flat_fast);

// A size point at every B-rep vertex on a cone face, off its apex, that a face of another
// surface shares, where the chord of the cone's curvature there is below half the least
// that the field takes there (at most g): the chords that the cone face's facets reaching
// the vertex take at their centroids, each against the facet's tolerance, and those of
// the edges ending at the vertex, against `tol_edge`, each the chord of the circle
// through the vertex and the edge's next two points. The point's size is the chord's
// length, the smallest over the cone faces at the vertex.
std::vector<SizePoint> cone_vertex_size_points(const brep::Model& model, std::span<const double> tolerances,
                                               double g, double tol_edge);

// Appends size points of size g along the polyline, one per g of length and one at its
// last point; a spacing below `finest` is raised to it.
void edge_size_points(const std::vector<Point>& polyline, double g, double finest, std::vector<SizePoint>& out);

}  // namespace tolvex::tet::detail
