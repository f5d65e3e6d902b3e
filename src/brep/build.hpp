#pragma once
// Construction of the boundary representation from the assembled tagged complex: faces
// grouped from triangles by label, slivers absorbed into the neighbour whose carrier
// explains them, model edges and vertices, loops of co-edges, an exact curve recovered for
// every edge, a carrier surface per face, and finally a canonical numbering that gives the
// same geometry the same ids however the scene was assembled, moved or copied.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "brep/brep.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::brep::build {

// The Brep of a complex. Never fails: every complex yields a Brep, possibly empty. A
// complex whose lists disagree in length or name missing vertices or surface kinds breaks
// an invariant and stops with tolvex::InternalError.
Brep from_plc(const geom::TaggedPlc& plc);

// (origin, unit normal) of the plane the facets lie on within `tol`: the kind's own plane
// when it is a plane with a usable normal, else the plane of the first facet that is not
// degenerate; none when a corner leaves that plane or no facet qualifies.
std::optional<std::pair<V3, V3>> facets_plane(std::span<const std::uint32_t> facets, const geom::SurfaceKind& kind,
                                              const geom::TaggedPlc& plc, double tol);

// The provisional carrier of a face, used to measure faceting errors: none for a face
// without facets, of a discrete kind, or flat but not planar within `tol`.
std::optional<Surface> face_carrier(const Face& face, const geom::TaggedPlc& plc, double tol);

}  // namespace tolvex::brep::build
