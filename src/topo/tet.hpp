#pragma once
// The adjacency and the element geometry of a tetrahedral mesh under the local numbering
// of topo/local.hpp. Global edges and faces are numbered in order of first appearance
// over the tetrahedra, so the numbering depends on the element list alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "topo/csr.hpp"
#include "topo/local.hpp"

namespace tolvex::topo {

struct TetTopology {
  std::vector<std::array<std::uint32_t, 4>> tets;  // the mesh's vertex order
  std::vector<std::array<std::uint32_t, 2>> edges;  // smaller id first
  std::vector<std::array<std::uint32_t, 3>> faces;  // ascending ids
  std::vector<std::array<std::uint32_t, 6>> tet_edges;
  std::vector<std::array<std::int8_t, 6>> tet_edge_sign;
  std::vector<std::array<std::uint32_t, 4>> tet_faces;
  std::vector<std::array<std::int8_t, 4>> tet_face_sign;
  std::vector<std::array<std::uint8_t, 4>> tet_face_perm;
  // The face's edges (s0, s1), (s1, s2), (s0, s2).
  std::vector<std::array<std::uint32_t, 3>> face_edges;
  // The first two tetrahedra having the face, kNone where there is none.
  std::vector<std::array<std::uint32_t, 2>> face_tets;
  Csr node_edges;  // ascending edge ids per node
  Csr node_tets;   // ascending tetrahedron ids per node
  std::size_t n_nodes = 0;

  // A vertex id not below n_nodes, or a tetrahedron with a repeated vertex, is a broken
  // invariant (InternalError) and nothing is built.
  static TetTopology make(std::span<const std::array<std::uint64_t, 4>> tets, std::size_t n_nodes);

  // The face with these three nodes, or the edge with these two, in any order; kNone where
  // the mesh has none. Nodes must be below n_nodes.
  std::uint32_t find_face(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  std::uint32_t find_edge(std::uint32_t a, std::uint32_t b) const;
};

struct TetGeometry {
  std::vector<double> volume;                          // unsigned
  std::vector<std::array<Point, 4>> grad;              // barycentric gradients; zero when degenerate
  std::vector<double> edge_length;                     // per topology edge
  std::vector<double> face_area;                       // per topology face
  std::vector<Point> face_normal;                      // unit, out of the face's first tetrahedron
  std::vector<Point> face_centroid;

  static TetGeometry build(const TetTopology& topology, std::span<const Point> points);
};

}  // namespace tolvex::topo
