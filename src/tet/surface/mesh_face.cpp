#include "tet/surface/mesh_face.hpp"

#include <array>
#include <vector>

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "tet/surface/facet_path.hpp"
#include "tet/surface/mesh_domain.hpp"

namespace tolvex::tet::surface {

std::expected<FaceOut, BoundaryError> mesh_face(const FaceInputs& in) {
  const Outline outline = face_outline(in);
  const FaceCtx ctx = face_ctx(in);
  if (in.on_facets) return mesh_on_facets(in, outline, ctx);
  const brep::Surface& surface = ctx.surface;
  if (const auto* plane = surface.as<brep::Surface::Plane>()) {
    Chart chart = Chart::plane(*plane);
    // A zero or NaN sum, and a face without facets, keep the normal.
    if (facing_sum(in.model, in.face, chart.normal) < 0) chart.facing = geom::vec::scale(chart.normal, -1.0);
    const Map map{chart};
    Domain2 domain = draw(map, outline, in.points, in.vertices);
    return mesh_domain(ctx, map, std::move(domain), in.inside);
  }
  if (const auto* sphere = surface.as<brep::Surface::Sphere>()) {
    std::vector<std::vector<Point>> loops;
    loops.reserve(outline.loops.size());
    for (const auto& loop : outline.loops) {
      std::vector<Point>& pos = loops.emplace_back();
      for (const std::uint32_t id : loop) pos.push_back(checked(in.points, id));
    }
    if (auto stereo = Stereo::of(*sphere, raw_facets(in.model, in.face), loops)) {
      const Map map{*stereo};
      Domain2 domain = draw(map, outline, in.points, in.vertices);
      return mesh_domain(ctx, map, std::move(domain), in.inside);
    }
    return mesh_on_facets(in, outline, ctx);
  }
  // The record lives in the map from here on: the seam, the turn and a torus's
  // conformal switch that the domain fixed travel with it to the lift of new points.
  if (auto unroll = Unroll::of(surface)) {
    const SizeAt size = ctx.size;
    if (auto domain = unroll->domain(in.points, outline.loops, outline.chains, in.vertices, size,
                                     raw_facets(in.model, in.face))) {
      const Map map{std::move(*unroll)};
      return mesh_domain(ctx, map, std::move(*domain), in.inside);
    }
  }
  return mesh_on_facets(in, outline, ctx);
}

}  // namespace tolvex::tet::surface
