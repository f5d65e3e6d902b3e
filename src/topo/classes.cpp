#include "topo/classes.hpp"

#include <unordered_map>

#include "topo/ids_internal.hpp"

namespace tolvex::topo {
namespace {

// The model edge of every topology edge that an edge segment lies on; a later segment
// on the same edge wins.
std::vector<std::uint32_t> edge_curves(std::span<const std::array<std::uint32_t, 2>> edges,
                                       std::span<const tet::EdgeSegment> segments, std::size_t n_points) {
  std::unordered_map<std::uint64_t, std::uint32_t, detail::EdgeHash> ids;
  ids.reserve(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) ids.emplace(detail::edge_key(edges[e][0], edges[e][1]), static_cast<std::uint32_t>(e));
  std::vector<std::uint32_t> curve(edges.size(), kNone);
  for (const auto& s : segments) {
    const auto it = ids.find(detail::edge_key(detail::node_id(s.a, n_points), detail::node_id(s.b, n_points)));
    if (it != ids.end()) curve[it->second] = s.edge;
  }
  return curve;
}

}  // namespace

Classification Classification::build(const tet::TetMesh& mesh, const TetTopology& topology) {
  const std::size_t n_points = mesh.points.size();
  detail::check_node_count(n_points);
  const std::size_t nf = topology.faces.size();
  Classification c;
  std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, detail::FaceHash> ids;
  ids.reserve(nf);
  for (std::size_t f = 0; f < nf; ++f) ids.emplace(topology.faces[f], static_cast<std::uint32_t>(f));
  c.face_patch.assign(nf, kNone);
  c.face_tag.assign(nf, 0);
  for (const auto& rec : mesh.faces) {
    const auto key = sorted3(detail::node_id(rec.tri[0], n_points), detail::node_id(rec.tri[1], n_points),
                             detail::node_id(rec.tri[2], n_points));
    const auto it = ids.find(key);
    if (it == ids.end()) continue;
    c.face_patch[it->second] = rec.face;
    c.face_tag[it->second] = rec.tag;
  }
  auto region_of = [&mesh](std::uint32_t t) -> std::uint32_t {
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
  c.edge_curve = edge_curves(topology.edges, mesh.edge_segments, n_points);
  return c;
}

TriClassification TriClassification::build(const tet::SurfaceMesh& mesh, const TriTopology& topology) {
  const std::size_t nt = topology.tris.size();
  if (mesh.faces.size() < nt) {
    throw_internal(format("index out of range: {} face records for {} triangles", mesh.faces.size(), nt));
  }
  detail::check_node_count(mesh.points.size());
  TriClassification c;
  c.tri_patch.resize(nt);
  for (std::size_t t = 0; t < nt; ++t) c.tri_patch[t] = mesh.faces[t].face;
  c.edge_curve = edge_curves(topology.edges, mesh.edge_segments, mesh.points.size());
  return c;
}

}  // namespace tolvex::topo
