#pragma once
// The sizing field of a meshing run from a B-rep model and the meshing parameters. The
// size at a point is the smallest of: every facet's target (its face, sheet, solid or
// region size, limited by the curvature of its surface against the surface tolerance)
// plus grading times the distance to the facet; the same for every curved feature-edge
// segment against the edge tolerance; every size point's size plus grading times the
// distance to it; and the size of the region holding the point. Leaves a facet may pass
// through are further limited, without grading, by the sizes of the facets within reach.

#include "tet/sizing/tree.hpp"

namespace tolvex::tet {

// Builds the field once per run. Per-edge sizes become size points along each edge's
// polyline, one per size, on a private copy of the parameters.
DomainTree build_sizing_domain(const brep::Model& model, const MeshParams& params);

}  // namespace tolvex::tet
