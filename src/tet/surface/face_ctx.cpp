/*
 * Gathers what one face mesher reads: the face's boundary as global point ids, a size function
 * capped for the face, the carrier surface's orientation sign and the facets' area vector, and
 * places an outline into a chart. face_outline builds on loop_points and edge_chain. face_front,
 * facing_sum and face_sign all go through oriented_cross, so they share one rule for which way a
 * facet faces. face_ctx ties these together and adds a tree reader over the box of the face's
 * facets.
 */
#include "tet/surface/face_ctx.hpp"

#include <cmath>
#include <unordered_set>

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "tet/params.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::scale;
using geom::vec::sub;

// The facet's cross product (b − a) × (c − a) as stored, negated when its region pair
// is not the face's: the facet's area vector seen from the face's front.
Point oriented_cross(const geom::TaggedPlc& plc, const brep::Face& face, std::uint32_t t) {
  const auto& tri = checked(plc.triangles, t);
  const Point& a = checked(plc.vertices, tri[0]);
  const Point& b = checked(plc.vertices, tri[1]);
  const Point& c = checked(plc.vertices, tri[2]);
  const Point n = cross(sub(b, a), sub(c, a));
  const auto& r = checked(plc.regions, t);
  // A facet faces the face's way only when its region pair matches in order; a swapped pair, or
  // any other pair, flips its vector.
  const bool same = r[0] == face.region_front && r[1] == face.region_back;
  return same ? n : scale(n, -1.0);
}

}  // namespace

double FaceSize::operator()(const Point& p) const {
  // fmax ignores a NaN operand, so a NaN reader size falls back to the floor. For example, size
  // 0.4, floor 0.1 and cap 0.25 give 0.25.
  const double size = reader ? std::fmax(reader->size_at(p), tree->floor) : tree->floored_size_at(p);
  return std::fmin(size, cap);
}

double size_cap(const MeshParams& params, std::uint32_t face) {
  // A face with no entry gets +inf. With global size 2 and maxh_surf 1, the result is 1.
  const double own = lookup(params.maxh_faces, face).value_or(kUnbounded);
  return std::fmin(std::fmin(own, params.global_size()), params.maxh_surf);
}

const std::vector<std::uint32_t>& edge_chain(std::span<const std::vector<std::uint32_t>> chains, std::uint32_t edge) {
  const auto& c = checked(chains, edge);
  if (c.empty()) throw InternalError("every co-edge's edge has a chain");
  return c;
}

std::vector<std::uint32_t> loop_points(const brep::Brep& brep, std::span<const std::uint32_t> coedges,
                                       std::span<const std::vector<std::uint32_t>> chains) {
  std::vector<std::uint32_t> ids;
  for (const brep::CoEdgeId ce : coedges) {
    const brep::CoEdge& co = checked(brep.coedges, ce);
    const auto& c = edge_chain(chains, co.edge);
    if (co.forward) {
      // edge_chain rules out an empty chain, so end() - 1 is valid. For the chain [5, 9, 7], a
      // forward co-edge gives 5, 9 and a reversed one gives 7, 9; the dropped point starts the
      // next co-edge.
      ids.insert(ids.end(), c.begin(), c.end() - 1);
    } else {
      ids.insert(ids.end(), c.rbegin(), c.rend() - 1);
    }
  }
  return ids;
}

Outline face_outline(const FaceInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const brep::Face& face = checked(brep.faces, in.face);
  Outline out;
  std::unordered_set<std::uint32_t> met;
  for (const brep::Loop& loop : face.loops) {
    // These are the co-edges of every loop, so the second pass keeps only the co-edges that lie in
    // none of them.
    met.insert(loop.coedges.begin(), loop.coedges.end());
    out.loops.push_back(loop_points(brep, loop.coedges, in.chains));
  }
  for (const std::uint32_t ce : in.coedges) {
    if (met.contains(ce)) continue;
    const brep::CoEdge& co = checked(brep.coedges, ce);
    // The chain is taken in the edge's own direction, whatever the co-edge's forward flag.
    out.chains.push_back(edge_chain(in.chains, co.edge));
    out.chain_edges.push_back(co.edge);
  }
  return out;
}

Point face_front(const brep::Model& model, std::uint32_t face) {
  const brep::Face& f = checked(model.brep.faces, face);
  Point sum{};
  for (const std::uint32_t t : f.facets) sum = add(sum, oriented_cross(model.plc, f, t));
  return sum;
}

double facing_sum(const brep::Model& model, std::uint32_t face, const Point& n) {
  const brep::Face& f = checked(model.brep.faces, face);
  double sum = 0.0;
  for (const std::uint32_t t : f.facets) sum += dot(n, oriented_cross(model.plc, f, t));
  return sum;
}

double face_sign(const brep::Model& model, std::uint32_t face, const brep::Surface& surface) {
  const brep::Face& f = checked(model.brep.faces, face);
  const geom::TaggedPlc& plc = model.plc;
  // From -0, so that a face without facets (or whose sum is a negative zero) counts as
  // disagreeing, and a positive zero as agreeing.
  double sum = -0.0;
  for (const std::uint32_t t : f.facets) {
    const auto& tri = plc.triangles[t];  // checked by oriented_cross
    const Point n = oriented_cross(plc, f, t);
    // The facet's centroid, where the surface is asked for its closest point.
    const Point g = scale(add(add(plc.vertices[tri[0]], plc.vertices[tri[1]]), plc.vertices[tri[2]]), 1.0 / 3.0);
    sum += dot(surface.closest(g).second, n);
  }
  // A NaN sum is returned as it is, so the caller can tell it apart from ±1.
  if (std::isnan(sum)) return sum;
  // signbit also reads the sign of a zero sum: -0 gives -1 and +0 gives +1.
  return std::signbit(sum) ? -1.0 : 1.0;
}

FaceCtx face_ctx(const FaceInputs& in) {
  const brep::Brep& brep = in.model.brep;
  const brep::Face& face = checked(brep.faces, in.face);
  const brep::Surface& surface = checked(brep.surfaces, face.carrier);
  // The face's look-ups fall near its facets: a copy of the tree over their box reads
  // them without chasing a pointer per level.
  FaceSize size{&in.tree, size_cap(in.params, in.face), nullptr};
  // Without facets there is no box, so the reader stays null and FaceSize uses the tree's floored
  // look-up.
  if (!face.facets.empty()) {
    const geom::TaggedPlc& plc = in.model.plc;
    // The box starts at a real corner, not at zero, so fmin and fmax grow it only from the facets'
    // own points.
    Point lo = checked(plc.vertices, checked(plc.triangles, face.facets[0])[0]);
    Point hi = lo;
    for (const std::uint32_t t : face.facets) {
      for (const std::uint32_t v : checked(plc.triangles, t)) {
        const Point& p = checked(plc.vertices, v);
        for (int d = 0; d < 3; ++d) {
          lo[d] = std::fmin(lo[d], p[d]);
          hi[d] = std::fmax(hi[d], p[d]);
        }
      }
    }
    size.reader = std::make_shared<DomainTree::Reader>(in.tree, lo, hi);
  }
  return FaceCtx{in.points,
                 in.segment_edges,
                 surface,
                 std::move(size),
                 in.params,
                 in.face,
                 face_sign(in.model, in.face, surface),
                 face_front(in.model, in.face)};
}

Domain2 draw(const Map& map, const Outline& outline, std::span<const Point> points,
             std::span<const std::uint32_t> vertices) {
  Domain2 domain;
  auto items = [&](const std::vector<std::uint32_t>& ids) {
    std::vector<SlotPoint> out;
    out.reserve(ids.size());
    // Slot::model keeps the global id, so each chart point can be traced back to its boundary
    // point.
    for (const std::uint32_t id : ids) out.emplace_back(Slot::model(id), map.to_chart(checked(points, id)));
    return out;
  };
  for (const auto& loop : outline.loops) domain.add_loop(items(loop));
  for (const auto& chain : outline.chains) domain.add_chain(items(chain));
  for (const std::uint32_t id : vertices) domain.add_point(Slot::model(id), map.to_chart(checked(points, id)));
  return domain;
}

}  // namespace tolvex::tet::surface
