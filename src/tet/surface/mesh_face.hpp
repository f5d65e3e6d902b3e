#pragma once
// Meshing one model face by the kind of its carrier surface: the face's outline is drawn
// into the parametrisation its surface calls for and meshed in two dimensions.

#include <expected>

#include "tet/surface/face_ctx.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::tet::surface {

// The mesh of one face meshed on its own (no periodic copy, no composite). A plane face
// is drawn in its carrier plane's chart, its facing turned to agree with the face's
// facets; a sphere face in its stereographic chart when a pole stays clear of its
// facets; a cylinder, cone, torus, extrusion or tube face in its unrolled chart when the
// surface and the face can be unrolled. Each is meshed by mesh_domain. Every other face
// (surfaces of revolution, NURBS and discrete surfaces, and analytic faces whose chart
// failed) is meshed on its facets.
std::expected<FaceOut, BoundaryError> mesh_face(const FaceInputs& in);

}  // namespace tolvex::tet::surface
