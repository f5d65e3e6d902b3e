#pragma once
// Where every point of a boundary mesh lies on the model, and the turn of a finished
// complex into the mesher's result record.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brep/model.hpp"
#include "tet/boundary.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet {

struct PointClasses {
  std::vector<PointClass> classes;  // one per boundary point
  std::vector<std::array<std::uint32_t, 3>> segments;  // (a, b, model edge), consecutive along each chain
};

// Classes the boundary's points: face points, then edge chains, then the first
// `n_vertices` points as the model's vertices; a later assignment wins. The list holds
// `n_points` entries, at least one per boundary point, the rest interior.
PointClasses classes(const Boundary& boundary, std::uint32_t n_vertices, std::size_t n_points = 0);

// The finished complex as a TetMesh: faces with ascending vertices and regions, tag and
// surface taken from the model face named by the label (0 for none).
TetMesh to_tet_mesh(finish::Complex complex, const brep::Model& model,
                    std::vector<std::array<std::uint64_t, 2>> periodic_points,
                    std::vector<std::uint64_t> exempt_faces);

}  // namespace tolvex::tet
