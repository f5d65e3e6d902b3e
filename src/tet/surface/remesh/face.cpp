/*
 * Hands one face, or one composite of faces, to the remesher and turns its failure into a boundary
 * error. Facets are taken from the model's tagged PLC and wound by the face's front and back
 * regions. They go in together with the outline loops, the chains and their edge polylines, the
 * vertices, the inside points, the size field and, for NURBS only, the smooth surface. An
 * EdgePlaces lookup lets the remesher place any polyline point it meets back on its model edge, by
 * exact coordinate bits.
 */
#include "tet/surface/remesh/face.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "tet/params.hpp"
#include "tet/surface/facet_path.hpp"
#include "tet/surface/remesh/remesh.hpp"
#include "tet/surface/topology.hpp"

namespace tolvex::tet::surface {

namespace {

// Where the polyline points of some co-edges' model edges lie along them, by the bits of
// their coordinates: (edge id, arc length from the edge's start along its polyline), the
// first co-edge and the first point winning, as the atlas places cut ends.
class EdgePlaces {
 public:
  // An edge reached through several co-edges is walked again each time, but try_emplace keeps the
  // arc length recorded first. A point shared by two edges keeps the edge seen first.
  EdgePlaces(const brep::Brep& brep, std::span<const std::uint32_t> coedges) {
    for (const std::uint32_t c : coedges) {
      const std::uint32_t e = checked(brep.coedges, c).edge;
      const std::vector<remesh::Point>& pts = checked(brep.edges, e).points;
      double s = 0.0;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) s += geom::vec::norm(geom::vec::sub(pts[i], pts[i - 1]));
        at_.try_emplace(bits_of(pts[i]), e, s);
      }
    }
  }
  // The returned function refers to this object, so the EdgePlaces must outlive every call the
  // remesher makes through it; both callers keep it alive until remesh returns.
  remesh::PlaceFn fn() const {
    return [this](const remesh::Point& p) -> std::optional<std::pair<std::uint32_t, double>> {
      const auto it = at_.find(bits_of(p));
      if (it == at_.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  // Keys are exact coordinate bits, so a point moved by any rounding is not found.
  std::unordered_map<PositionBits, std::pair<std::uint32_t, double>, PositionBitsHash> at_;
};

// A reason as Curved, sample requests as Samples (logged, as the atlas logs its own).
BoundaryError remesh_error(std::uint32_t face, std::string_view kind, remesh::Failure failure) {
  // Only sample requests are logged, with their count; every failure is then converted by
  // atlas_error.
  if (const auto* requests = std::get_if<SampleRequests>(&failure)) {
    exact::log::event(exact::log::Level::Debug, "surface.refine",
                      format("face {} ({}): {} outline corners would not merge", face, kind, requests->size()));
  }
  return atlas_error(face, kind, std::move(failure));
}

}  // namespace

std::vector<remesh::Facet> oriented_facets(const brep::Model& model, const brep::Face& face) {
  const geom::TaggedPlc& plc = model.plc;
  std::vector<remesh::Facet> out;
  out.reserve(face.facets.size());
  for (const std::uint32_t t : face.facets) {
    const auto& tri = checked(plc.triangles, t);
    const auto& r = checked(plc.regions, t);
    remesh::Facet f{checked(plc.vertices, tri[0]), checked(plc.vertices, tri[1]), checked(plc.vertices, tri[2])};
    // A facet whose front and back regions are not exactly the face's front and back has corners 1
    // and 2 swapped, which reverses its winding.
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
  // Polylines are in the same order as outline.chain_edges, one per chain edge.
  for (const std::uint32_t e : outline.chain_edges) polylines.push_back(checked(brep.edges, e).points);
  // Only a NURBS face passes its surface to the remesher; every other kind passes nullptr.
  const bool smooth = ctx.surface.tag() == brep::Surface::kNurbs;
  const EdgePlaces places(brep, in.coedges);
  const remesh::Input input{facets,    outline.loops, outline.chains, polylines,
                            in.vertices, in.inside,   in.points,      ctx.size,
                            smooth ? &ctx.surface : nullptr, places.fn()};
  auto out = remesh::remesh(input);
  if (!out) return std::unexpected(remesh_error(in.face, ctx.surface.name(), std::move(out.error())));
  return std::move(*out);
}

CompositeOutline composite_outline(const CompositeInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const Composites::Outline outline = in.composites.outline(in.model, in.members);
  CompositeOutline out;
  // Each composite loop is turned into points through the shared chains. Each extra co-edge adds
  // its edge's chain and polyline, in matching order.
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
  // A vertex shared by several members appears once after the sort and unique.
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
  // The facets of all members are joined in member order, each member wound by its own regions.
  for (const std::size_t f : in.members) {
    const std::vector<remesh::Facet> own = oriented_facets(in.model, checked(brep.faces, f));
    facets.insert(facets.end(), own.begin(), own.end());
  }
  const FaceSize size{&in.tree, composite_cap(in.params, in.members)};
  // The edges inside the composite have no samples to take one more.
  std::vector<std::uint32_t> coedges;
  for (const std::size_t f : in.members) {
    for (const std::uint32_t c : checked(in.face_coedges, f)) {
      // Co-edges of inner edges are left out, so points on those edges are never placed back onto
      // them.
      if (!checked(in.composites.inner, checked(brep.coedges, c).edge)) coedges.push_back(c);
    }
  }
  const EdgePlaces places(brep, coedges);
  // The inside points are the composite face's own entry, and no smooth surface is given, even
  // when a member is NURBS.
  const remesh::Input input{facets,
                            outline.loops,
                            outline.chains,
                            outline.polylines,
                            outline.vertices,
                            checked(in.inside, in.face),
                            in.points,
                            size,
                            nullptr,
                            places.fn()};
  auto out = remesh::remesh(input);
  if (!out) return std::unexpected(remesh_error(in.face, kCompositeKind, std::move(out.error())));
  return std::move(*out);
}

}  // namespace tolvex::tet::surface
