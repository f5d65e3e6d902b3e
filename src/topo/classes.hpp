#pragma once
// Which model entity each topology face, triangle and edge lies on: the mesher's face
// records and edge segments laid over the adjacency of topo/tet.hpp and topo/tri.hpp.

#include <array>
#include <cstdint>
#include <vector>

#include "tet/mesh.hpp"
#include "topo/tet.hpp"
#include "topo/tri.hpp"

namespace tolvex::topo {

struct Classification {
  std::vector<std::uint32_t> face_patch;  // the model face of the record on it; kNone inside
  std::vector<std::uint32_t> face_tag;    // that record's tag; 0 inside
  // The regions of the face's first and second tetrahedron; 0 (the outside) where none.
  std::vector<std::array<std::uint32_t, 2>> face_regions;
  std::vector<std::uint32_t> edge_curve;  // the model edge of the segment on it; kNone for none

  static Classification build(const tet::TetMesh& mesh, const TetTopology& topology);
};

struct TriClassification {
  std::vector<std::uint32_t> tri_patch;   // the model face of each triangle's record, as stored
  std::vector<std::uint32_t> edge_curve;  // the model edge of the segment on it; kNone for none

  static TriClassification build(const tet::SurfaceMesh& mesh, const TriTopology& topology);
};

}  // namespace tolvex::topo
