// The topology views of results, built on first use: the three parts in order, each from
// the mesh record and the parts before it.

#include <array>
#include <cstdint>
#include <vector>

#include "front/mesh.hpp"
#include "front/naming.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

const TetView& Mesh::view() const {
  // The three parts are built in this order because geometry and classification both read the
  // topology just made.
  return view_cell.get([this] {
    TetView v;
    v.topology = topo::TetTopology::make(mesh.tets, mesh.points.size());
    v.geometry = topo::TetGeometry::build(v.topology, mesh.points);
    v.classes = topo::Classification::build(mesh, v.topology);
    return v;
  });
}

const TriView& SurfaceMesh::view() const {
  return view_cell.get([this] {
    // The triangle and tag lists are split out of the faces, in face order, for TriTopology::make.
    std::vector<std::array<std::uint64_t, 3>> tris;
    std::vector<std::uint32_t> tags;
    tris.reserve(mesh.faces.size());
    tags.reserve(mesh.faces.size());
    for (const tet::SurfaceFace& f : mesh.faces) {
      tris.push_back(f.tri);
      tags.push_back(f.tag);
    }
    TriView v;
    v.topology = topo::TriTopology::make(tris, tags, mesh.points.size());
    v.geometry = topo::TriGeometry::build_3d(v.topology, mesh.points);
    v.classes = topo::TriClassification::build(mesh, v.topology);
    return v;
  });
}

std::expected<std::vector<std::array<std::uint32_t, 2>>, Error> SurfaceMesh::edges_on_line(
    std::size_t axis, double value, double lo, double hi, double tol) const {
  const std::vector<topo::BoundaryEdge> boundary = view().topology.boundary_edges();
  // With no boundary edges the result is empty even when the axis is invalid, because the axis
  // check comes after this return.
  if (boundary.empty()) return {};
  if (axis > 2) return invalid(format("edges_on_line: axis {} is not 0, 1 or 2", axis));
  std::vector<std::array<std::uint32_t, 3>> edges;
  edges.reserve(boundary.size());
  // Each entry holds the edge's two endpoints followed by the triangle the edge belongs to.
  for (const topo::BoundaryEdge& b : boundary) edges.push_back({b.edge[0], b.edge[1], b.tri});
  // The cast cannot truncate, since the axis is at most 2 here.
  return front::edges_on_line(mesh.points, edges, static_cast<std::uint32_t>(axis), value, lo, hi, tol);
}

}  // namespace tolvex::front
