#include "topo/tet.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "topo/ids_internal.hpp"
#include "topo/math.hpp"

namespace tolvex::topo {

namespace vec = geom::vec;

namespace {

bool has(const std::array<std::uint32_t, 4>& v, std::uint32_t x) { return v[0] == x || v[1] == x || v[2] == x || v[3] == x; }

// The first tetrahedron (in numbering order) holding every node of `nodes`, found in the
// ascending row of the node with the fewest tetrahedra; kNone for none.
template <std::size_t N>
std::uint32_t first_tet(const TetTopology& topo, const std::array<std::uint32_t, N>& nodes) {
  std::span<const std::uint32_t> row = topo.node_tets.row(nodes[0]);
  for (std::size_t i = 1; i < N; ++i) {
    const auto r = topo.node_tets.row(nodes[i]);
    if (r.size() < row.size()) row = r;
  }
  for (const std::uint32_t t : row) {
    bool all = true;
    for (const std::uint32_t x : nodes) all = all && has(topo.tets[t], x);
    if (all) return t;
  }
  return kNone;
}

// An edge or face met in a tetrahedron: its nodes other than the smallest, and the slot
// (tetrahedron times the local count, plus the local number) it was met in.
struct Met {
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t slot = 0;
};

}  // namespace

// Edges and faces are numbered in the order they are first met, tetrahedron by tetrahedron
// and local number by local number. Rather than a hash table over all of them, which spends
// most of its time allocating, every edge and face is grouped under its smallest node: the
// tetrahedra of that node's row hold all of them, so sorting the node's short list by the
// other nodes and then the slot puts the first slot of each edge or face at the head of its
// group. Nodes are independent and run in parallel; only the numbering
// walk over the owning slots is serial.
TetTopology TetTopology::make(std::span<const std::array<std::uint64_t, 4>> tets, std::size_t n_nodes) {
  detail::check_node_count(n_nodes);
  (void)detail::next_id(tets.size(), "tetrahedra");
  const std::size_t nt = tets.size();
  TetTopology topo;
  topo.tets.resize(nt);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_tet;
  node_tet.reserve(4 * nt);
  for (std::size_t t = 0; t < nt; ++t) {
    std::array<std::uint32_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
      v[i] = detail::node_id(tets[t][i], n_nodes);
      node_tet.emplace_back(v[i], static_cast<std::uint32_t>(t));
    }
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (v[i] == v[j]) throw_internal("a permutation of three distinct vertices");
    topo.tets[t] = v;
  }
  topo.node_tets = Csr::from_pairs(n_nodes, node_tet);
  node_tet = {};

  topo.tet_edges.resize(nt);
  topo.tet_edge_sign.resize(nt);
  topo.tet_faces.resize(nt);
  topo.tet_face_sign.resize(nt);
  topo.tet_face_perm.resize(nt);
  // Per slot: the first slot of its edge or face (itself when it owns it); for an owning
  // face slot also the tetrahedron of the second slot.
  constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};
  std::vector<std::uint64_t> edge_owner(6 * nt, kNoSlot);
  std::vector<std::uint64_t> face_owner(4 * nt, kNoSlot);
  std::vector<std::uint32_t> face_second(4 * nt, kNone);
  parallel_for(n_nodes, [&](std::size_t begin, std::size_t end) {
    std::vector<Met> edges;
    std::vector<Met> faces;
    // Slots are unique, so this order is total and the first slot heads each group.
    auto by_nodes = [](const Met& x, const Met& y) {
      return x.b != y.b ? x.b < y.b : x.c != y.c ? x.c < y.c : x.slot < y.slot;
    };
    for (std::size_t n = begin; n < end; ++n) {
      const auto a = static_cast<std::uint32_t>(n);
      edges.clear();
      faces.clear();
      for (const std::uint32_t t : topo.node_tets.row(n)) {
        const auto& v = topo.tets[t];
        for (int j = 0; j < 6; ++j) {
          const std::uint32_t p = v[kTetEdges[j][0]];
          const std::uint32_t q = v[kTetEdges[j][1]];
          if (std::min(p, q) == a) edges.push_back({std::max(p, q), 0, 6 * std::uint64_t{t} + j});
        }
        for (int k = 0; k < 4; ++k) {
          const auto f = sorted3(v[kTetFaces[k][0]], v[kTetFaces[k][1]], v[kTetFaces[k][2]]);
          if (f[0] == a) faces.push_back({f[1], f[2], 4 * std::uint64_t{t} + k});
        }
      }
      std::sort(edges.begin(), edges.end(), by_nodes);
      std::sort(faces.begin(), faces.end(), by_nodes);
      for (std::size_t i = 0; i < edges.size(); ++i) {
        const bool head = i == 0 || edges[i].b != edges[i - 1].b;
        edge_owner[edges[i].slot] = head ? edges[i].slot : edge_owner[edges[i - 1].slot];
      }
      for (std::size_t i = 0; i < faces.size(); ++i) {
        const bool head = i == 0 || faces[i].b != faces[i - 1].b || faces[i].c != faces[i - 1].c;
        if (head) {
          face_owner[faces[i].slot] = faces[i].slot;
        } else {
          const std::uint64_t owner = face_owner[faces[i - 1].slot];
          face_owner[faces[i].slot] = owner;
          if (face_second[owner] == kNone) face_second[owner] = static_cast<std::uint32_t>(faces[i].slot / 4);
        }
      }
    }
  }, 256);

  parallel_for(nt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const auto& v = topo.tets[t];
      for (int j = 0; j < 6; ++j) topo.tet_edge_sign[t][j] = edge_sign(v[kTetEdges[j][0]], v[kTetEdges[j][1]]);
      for (int k = 0; k < 4; ++k) {
        const FaceTurn turn = face_turn(v[kTetFaces[k][0]], v[kTetFaces[k][1]], v[kTetFaces[k][2]]);
        topo.tet_face_sign[t][k] = turn.sign;
        topo.tet_face_perm[t][k] = turn.perm;
      }
    }
  }, 4096);

  for (std::size_t t = 0; t < nt; ++t) {
    const auto& v = topo.tets[t];
    for (int j = 0; j < 6; ++j) {
      if (edge_owner[6 * t + j] != 6 * t + j) continue;
      topo.tet_edges[t][j] = detail::next_id(topo.edges.size(), "edges");
      const std::uint32_t a = v[kTetEdges[j][0]];
      const std::uint32_t b = v[kTetEdges[j][1]];
      topo.edges.push_back({std::min(a, b), std::max(a, b)});
    }
    for (int k = 0; k < 4; ++k) {
      if (face_owner[4 * t + k] != 4 * t + k) continue;
      topo.tet_faces[t][k] = detail::next_id(topo.faces.size(), "faces");
      topo.faces.push_back(sorted3(v[kTetFaces[k][0]], v[kTetFaces[k][1]], v[kTetFaces[k][2]]));
      topo.face_tets.push_back({static_cast<std::uint32_t>(t), face_second[4 * t + k]});
    }
  }
  parallel_for(nt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      for (int j = 0; j < 6; ++j) {
        const std::uint64_t o = edge_owner[6 * t + j];
        topo.tet_edges[t][j] = topo.tet_edges[o / 6][o % 6];
      }
      for (int k = 0; k < 4; ++k) {
        const std::uint64_t o = face_owner[4 * t + k];
        topo.tet_faces[t][k] = topo.tet_faces[o / 4][o % 4];
      }
    }
  }, 4096);
  edge_owner = {};
  face_owner = {};
  face_second = {};

  // The local number, in tetrahedron `t`, of the edge {a, b}.
  auto local_edge = [&topo](std::uint32_t t, std::uint32_t a, std::uint32_t b) {
    const auto& v = topo.tets[t];
    for (int j = 0; j < 6; ++j) {
      const std::uint32_t p = v[kTetEdges[j][0]];
      const std::uint32_t q = v[kTetEdges[j][1]];
      if ((p == a && q == b) || (p == b && q == a)) return j;
    }
    throw_internal("face edge must be a tet edge");
  };
  topo.face_edges.resize(topo.faces.size());
  parallel_for(topo.faces.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      const auto& s = topo.faces[f];
      const std::uint32_t t = topo.face_tets[f][0];
      for (int j = 0; j < 3; ++j) {
        // The triangle-edge table over the ascending triple: (s0, s1), (s1, s2), then (s2, s0)
        // stored as (s0, s2).
        topo.face_edges[f][j] = topo.tet_edges[t][local_edge(t, s[kTriEdges[j][0]], s[kTriEdges[j][1]])];
      }
    }
  }, 4096);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_edge;
  node_edge.reserve(2 * topo.edges.size());
  for (std::size_t e = 0; e < topo.edges.size(); ++e) {
    node_edge.emplace_back(topo.edges[e][0], static_cast<std::uint32_t>(e));
    node_edge.emplace_back(topo.edges[e][1], static_cast<std::uint32_t>(e));
  }
  topo.node_edges = Csr::from_pairs(n_nodes, node_edge);
  topo.n_nodes = n_nodes;
  return topo;
}

std::uint32_t TetTopology::find_face(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
  const std::uint32_t t = first_tet(*this, std::array{a, b, c});
  if (t == kNone) return kNone;
  const auto s = sorted3(a, b, c);
  const auto& v = tets[t];
  for (int k = 0; k < 4; ++k) {
    if (sorted3(v[kTetFaces[k][0]], v[kTetFaces[k][1]], v[kTetFaces[k][2]]) == s) return tet_faces[t][k];
  }
  return kNone;
}

std::uint32_t TetTopology::find_edge(std::uint32_t a, std::uint32_t b) const {
  for (const std::uint32_t e : node_edges.row(a)) {
    if (edges[e] == std::array{std::min(a, b), std::max(a, b)}) return e;
  }
  return kNone;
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
