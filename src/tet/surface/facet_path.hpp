#pragma once
// Faces whose carrier offers no parametrisation of its own (surfaces of revolution, NURBS
// and discrete surfaces), and analytic faces whose chart could not be built, are meshed
// on their facets: in one flat chart of all their facets when these face within 60
// degrees of their mean normal and do not overlap in its plane; otherwise NURBS and
// discrete faces with few sharp creases are remeshed directly on their facets, and every
// other face is cut into an atlas of flat charts whose meshes are joined into one.

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tet/surface/atlas/atlas.hpp"
#include "tet/surface/chart.hpp"
#include "tet/surface/face_ctx.hpp"
#include "tet/surface/result.hpp"

namespace tolvex::brep {
class Model;
class Surface;
}  // namespace tolvex::brep

namespace tolvex::tet::surface {

// The face's facets in facet order, corners as the complex stores them.
std::vector<Corners> raw_facets(const brep::Model& model, std::uint32_t face);

// The chart of all the facets (as the complex stores them) on the plane of their mean
// normal, when every facet lies strictly within 60 degrees of it and no two overlap in
// that plane; none otherwise. Its facing is still its normal.
std::optional<Chart> flat_chart(const brep::Surface& surface, std::span<const Corners> facets);

// Whether the facets (oriented as the face) are folded along sharp creases, edges where
// neighbours turn by 60 degrees or more, whose total length is at least twice the
// diagonal of their bounding box.
bool creased(std::span<const Corners> facets);

// How a face that is not flat is laid out.
enum class FacetMethod { Remesh, Atlas };

// NURBS and discrete faces are remeshed unless creased; every other kind takes the atlas.
FacetMethod facet_method(const brep::Surface& surface, std::span<const Corners> oriented);

// The pieces' meshes of an atlas with `shared` made points joined into one: the shared
// points once (they begin every piece's made list), each piece's own made points after
// them, and every piece's slots and triangles renumbered. Throws InternalError when a
// piece lacks the shared points.
FaceOut merge_pieces(std::vector<FaceOut> pieces, std::size_t shared);

// Why the atlas or remeshing gave up on a face, as the surface mesher reports it: a reason
// text as Curved with the face's kind name (and the place, when the step gave one), sample
// requests as Samples with exactly that list.
BoundaryError atlas_error(std::uint32_t face, std::string_view kind, AtlasFailure failure);

// The face meshed on its facets by the first method that applies; errors of the atlas and
// of remeshing come back as Curved with the face's kind, sample requests as Samples.
std::expected<FaceOut, BoundaryError> mesh_on_facets(const FaceInputs& in, const Outline& outline, const FaceCtx& ctx);

}  // namespace tolvex::tet::surface
