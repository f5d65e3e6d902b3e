#pragma once
// Ten-node tetrahedra of a volume result: one midside node per mesh edge, shared by the
// tetrahedra and boundary faces around it. A midside node on the boundary leaves the straight edge for the
// exact surface under it, so that quadratic elements follow curved walls; an element that
// this distorts too far has its moved nodes put back on their edge midpoints.

#include <array>
#include <cstdint>
#include <vector>

#include "front/mesh.hpp"
#include "front/naming.hpp"
#include "tet/mesh.hpp"
#include "topo/export.hpp"

namespace tolvex::front {

struct SecondOrder {
  // The mesh points with their ids, then the midside nodes in order of creation: those of
  // the tetrahedra's edges, then those of boundary face edges that no tetrahedron has.
  std::vector<tet::Point> points;
  // Per tetrahedron in mesh order: corners c0..c3, positively oriented
  // ((c1 - c0) . ((c2 - c0) x (c3 - c0)) >= 0), then the midside nodes of c0c1, c1c2,
  // c2c0, c0c3, c1c3, c2c3 (the C3D10 order).
  std::vector<std::array<std::uint32_t, 10>> tets;
  // Per boundary face in mesh order: its vertices as stored, then the midside nodes of
  // ab, bc, ca.
  std::vector<std::array<std::uint32_t, 6>> faces;
  std::uint64_t curved = 0;        // midside nodes moved off their edge midpoint
  std::uint64_t straightened = 0;  // moved nodes put back by the distortion check

  // The volume of each curved element.
  std::vector<double> volumes() const { return second_order_volumes(points, tets); }
  // The lists the MSH writer reads; valid while this record lives unchanged.
  topo::SecondParts parts() const { return {points, tets, faces}; }
};

// The ten-node form of a volume mesh. Boundary midside nodes are projected onto the
// surfaces of the faces around their edge (planes through the faces and the exact curved
// carriers of the mesh's surface kinds); a boundary face on no tetrahedron (a sheet that
// sticks out of a solid) gets its midside nodes all the same. A point id past the points
// is a broken invariant.
SecondOrder second_order(const tet::TetMesh& mesh);
inline SecondOrder second_order(const Mesh& mesh) { return second_order(mesh.mesh); }

}  // namespace tolvex::front
