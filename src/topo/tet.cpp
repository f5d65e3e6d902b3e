#include "topo/tet.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "geom/vec.hpp"
#include "topo/ids_internal.hpp"
#include "topo/math.hpp"

namespace tolvex::topo {

namespace vec = geom::vec;

TetTopology TetTopology::make(std::span<const std::array<std::uint64_t, 4>> tets, std::size_t n_nodes) {
  detail::check_node_count(n_nodes);
  (void)detail::next_id(tets.size(), "tetrahedra");
  const std::size_t nt = tets.size();
  TetTopology topo;
  topo.tets.resize(nt);
  topo.tet_edges.resize(nt);
  topo.tet_edge_sign.resize(nt);
  topo.tet_faces.resize(nt);
  topo.tet_face_sign.resize(nt);
  topo.tet_face_perm.resize(nt);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_tet;
  node_tet.reserve(4 * nt);

  detail::EdgeIds edge_ids;
  std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, detail::FaceHash> face_ids;
  edge_ids.reserve(nt + nt / 2 + 8);
  face_ids.reserve(2 * nt + 8);

  for (std::size_t t = 0; t < nt; ++t) {
    const auto tid = static_cast<std::uint32_t>(t);
    std::array<std::uint32_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
      v[i] = detail::node_id(tets[t][i], n_nodes);
      node_tet.emplace_back(v[i], tid);
    }
    topo.tets[t] = v;
    for (int j = 0; j < 6; ++j) {
      const std::uint32_t a = v[kTetEdges[j][0]];
      const std::uint32_t b = v[kTetEdges[j][1]];
      topo.tet_edges[t][j] = detail::edge_id(edge_ids, topo.edges, a, b);
      topo.tet_edge_sign[t][j] = edge_sign(a, b);
    }
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t a = v[kTetFaces[k][0]];
      const std::uint32_t b = v[kTetFaces[k][1]];
      const std::uint32_t c = v[kTetFaces[k][2]];
      const FaceTurn turn = face_turn(a, b, c);
      const auto [it, fresh] = face_ids.try_emplace(sorted3(a, b, c), 0);
      if (fresh) {
        it->second = detail::next_id(topo.faces.size(), "faces");
        topo.faces.push_back(it->first);
      }
      topo.tet_faces[t][k] = it->second;
      topo.tet_face_sign[t][k] = turn.sign;
      topo.tet_face_perm[t][k] = turn.perm;
    }
  }

  topo.face_edges.resize(topo.faces.size());
  for (std::size_t f = 0; f < topo.faces.size(); ++f) {
    const auto& s = topo.faces[f];
    for (int j = 0; j < 3; ++j) {
      // The triangle-edge table over the ascending triple: (s0, s1), (s1, s2), then (s2, s0)
      // stored as (s0, s2).
      const auto it = edge_ids.find(detail::edge_key(s[kTriEdges[j][0]], s[kTriEdges[j][1]]));
      if (it == edge_ids.end()) throw_internal("face edge must be a tet edge");
      topo.face_edges[f][j] = it->second;
    }
  }

  topo.face_tets.assign(topo.faces.size(), {kNone, kNone});
  std::vector<std::uint8_t> seen(topo.faces.size(), 0);
  for (std::size_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t f = topo.tet_faces[t][k];
      if (seen[f] < 2) topo.face_tets[f][seen[f]] = static_cast<std::uint32_t>(t);
      if (seen[f] < 255) ++seen[f];
    }
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_edge;
  node_edge.reserve(2 * topo.edges.size());
  for (std::size_t e = 0; e < topo.edges.size(); ++e) {
    node_edge.emplace_back(topo.edges[e][0], static_cast<std::uint32_t>(e));
    node_edge.emplace_back(topo.edges[e][1], static_cast<std::uint32_t>(e));
  }
  topo.node_edges = Csr::from_pairs(n_nodes, node_edge);
  topo.node_tets = Csr::from_pairs(n_nodes, node_tet);
  topo.n_nodes = n_nodes;
  return topo;
}

TetGeometry TetGeometry::build(const TetTopology& topology, std::span<const Point> points) {
  auto at = [&points](std::uint32_t i) -> const Point& {
    if (i >= points.size()) throw_internal(format("index out of range: point {} of {}", i, points.size()));
    return points[i];
  };
  TetGeometry g;
  const std::size_t nt = topology.tets.size();
  g.volume.resize(nt);
  g.grad.assign(nt, {});
  for (std::size_t t = 0; t < nt; ++t) {
    const auto& v = topology.tets[t];
    const Point& p0 = at(v[0]);
    const Point b = vec::sub(at(v[1]), p0);
    const Point c = vec::sub(at(v[2]), p0);
    const Point d = vec::sub(at(v[3]), p0);
    const Point cd = vec::cross(c, d);
    const Point bd = vec::cross(b, d);
    const Point bc = vec::cross(b, c);
    // Cofactor expansion along the x components; the same det divides every gradient.
    const double det = b[0] * cd[0] - c[0] * bd[0] + d[0] * bc[0];
    g.volume[t] = std::abs(det) / 6.0;
    if (std::abs(det) >= 1e-300) {
      const double inv = 1.0 / det;
      const Point g1 = vec::scale(cd, inv);
      const Point g2 = vec::scale(vec::cross(d, b), inv);
      const Point g3 = vec::scale(bc, inv);
      g.grad[t] = {vec::neg(vec::add(vec::add(g1, g2), g3)), g1, g2, g3};
    }
  }

  const std::size_t nf = topology.faces.size();
  g.face_area.resize(nf);
  g.face_normal.resize(nf);
  g.face_centroid.resize(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const auto& s = topology.faces[f];
    const Point& q0 = at(s[0]);
    const Point& q1 = at(s[1]);
    const Point& q2 = at(s[2]);
    const Point n = vec::cross(vec::sub(q1, q0), vec::sub(q2, q0));
    const double ff = vec::dot(n, n);
    g.face_area[f] = std::sqrt(ff) * 0.5;
    const Point centroid = vec::scale(vec::add(vec::add(q0, q1), q2), 0.3333333333333333);
    g.face_centroid[f] = centroid;
    Point u{0.0, 0.0, 0.0};
    if (ff > 0.0) u = vec::scale(n, 1.0 / std::sqrt(ff));
    const std::uint32_t t = f < topology.face_tets.size() ? topology.face_tets[f][0] : kNone;
    if (t != kNone) {
      if (t >= topology.tets.size()) {
        throw_internal(format("index out of range: tetrahedron {} of {}", t, topology.tets.size()));
      }
      for (std::uint32_t p : topology.tets[t]) {
        if (p == s[0] || p == s[1] || p == s[2]) continue;
        // The vertex off the face lies inside the tetrahedron's side: turn the normal away from it.
        if (vec::dot(u, vec::sub(centroid, at(p))) < 0.0) u = vec::neg(u);
        break;
      }
    }
    g.face_normal[f] = u;
  }

  g.edge_length = edge_geom(topology.edges, points).lengths;
  return g;
}

}  // namespace tolvex::topo
