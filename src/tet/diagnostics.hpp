#pragma once
// The diagnosis of a finished tetrahedral mesh: its quality statistics, whether every
// region's boundary closes up, which boundary triangles stray from the curved model
// surfaces, and a list of located defects for display. The located defects of the
// boundary-fidelity measure (tet/fidelity.hpp) use the same record.
//
// Only the mesh is read: the model surfaces measured against are rebuilt from its own
// surface-kind list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tet/mesh.hpp"
#include "tet/quality.hpp"

namespace tolvex::tet {

// The eight kinds of located defect; the order is data (a defect's code).
enum class DefectKind : std::uint8_t {
  Sliver = 0,           // at a tetrahedron's centroid, its smallest dihedral angle in degrees
  NonmanifoldEdge = 1,  // at an edge's midpoint, how many boundary faces of one region use it
  Straddler = 2,        // at a boundary triangle's centroid, its farthest corner's distance
  BridgeFace = 3,       // at a boundary triangle's centroid, the centroid's distance
  Uncovered = 4,        // the worst model sample no mesh triangle covers, its relative distance
  Excess = 5,           // a mesh triangle off the model, its centroid's relative distance
  FeatureMissed = 6,    // the worst model feature sample no mesh feature edge follows
  Mislabeled = 7,       // a face off the model surface it is tagged with
};

// The name a defect kind is presented under: "sliver", "nonmanifold_edge", "straddler",
// "bridge_face", "uncovered", "excess", "feature_missed", "mislabeled".
std::string_view kind_name(DefectKind kind);

// One located problem.
struct Defect {
  std::array<double, 3> pos{};
  double value = 0;
  DefectKind kind = DefectKind::Sliver;
  friend bool operator==(const Defect&, const Defect&) = default;
};

struct Diagnosis {
  QualityStats quality;
  std::size_t n_points = 0;
  std::size_t n_faces = 0;
  bool watertight = true;  // no edge is non-manifold
  std::size_t n_nonmanifold_edges = 0;
  std::size_t n_straddlers = 0;
  std::size_t n_bridge_faces = 0;
  // The largest centroid distance of a measured boundary triangle from the curved model
  // surfaces; 0 when none is measured.
  double max_surface_deviation = 0;
  // Slivers by tetrahedron, then non-manifold edges by (lower, higher) point id, then
  // straddlers and bridge faces in face order. Not capped.
  std::vector<Defect> defects;
  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};

// Never fails on a consistent mesh; a point id or surface index out of range throws
// InternalError.
//  - An edge is counted per region for every face whose two regions differ, under each
//    side other than region 0 (a missing side, all bits set, counts as a region); an edge
//    counted other than twice under some region is non-manifold and keeps its largest such
//    count.
//  - Faces on a curved surface (every kind but plane and polyhedral), not listed in
//    `exempt_faces`, are measured against all the curved surfaces of the mesh at once: a
//    face with a corner farther than a quarter of its longest edge from all of them is a
//    straddler; one whose corners are near but whose centroid is that far, a bridge face.
// The result does not depend on the number of threads.
Diagnosis diagnose(const TetMesh& mesh);

}  // namespace tolvex::tet
