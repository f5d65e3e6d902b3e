/*
 * Builds the adjacency and per-triangle geometry of a surface mesh. make checks every node id,
 * gives each triangle its three edge ids and local edge signs, stores the first two triangles and
 * tags met at each edge, and packs edge-to-triangle and node-to-triangle rows into Csr tables.
 * tags_at reads a caller's per-triangle values along one edge's row, and both boundary_edges and
 * rwg_edges are built on it. build_3d reads the tris and edges of a topology from make and adds
 * area, unit normal, barycentric gradients, centroid and smallest corner angle per triangle, and
 * edge lengths and midpoints.
 */
#include "topo/tri.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "geom/vec.hpp"
#include "topo/ids_internal.hpp"
#include "topo/math.hpp"

namespace tolvex::topo {

namespace vec = geom::vec;

TriTopology TriTopology::make(std::span<const std::array<std::uint64_t, 3>> tris, std::span<const std::uint32_t> tags,
                              std::size_t n_nodes) {
  detail::check_node_count(n_nodes);
  (void)detail::next_id(tris.size(), "triangles");
  if (tags.size() != tris.size()) {
    throw_internal(format("index out of range: {} tags for {} triangles", tags.size(), tris.size()));
  }
  const std::size_t nt = tris.size();
  TriTopology topo;
  topo.tris.resize(nt);
  topo.tri_edges.resize(nt);
  topo.tri_edge_sign.resize(nt);
  topo.tri_tags.resize(nt);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_tri;
  node_tri.reserve(3 * nt);
  detail::EdgeIds edge_ids;
  // A closed surface has about 3nt/2 edges, since each edge is shared by two triangles: 100
  // triangles have 150 edges, and this reserves 158.
  edge_ids.reserve(nt + nt / 2 + 8);

  for (std::size_t t = 0; t < nt; ++t) {
    const auto tid = static_cast<std::uint32_t>(t);
    std::array<std::uint32_t, 3> v{};
    for (int i = 0; i < 3; ++i) {
      v[i] = detail::node_id(tris[t][i], n_nodes);
      node_tri.emplace_back(v[i], tid);
    }
    topo.tris[t] = v;
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t a = v[kTriEdges[j][0]];
      const std::uint32_t b = v[kTriEdges[j][1]];
      topo.tri_edges[t][j] = detail::edge_id(edge_ids, topo.edges, a, b);
      topo.tri_edge_sign[t][j] = edge_sign(a, b);
    }
  }

  const std::size_t ne = topo.edges.size();
  topo.edge_tri_pair.assign(ne, {kNone, kNone});
  topo.edge_tag_pair.assign(ne, {kNoTag, kNoTag});
  // Counts the triangles met per edge and stops at 255 so the byte never wraps. Only counts 0 and
  // 1 fill the pair slots, so third and later triangles appear only in edge_tris.
  std::vector<std::uint8_t> seen(ne, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_tri;
  edge_tri.reserve(3 * nt);
  for (std::size_t t = 0; t < nt; ++t) {
    // The unsigned input tags widen to the signed tri_tags that boundary_edges passes to tags_at.
    topo.tri_tags[t] = tags[t];
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t e = topo.tri_edges[t][j];
      if (seen[e] < 2) {
        topo.edge_tri_pair[e][seen[e]] = static_cast<std::uint32_t>(t);
        topo.edge_tag_pair[e][seen[e]] = tags[t];
      }
      if (seen[e] < 255) ++seen[e];
      edge_tri.emplace_back(e, static_cast<std::uint32_t>(t));
    }
  }
  topo.edge_tris = Csr::from_pairs(ne, edge_tri);
  topo.node_tris = Csr::from_pairs(n_nodes, node_tri);
  topo.n_nodes = n_nodes;
  return topo;
}

// `tags` is indexed by triangle id and may differ from tri_tags. A table shorter than a triangle
// id in the row throws instead of reading past its end.
std::vector<std::int64_t> TriTopology::tags_at(std::size_t edge, std::span<const std::int64_t> tags) const {
  const auto row = edge_tris.row(edge);
  std::vector<std::int64_t> out;
  out.reserve(row.size());
  for (std::uint32_t t : row) {
    if (t >= tags.size()) throw_internal(format("index out of range: triangle {} of {} tags", t, tags.size()));
    out.push_back(tags[t]);
  }
  return out;
}

std::vector<BoundaryEdge> TriTopology::boundary_edges() const {
  std::vector<BoundaryEdge> out;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto tags = tags_at(e, tri_tags);
    // Kept with exactly one triangle, or when any later tag differs from the first: tags {3, 3, 5}
    // keep the edge and {3, 3} do not.
    bool keep = tags.size() == 1;
    for (std::size_t i = 1; i < tags.size() && !keep; ++i) keep = tags[i] != tags[0];
    if (keep) out.push_back({edges[e], edge_tris.row(e)[0]});
  }
  return out;
}

std::vector<RwgEdge> TriTopology::rwg_edges(std::span<const std::int64_t> tags, bool connect_tags) const {
  std::vector<RwgEdge> out;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto row = edge_tris.row(e);
    // Edges with fewer than two triangles give no basis function.
    if (row.size() < 2) continue;
    const auto t = tags_at(e, tags);
    std::vector<bool> used(row.size(), false);
    // Each triangle not yet used heads a group and claims every later unused triangle it may join.
    // Row {4, 7, 9} with tags {1, 2, 1} gives only (4, 9) without connect_tags, and (4, 7) and (4,
    // 9) with it.
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (used[i]) continue;
      used[i] = true;
      for (std::size_t j = i + 1; j < row.size(); ++j) {
        if (used[j] || !(connect_tags || t[j] == t[i])) continue;
        used[j] = true;
        out.push_back({edges[e], row[i], row[j]});
      }
    }
  }
  return out;
}

TriGeometry TriGeometry::build_3d(const TriTopology& topology, std::span<const Point> points) {
  auto at = [&points](std::uint32_t i) -> const Point& {
    if (i >= points.size()) throw_internal(format("index out of range: point {} of {}", i, points.size()));
    return points[i];
  };
  // The corner angle between two edge vectors, in degrees; a zero-length edge gives the
  // cosine 0, a right angle. No constant is added to the lengths against that case: it
  // would outweigh the edges of a small mesh and call all its angles right.
  auto angle = [](const Point& x, const Point& y) {
    // 57.29577951308232 below is degrees per radian.
    const double lengths = vec::norm(x) * vec::norm(y);
    const double cosine = lengths == 0.0 ? 0.0 : vec::dot(x, y) / lengths;
    // Rounding can push the cosine just past ±1, where acos would give NaN.
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * 57.29577951308232;
  };
  TriGeometry g;
  const std::size_t nt = topology.tris.size();
  g.area.resize(nt);
  g.centroid.resize(nt);
  g.normal.resize(nt);
  g.min_angle.resize(nt);
  g.grad.assign(nt, {});
  for (std::size_t t = 0; t < nt; ++t) {
    const Point& a = at(topology.tris[t][0]);
    const Point& b = at(topology.tris[t][1]);
    const Point& c = at(topology.tris[t][2]);
    const Point n = vec::cross(vec::sub(b, a), vec::sub(c, a));
    const double ff = vec::dot(n, n);
    const double area = std::sqrt(ff) * 0.5;
    g.area[t] = area;
    // When ff is 0 the cross product is the zero vector, so a degenerate triangle keeps a zero
    // normal.
    Point u = n;
    if (ff > 0.0) {
      const double len = std::sqrt(ff);
      u = {n[0] / len, n[1] / len, n[2] / len};
    }
    g.normal[t] = u;
    if (area > 0.0) {
      // Vertex a's gradient is u × (c − b) / (2·area). For a = (0,0,0), b = (1,0,0), c = (0,1,0):
      // u = (0,0,1), s = 1, giving (−1, −1, 0), the gradient of 1 − x − y.
      const double s = 0.5 / area;
      g.grad[t] = {vec::scale(vec::cross(u, vec::sub(c, b)), s), vec::scale(vec::cross(u, vec::sub(a, c)), s),
                   vec::scale(vec::cross(u, vec::sub(b, a)), s)};
    }
    g.centroid[t] = vec::scale(vec::add(vec::add(a, b), c), 0.3333333333333333);
    const double at_a = angle(vec::sub(b, a), vec::sub(c, a));
    const double at_b = angle(vec::sub(a, b), vec::sub(c, b));
    const double at_c = angle(vec::sub(a, c), vec::sub(b, c));
    g.min_angle[t] = std::fmin(std::fmin(at_a, at_b), at_c);
  }
  // Lengths and midpoints follow the topology's edge numbering.
  auto eg = edge_geom(topology.edges, points);
  g.edge_length = std::move(eg.lengths);
  g.edge_midpoint = std::move(eg.midpoints);
  return g;
}

}  // namespace tolvex::topo
