#pragma once
// Faces meshed by remeshing directly on their facets: a single NURBS or discrete face,
// whose carrier gives no chart of its own, and a composite face, whose members are
// remeshed together so that no mesh edge has to follow the edges between them.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "tet/surface/face_ctx.hpp"
#include "tet/surface/faces_on.hpp"
#include "tet/surface/remesh/reference.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::brep {
class Model;
struct Face;
}  // namespace tolvex::brep

namespace tolvex::tet::surface {

// The face's facets in facet order as three corner points, the second and third corner
// swapped for a facet whose ordered region pair differs from the face's, so that every
// facet faces as the face does.
std::vector<remesh::Facet> oriented_facets(const brep::Model& model, const brep::Face& face);

// The face remeshed on its facets: its loops, inner chains (with their model edges'
// polylines), vertex list and inside points kept, its size function followed, and its
// NURBS carrier (only that kind) as the reference surface. A refusal of the set-up comes
// back as Curved with the face and its kind's name.
std::expected<FaceOut, BoundaryError> remesh_face(const FaceInputs& in, const Outline& outline, const FaceCtx& ctx);

// The outline of a composite face as remeshing reads it: per outline loop its global
// point ids (each co-edge from its own start up to, not including, its own end; an open
// loop lacks its last end point), per extra co-edge (a member's co-edge in no loop whose
// edge is not inside the composite) its edge's chain as stored and its edge's polyline,
// and the members' vertex lists merged, ascending, each id once.
struct CompositeOutline {
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<std::vector<std::uint32_t>> chains;
  std::vector<std::vector<Point>> polylines;
  std::vector<std::uint32_t> vertices;
};
// Throws InternalError for an empty chain or an id beyond the model's lists.
CompositeOutline composite_outline(const CompositeInputs& in);

// The size bound of a composite: the least of the global size, the global surface size
// and every member's own size (+inf when unset; NaN ignored).
double composite_cap(const MeshParams& params, std::span<const std::size_t> members);

// A composite face remeshed in one piece on all its members' facets (each oriented to
// its member) within its outline, under its representative's inside points. A refusal
// of the set-up comes back as Curved naming the representative, kind "composite".
std::expected<FaceOut, BoundaryError> mesh_composite(const CompositeInputs& in);

}  // namespace tolvex::tet::surface
