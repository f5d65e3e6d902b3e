// Canonical numbering: faces, edges, vertices and co-edges sorted by keys of labels and of
// positions rounded to a fine grid in the local frame of their solid, so that the same
// geometry gets the same ids however the scene was assembled, moved or copied.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::brep::build {

using namespace vec;  // NOLINT

namespace {

using Grid = std::array<std::int64_t, 3>;

// Turns a point into integer grid cells of size step, measured in its solid's frame. A solid id
// beyond the frames list, such as kNone, keeps the point in world coordinates.
struct Quantiser {
  const geom::TaggedPlc& plc;
  double step;

  // Halves away from zero, saturating; NaN gives 0.
  std::int64_t quantise(double x) const { return saturating_cast<std::int64_t>(std::round(x / step)); }
  Grid at(const V3& p, std::uint32_t solid) const {
    const V3 l = solid < plc.frames.size() ? plc.frames[solid].to_local(p) : p;
    return {quantise(l[0]), quantise(l[1]), quantise(l[2])};
  }
};

// The order that sorts keys stably: position i gets the old index perm[i].
template <class Key>
std::vector<std::uint32_t> order_by(const std::vector<Key>& keys) {
  // stable_sort keeps the old order among equal keys. perm[i] is the old index that lands at new
  // position i.
  std::vector<std::uint32_t> perm(keys.size());
  std::iota(perm.begin(), perm.end(), 0u);
  std::stable_sort(perm.begin(), perm.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  return perm;
}

std::vector<std::uint32_t> inverse(const std::vector<std::uint32_t>& perm) {
  std::vector<std::uint32_t> inv(perm.size());
  // inv[old] = new. For example, perm {2, 0, 1} gives inv {1, 2, 0}.
  for (std::uint32_t i = 0; i < perm.size(); ++i) inv[perm[i]] = i;
  return inv;
}

std::uint32_t at(const std::vector<std::uint32_t>& map, std::uint32_t id) {
  // Throws instead of reading past the end of the map when an id is bad.
  if (id >= map.size()) throw InternalError("B-rep id out of range while renumbering");
  return map[id];
}

}  // namespace

Brep canonicalize(const geom::TaggedPlc& plc, Brep brep) {
  // The floor of 1e-300 keeps step positive for a complex of zero extent, so that quantise never
  // divides by zero.
  const Quantiser qz{plc, 1e-9 * std::fmax(largest_side(plc), 1e-300)};

  // 1. Faces by (owner, role, tag, local centroid).
  using FaceKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, Grid>;
  std::vector<FaceKey> fkeys;
  fkeys.reserve(brep.faces.size());
  for (const Face& f : brep.faces) {
    V3 sum{0.0, 0.0, 0.0};
    double area = 0.0;
    for (std::uint32_t t : f.facets) {
      const auto& tri = plc.triangles[t];
      const V3& a = plc.vertices[tri[0]];
      const V3& b = plc.vertices[tri[1]];
      const V3& c = plc.vertices[tri[2]];
      const double ar = 0.5 * norm(cross(sub(b, a), sub(c, a)));
      // Adds area × corner sum / 3, which is each triangle's area times its own centroid, giving
      // an area-weighted mean. A face with no area, such as one with no facets or only degenerate
      // ones, gets a zero sum and so a centroid at the origin.
      sum = axpy(sum, add(add(a, b), c), ar / 3.0);
      area += ar;
    }
    const V3 centroid = scale(sum, 1.0 / std::fmax(area, 1e-300));
    fkeys.emplace_back(f.owner, f.role, f.tag, qz.at(centroid, f.owner));
  }
  // Faces sort by owner, then role, then tag, with the grid position breaking ties; faces whose
  // keys tie keep their current order.
  const std::vector<std::uint32_t> face_perm = order_by(fkeys);
  const std::vector<std::uint32_t> face_new = inverse(face_perm);

  // 3. Edges by (their faces' new ids, local mean of their points).
  const std::size_t ne = brep.edges.size();
  std::vector<std::vector<std::uint32_t>> edge_faces(ne);
  using EdgeKey = std::pair<std::vector<std::uint32_t>, Grid>;
  std::vector<EdgeKey> ekeys(ne);
  for (std::uint32_t e = 0; e < ne; ++e) {
    const Edge& edge = brep.edges[e];
    auto& fl = edge_faces[e];
    // Collects the new ids of the faces that use this edge, sorted and deduplicated. coedges.at
    // throws std::out_of_range on a bad co-edge id.
    for (CoEdgeId c : edge.coedges) fl.push_back(at(face_new, brep.coedges.at(c).face));
    std::sort(fl.begin(), fl.end());
    fl.erase(std::unique(fl.begin(), fl.end()), fl.end());
    V3 mean{0.0, 0.0, 0.0};
    for (const V3& p : edge.points) mean = add(mean, p);
    if (!edge.points.empty()) mean = scale(mean, 1.0 / static_cast<double>(edge.points.size()));
    // An edge is quantised in the frame of the owner of its lowest new face id. An edge with no
    // co-edges has no faces, gets kNone, and is quantised in world coordinates.
    const std::uint32_t solid = fl.empty() ? kNone : brep.faces[face_perm[fl.front()]].owner;
    ekeys[e] = {fl, qz.at(mean, solid)};
  }
  const std::vector<std::uint32_t> edge_perm = order_by(ekeys);
  const std::vector<std::uint32_t> edge_new = inverse(edge_perm);

  // 4. Vertices by (the new ids of their edges, local position).
  const std::size_t nv = brep.vertices.size();
  std::vector<std::vector<std::uint32_t>> vertex_edges(nv);
  std::vector<std::uint32_t> vertex_face(nv, kNone);
  for (std::uint32_t e = 0; e < ne; ++e) {
    const Edge& edge = brep.edges[e];
    for (VertexId v : {edge.start, edge.end}) {
      if (v >= nv) throw InternalError("edge ends at a missing vertex");
      vertex_edges[v].push_back(edge_new[e]);
      // A vertex takes its frame from the smallest new face id among the edges that end at it. A
      // closed edge adds its own id to its vertex's list twice.
      if (!edge_faces[e].empty()) vertex_face[v] = std::min(vertex_face[v], edge_faces[e].front());
    }
  }
  using VertexKey = std::pair<std::vector<std::uint32_t>, Grid>;
  std::vector<VertexKey> vkeys(nv);
  for (std::uint32_t v = 0; v < nv; ++v) {
    std::sort(vertex_edges[v].begin(), vertex_edges[v].end());
    // A vertex touched by no edge that has faces is quantised in world coordinates.
    const std::uint32_t solid = vertex_face[v] == kNone ? kNone : brep.faces[face_perm[vertex_face[v]]].owner;
    vkeys[v] = {std::move(vertex_edges[v]), qz.at(brep.vertices[v].point, solid)};
  }
  const std::vector<std::uint32_t> vertex_perm = order_by(vkeys);
  const std::vector<std::uint32_t> vertex_new = inverse(vertex_perm);

  // 5. Co-edges by (edge, face, forward first, current id).
  const std::size_t nc = brep.coedges.size();
  using CoKey = std::tuple<std::uint32_t, std::uint32_t, bool, std::uint32_t>;
  std::vector<CoKey> ckeys(nc);
  for (std::uint32_t c = 0; c < nc; ++c) {
    const CoEdge& ce = brep.coedges[c];
    // Negating forward puts forward co-edges first, since false sorts before true. The old id last
    // makes every key distinct.
    ckeys[c] = {at(edge_new, ce.edge), at(face_new, ce.face), !ce.forward, c};
  }
  const std::vector<std::uint32_t> co_perm = order_by(ckeys);
  const std::vector<std::uint32_t> co_new = inverse(co_perm);

  // 2. and 6. Rebuild in the new order; face k gets carrier k.
  Brep out;
  out.faces.reserve(brep.faces.size());
  out.surfaces.reserve(brep.faces.size());
  for (std::uint32_t k = 0; k < face_perm.size(); ++k) {
    Face f = std::move(brep.faces[face_perm[k]]);
    if (f.carrier >= brep.surfaces.size()) throw InternalError("face names a missing carrier");
    // Carriers are copied in the new face order so that surfaces[k] belongs to face k, which
    // validate requires.
    out.surfaces.push_back(brep.surfaces[f.carrier]);
    f.carrier = k;
    for (Loop& l : f.loops) {
      for (CoEdgeId& c : l.coedges) c = at(co_new, c);
    }
    out.faces.push_back(std::move(f));
  }
  out.edges.reserve(ne);
  for (std::uint32_t e : edge_perm) {
    Edge edge = std::move(brep.edges[e]);
    edge.start = at(vertex_new, edge.start);
    edge.end = at(vertex_new, edge.end);
    for (CoEdgeId& c : edge.coedges) c = at(co_new, c);
    // Renumbering the co-edges breaks the ascending order that the edge's co-edge list must keep,
    // so it is sorted again.
    std::sort(edge.coedges.begin(), edge.coedges.end());
    if (auto* x = std::get_if<Curve::Intersection>(&edge.curve.kind)) {
      x->face_a = at(face_new, x->face_a);
      x->face_b = at(face_new, x->face_b);
    }
    out.edges.push_back(std::move(edge));
  }
  out.coedges.reserve(nc);
  for (std::uint32_t c : co_perm) {
    CoEdge ce = brep.coedges[c];
    // Plain indexing is used here because at() already checked these ids when the co-edge keys
    // were built.
    ce.edge = edge_new[ce.edge];
    ce.face = face_new[ce.face];
    out.coedges.push_back(ce);
  }
  out.vertices.reserve(nv);
  for (std::uint32_t v : vertex_perm) {
    Vertex vx = std::move(brep.vertices[v]);
    for (FaceId& f : vx.faces) f = at(face_new, f);
    // Sorted again so that the vertex's face list stays ascending after renumbering.
    std::sort(vx.faces.begin(), vx.faces.end());
    out.vertices.push_back(std::move(vx));
  }
  return out;
}

}  // namespace tolvex::brep::build
