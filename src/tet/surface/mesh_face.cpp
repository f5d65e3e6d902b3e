#include "tet/surface/mesh_face.hpp"

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "tet/surface/mesh_domain.hpp"

namespace tolvex::tet::surface {

std::expected<FaceOut, BoundaryError> mesh_face(const FaceInputs& in) {
  const Outline outline = face_outline(in);
  const FaceCtx ctx = face_ctx(in);
  const brep::Surface& surface = ctx.surface;
  // Curved carriers (the stereographic chart of a sphere, the unrolled rotational and
  // swept surfaces, and the facet path of everything else) plug in here by kind.
  const auto* plane = surface.as<brep::Surface::Plane>();
  if (plane == nullptr) {
    return std::unexpected(BoundaryError::Curved{in.face, std::string(surface.name()), std::string(kNotPlanarReason)});
  }
  Chart chart = Chart::plane(*plane);
  // A zero or NaN sum, and a face without facets, keep the normal.
  if (facing_sum(in.model, in.face, chart.normal) < 0) chart.facing = geom::vec::scale(chart.normal, -1.0);
  const Map map{chart};
  Domain2 domain = draw(map, outline, in.points, in.vertices);
  return mesh_domain(ctx, map, std::move(domain), in.inside);
}

}  // namespace tolvex::tet::surface
