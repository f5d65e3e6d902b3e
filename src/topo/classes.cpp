/*
 * Builds the classifications of topo/classes.hpp by finding, for each face record and edge segment
 * of a mesh, the topology face or edge over the same nodes and copying its model face, tag or
 * model edge onto it. Volume faces also get the regions of their two tetrahedra. The tetrahedral
 * build looks faces and edges up through the topology itself; the triangle build takes triangle
 * t's model face straight from record t and finds edges through its own hash map of edge keys.
 */
#include "topo/classes.hpp"

#include <unordered_map>

#include "platform/parallel.hpp"
#include "topo/ids_internal.hpp"

namespace tolvex::topo {
namespace {

// The model edge of every topology edge that an edge segment lies on; a later segment
// on the same edge wins. `find(a, b)` gives the edge of two nodes or kNone.
template <class Find>
std::vector<std::uint32_t> edge_curves(std::size_t n_edges, std::span<const tet::EdgeSegment> segments,
                                       std::size_t n_points, Find&& find) {
  // Edges that no segment lies on keep kNone.
  std::vector<std::uint32_t> curve(n_edges, kNone);
  for (const auto& s : segments) {
    const std::uint32_t e = find(detail::node_id(s.a, n_points), detail::node_id(s.b, n_points));
    // A segment whose endpoints form no topology edge is skipped.
    if (e != kNone) curve[e] = s.edge;
  }
  return curve;
}

}  // namespace

Classification Classification::build(const tet::TetMesh& mesh, const TetTopology& topology) {
  const std::size_t n_points = mesh.points.size();
  detail::check_node_count(n_points);
  const std::size_t nf = topology.faces.size();
  Classification c;
  c.face_patch.assign(nf, kNone);
  c.face_tag.assign(nf, 0);
  // Found in parallel, written in record order so that a later record on a face wins.
  const std::vector<std::uint32_t> found = parallel_map(mesh.faces.size(), [&](std::size_t r) {
    const auto& tri = mesh.faces[r].tri;
    return topology.find_face(detail::node_id(tri[0], n_points), detail::node_id(tri[1], n_points),
                              detail::node_id(tri[2], n_points));
  });
  // A record whose corners form no topology face is skipped; faces that no record names keep patch
  // kNone and tag 0.
  for (std::size_t r = 0; r < found.size(); ++r) {
    if (found[r] == kNone) continue;
    c.face_patch[found[r]] = mesh.faces[r].face;
    c.face_tag[found[r]] = mesh.faces[r].tag;
  }
  auto region_of = [&mesh](std::uint32_t t) -> std::uint32_t {
    // kNone marks a side of the face with no tetrahedron, which counts as region 0, the outside.
    if (t == kNone) return 0;
    if (t >= mesh.tet_regions.size()) {
      throw_internal(format("index out of range: tetrahedron {} of {} regions", t, mesh.tet_regions.size()));
    }
    return mesh.tet_regions[t];
  };
  c.face_regions.resize(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    c.face_regions[f] = {region_of(topology.face_tets[f][0]), region_of(topology.face_tets[f][1])};
  }
  c.edge_curve = edge_curves(topology.edges.size(), mesh.edge_segments, n_points,
                             [&](std::uint32_t a, std::uint32_t b) { return topology.find_edge(a, b); });
  return c;
}

TriClassification TriClassification::build(const tet::SurfaceMesh& mesh, const TriTopology& topology) {
  const std::size_t nt = topology.tris.size();
  // Triangle t takes record t's model face, so each triangle needs a record; any records beyond
  // the triangle count are ignored.
  if (mesh.faces.size() < nt) {
    throw_internal(format("index out of range: {} face records for {} triangles", mesh.faces.size(), nt));
  }
  detail::check_node_count(mesh.points.size());
  TriClassification c;
  c.tri_patch.resize(nt);
  for (std::size_t t = 0; t < nt; ++t) c.tri_patch[t] = mesh.faces[t].face;
  // Edges keyed by detail::edge_key of their two nodes, so each segment below costs one hash
  // lookup.
  std::unordered_map<std::uint64_t, std::uint32_t, detail::EdgeHash> ids;
  ids.reserve(topology.edges.size());
  for (std::size_t e = 0; e < topology.edges.size(); ++e) {
    ids.emplace(detail::edge_key(topology.edges[e][0], topology.edges[e][1]), static_cast<std::uint32_t>(e));
  }
  c.edge_curve = edge_curves(topology.edges.size(), mesh.edge_segments, mesh.points.size(),
                             [&](std::uint32_t a, std::uint32_t b) {
                               const auto it = ids.find(detail::edge_key(a, b));
                               return it == ids.end() ? kNone : it->second;
                             });
  return c;
}

}  // namespace tolvex::topo
