#pragma once
// The boundary mesh that surface meshing builds and every region check reads: the points,
// the point chain of every model edge and the triangles of every face, all as global
// point ids. Plain data owned by value; it depends on nothing above the platform layer so
// that the region check of the mesher core and the surface mesher share it.

#include <array>
#include <cstdint>
#include <vector>

namespace tolvex::tet {

struct Boundary {
  // Indexed by global point id: first the model vertices (id = vertex id), then the
  // samples of every model edge (edges in id order, each edge's samples by increasing
  // arc length), then the points of each face mesh that belong to that face alone (faces
  // in id order).
  std::vector<std::array<double, 3>> points;
  // Per model edge: its start vertex id, its samples by increasing arc length, its end
  // vertex id. Two consecutive ids form a boundary segment, which is an edge of the
  // triangles of every face along the edge. An edge without a curve has [start, end]; an
  // edge inside a composite face has an empty chain; a closed edge starts and ends with
  // the same vertex.
  std::vector<std::vector<std::uint32_t>> chains;
  // Per model face: its triangles, oriented as the face. While the rounds run, a
  // composite face keeps all its triangles under its representative and its other
  // members are empty; the returned boundary has each triangle under the member whose
  // facets it lies on. A periodic copy face has points of its own, the original's moved
  // by the pair's shift.
  std::vector<std::vector<std::array<std::uint32_t, 3>>> face_tris;

  friend bool operator==(const Boundary&, const Boundary&) = default;
};

}  // namespace tolvex::tet
