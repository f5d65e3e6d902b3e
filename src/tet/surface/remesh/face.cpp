#include "tet/surface/remesh/face.hpp"

#include <string>
#include <utility>

#include "brep/model.hpp"
#include "platform/checked.hpp"
#include "tet/surface/remesh/remesh.hpp"

namespace tolvex::tet::surface {

std::vector<remesh::Facet> oriented_facets(const brep::Model& model, const brep::Face& face) {
  const geom::TaggedPlc& plc = model.plc;
  std::vector<remesh::Facet> out;
  out.reserve(face.facets.size());
  for (const std::uint32_t t : face.facets) {
    const auto& tri = checked(plc.triangles, t);
    const auto& r = checked(plc.regions, t);
    remesh::Facet f{checked(plc.vertices, tri[0]), checked(plc.vertices, tri[1]), checked(plc.vertices, tri[2])};
    if (r[0] != face.region_front || r[1] != face.region_back) std::swap(f[1], f[2]);
    out.push_back(f);
  }
  return out;
}

std::expected<FaceOut, BoundaryError> remesh_face(const FaceInputs& in, const Outline& outline, const FaceCtx& ctx) {
  const brep::Brep& brep = in.model.brep;
  const brep::Face& face = checked(brep.faces, in.face);
  const std::vector<remesh::Facet> facets = oriented_facets(in.model, face);
  std::vector<std::vector<remesh::Point>> polylines;
  polylines.reserve(outline.chain_edges.size());
  for (const std::uint32_t e : outline.chain_edges) polylines.push_back(checked(brep.edges, e).points);
  const bool smooth = ctx.surface.tag() == brep::Surface::kNurbs;
  const remesh::Input input{facets,        outline.loops, outline.chains, polylines, in.vertices,
                            in.inside,     in.points,     ctx.size,       smooth ? &ctx.surface : nullptr};
  auto out = remesh::remesh(input);
  if (!out) {
    return std::unexpected(BoundaryError::Curved{in.face, std::string(ctx.surface.name()), std::move(out.error())});
  }
  return std::move(*out);
}

}  // namespace tolvex::tet::surface
