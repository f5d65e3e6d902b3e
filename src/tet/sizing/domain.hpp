#pragma once
// The sizing field of a meshing run from a B-rep model and the meshing parameters. The
// size at a point is the smallest of: every facet's target (its face, sheet, solid or
// region size, limited by the curvature of its surface against the surface tolerance)
// plus grading times the distance to the facet; the same for every curved feature-edge
// segment against the edge tolerance; every size point's size plus grading times the
// distance to it; and the size of the region holding the point. Leaves a facet may pass
// through are further limited, without grading, by the sizes of the facets within reach.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tet/sizing/tree.hpp"

namespace tolvex::tet {

// Builds the field once per run. Per-edge sizes become size points along each edge's
// polyline, one per size, on a private copy of the parameters.
DomainTree build_sizing_domain(const brep::Model& model, const MeshParams& params);

// A curved facet whose chords the field keeps within a thin layer it faces across (the
// layer rule of the surface tolerances): its face, the face across the layer and the
// layer's width at the facet's centroid.
struct ThinLayer {
  std::uint32_t facet = 0;
  std::uint32_t face = 0;
  std::uint32_t other = 0;
  double width = 0.0;
};

// The thin layers that build_sizing_domain's field follows with the same parameters, one
// entry per facet, in facet order.
std::vector<ThinLayer> thin_layers(const brep::Model& model, const MeshParams& params);

// The size the parameters ask for at `at` on the faces of the complex's surface kinds
// `surfaces`: the global size (an eighth of the model's extent when none is given), the
// surface size, the sizes set on those faces (by face, sheet tag, solid, or the regions
// they bound), the volume size on the faces of a region, and every size point's size and
// every size of an edge of those faces graded out to `at`. Neither the curvature of the
// surfaces nor the layers the field follows lower it: it is what the user asked for
// there, not what the field makes of it.
double asked_size(const brep::Model& model, const MeshParams& params, const std::array<double, 3>& at,
                  std::span<const std::uint32_t> surfaces);

}  // namespace tolvex::tet
