#pragma once
// Faces meshed by remeshing directly on their facets: a single NURBS or discrete face,
// whose carrier gives no chart of its own.

#include <expected>
#include <vector>

#include "tet/surface/face_ctx.hpp"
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

}  // namespace tolvex::tet::surface
