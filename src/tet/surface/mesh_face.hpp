#pragma once
// Meshing one model face by the kind of its carrier surface: the face's outline is drawn
// into the parametrisation its surface calls for and meshed in two dimensions.

#include <expected>

#include "tet/surface/face_ctx.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::tet::surface {

// The reason given for a face whose surface kind has no mesher yet.
inline constexpr std::string_view kNotPlanarReason = "only planar faces are meshed so far";

// The mesh of one face meshed on its own (no periodic copy, no composite). A plane face
// is drawn in its carrier plane's chart, its facing turned to agree with the face's
// facets, and meshed by mesh_domain. Every other kind is refused with Curved.
std::expected<FaceOut, BoundaryError> mesh_face(const FaceInputs& in);

}  // namespace tolvex::tet::surface
