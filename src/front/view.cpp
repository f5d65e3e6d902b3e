// The topology views of results, built on first use: the three parts in order, each from
// the mesh record and the parts before it.

#include <array>
#include <cstdint>
#include <vector>

#include "front/mesh.hpp"

namespace tolvex::front {

const TetView& Mesh::view() const {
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

}  // namespace tolvex::front
