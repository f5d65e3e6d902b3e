#pragma once
// The adjacency and the element geometry of a triangle (surface) mesh under the local
// numbering of topo/local.hpp, with the edge queries of boundary-element solvers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "topo/csr.hpp"
#include "topo/local.hpp"

namespace tolvex::topo {

// The tag of a missing triangle in edge_tag_pair.
inline constexpr std::int64_t kNoTag = std::numeric_limits<std::int64_t>::min();

struct BoundaryEdge {
  std::array<std::uint32_t, 2> edge{};
  std::uint32_t tri = kNone;  // its lowest-numbered triangle
  friend bool operator==(const BoundaryEdge&, const BoundaryEdge&) = default;
};

// A Rao-Wilton-Glisson (1982) basis function: an edge and the two triangles it joins.
struct RwgEdge {
  std::array<std::uint32_t, 2> edge{};
  std::uint32_t first = kNone;
  std::uint32_t second = kNone;
  friend bool operator==(const RwgEdge&, const RwgEdge&) = default;
};

struct TriTopology {
  std::vector<std::array<std::uint32_t, 3>> tris;  // the mesh's vertex order
  std::vector<std::array<std::uint32_t, 2>> edges;  // smaller id first
  std::vector<std::array<std::uint32_t, 3>> tri_edges;
  std::vector<std::array<std::int8_t, 3>> tri_edge_sign;
  std::vector<std::int64_t> tri_tags;
  Csr edge_tris;  // every triangle at each edge, ascending
  // The first two triangles at each edge and their tags; kNone and kNoTag where missing.
  std::vector<std::array<std::uint32_t, 2>> edge_tri_pair;
  std::vector<std::array<std::int64_t, 2>> edge_tag_pair;
  Csr node_tris;  // ascending triangle ids per node
  std::size_t n_nodes = 0;

  // `tags` holds one tag per triangle. A vertex id not below n_nodes is a broken invariant.
  static TriTopology make(std::span<const std::array<std::uint64_t, 3>> tris, std::span<const std::uint32_t> tags,
                          std::size_t n_nodes);

  // tags[t] for every triangle t at the edge, in row order.
  std::vector<std::int64_t> tags_at(std::size_t edge, std::span<const std::int64_t> tags) const;
  // Edges with one triangle, or whose triangles do not all carry one tag, in edge order.
  std::vector<BoundaryEdge> boundary_edges() const;
  // Pairs of triangles sharing an edge: with connect_tags the edge's first triangle with
  // every other one; otherwise, per tag, the first triangle of the tag with every later one.
  std::vector<RwgEdge> rwg_edges(std::span<const std::int64_t> tags, bool connect_tags) const;
};

struct TriGeometry {
  std::vector<double> area;
  std::vector<Point> centroid;
  std::vector<Point> normal;  // right-hand rule over the vertex order; unit unless degenerate
  std::vector<double> edge_length;  // per topology edge
  std::vector<Point> edge_midpoint;
  std::vector<double> min_angle;  // degrees
  std::vector<std::array<Point, 3>> grad;  // in-plane barycentric gradients; zero when degenerate

  static TriGeometry build_3d(const TriTopology& topology, std::span<const Point> points);
};

}  // namespace tolvex::topo
