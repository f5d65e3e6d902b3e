#include "tet/surface/remesh/face.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "brep/model.hpp"
#include "platform/checked.hpp"
#include "tet/params.hpp"
#include "tet/surface/remesh/remesh.hpp"
#include "tet/surface/topology.hpp"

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

CompositeOutline composite_outline(const CompositeInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const Composites::Outline outline = in.composites.outline(in.model, in.members);
  CompositeOutline out;
  for (const auto& loop : outline.loops) out.loops.push_back(loop_points(brep, loop, in.chains));
  for (const std::uint32_t ce : outline.extra) {
    const brep::CoEdge& co = checked(brep.coedges, ce);
    out.chains.push_back(edge_chain(in.chains, co.edge));
    out.polylines.push_back(checked(brep.edges, co.edge).points);
  }
  for (const std::size_t f : in.members) {
    const auto& v = checked(in.face_vertices, f);
    out.vertices.insert(out.vertices.end(), v.begin(), v.end());
  }
  std::sort(out.vertices.begin(), out.vertices.end());
  out.vertices.erase(std::unique(out.vertices.begin(), out.vertices.end()), out.vertices.end());
  return out;
}

double composite_cap(const MeshParams& params, std::span<const std::size_t> members) {
  // Each member's cap is its own size bounded by the global ones; their least is the
  // composite's.
  double cap = std::fmin(params.global_size(), params.maxh_surf);
  for (const std::size_t f : members) cap = std::fmin(cap, size_cap(params, static_cast<std::uint32_t>(f)));
  return cap;
}

std::expected<FaceOut, BoundaryError> mesh_composite(const CompositeInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const CompositeOutline outline = composite_outline(in);
  std::vector<remesh::Facet> facets;
  for (const std::size_t f : in.members) {
    const std::vector<remesh::Facet> own = oriented_facets(in.model, checked(brep.faces, f));
    facets.insert(facets.end(), own.begin(), own.end());
  }
  const FaceSize size{&in.tree, composite_cap(in.params, in.members)};
  const remesh::Input input{facets,
                            outline.loops,
                            outline.chains,
                            outline.polylines,
                            outline.vertices,
                            checked(in.inside, in.face),
                            in.points,
                            size,
                            nullptr};
  auto out = remesh::remesh(input);
  if (!out) return std::unexpected(BoundaryError::Curved{in.face, std::string(kCompositeKind), std::move(out.error())});
  return std::move(*out);
}

}  // namespace tolvex::tet::surface
