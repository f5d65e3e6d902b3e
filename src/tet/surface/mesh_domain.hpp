#pragma once
// Meshing one face drawn flat in its chart: extra points the rounds want inside are
// added, chords of the boundary that cross in the chart are turned into requests for
// edge samples, the domain is triangulated by the constrained planar mesher to the
// face's size field seen through the chart, new points are lifted back to space, the
// triangles are oriented as the face, and edges are flipped until the mesh is Delaunay
// (in space for a planar face, in the chart otherwise).

#include <expected>
#include <span>

#include "tet/surface/domain2.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/map.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::tet::surface {

// The face's mesh over the domain's points and the points the planar mesher adds; or
// Samples naming the edge-chain gaps among the crossing boundary chords (after a debug
// event "surface.refine"), or Empty when no triangle lies inside (after a debug event
// "surface.empty"). The domain is taken over.
std::expected<FaceOut, BoundaryError> mesh_domain(const FaceCtx& ctx, const Map& map, Domain2 domain,
                                                  std::span<const Point> extra);

// Lawson flips on an oriented triangle mesh until no interior edge outside `segments`
// has its opposite corner strictly inside the circumsphere through the triangle and an
// apex raised along `up` (so, within one plane, inside its circumcircle), decided
// exactly; at most 64 (triangles + 1) edges are visited. Every triangle pair that meets
// along an edge keeps the orientation of the pair.
void delaunay_flips(std::vector<std::array<std::size_t, 3>>& tris, std::span<const Point> pos, const Point& up,
                    const geom::ConstrainedSet& segments);

}  // namespace tolvex::tet::surface
