#pragma once
// How closely the boundary of a finished tetrahedral mesh follows the model it was made
// from, both ways and along the features: from the mesh to the model (is every boundary
// triangle on the model?), from the model to the mesh (is every part of the model
// covered?), along the model's feature edges (does a mesh feature edge run along each?)
// and by surface (does every boundary face lie on the surface it is tagged with?). Every
// distance is relative to the local mesh size, the longest edge of the mesh triangle
// concerned; more than a quarter of it is a miss.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "brep/model.hpp"
#include "tet/diagnostics.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet {

struct Fidelity {
  // Excess, then mislabeled, uncovered and feature_missed, each in the order of what it
  // locates (mesh boundary triangles, boundary faces, model facets, feature segments).
  std::vector<Defect> defects;
  double mesh_to_plc = 0;     // largest relative distance of a boundary triangle's centroid from the model
  double plc_to_mesh = 0;     // largest relative distance of a model sample from the mesh boundary
  double excess_area = 0;     // fraction of the measured boundary area off the model
  double uncovered_area = 0;  // fraction of the model's area off the mesh boundary
  double feature_dev = 0;     // largest relative distance of a model feature sample from the mesh feature edges
  double feature_missed = 0;  // fraction of the model's feature length off the mesh feature edges
  double mislabeled_area = 0;  // fraction of the measured face area off the model facets of its own surface
  friend bool operator==(const Fidelity&, const Fidelity&) = default;
};

using TriIds = std::array<std::uint64_t, 3>;
using EdgeIds = std::array<std::uint64_t, 2>;

// The boundary set of a mesh: the triangles that bound its regions (on one tetrahedron, or
// between tetrahedra of different regions), each in the corner order its tetrahedron of
// the lowest region (then of the lowest index) gives it, in ascending order of their
// sorted corners; then the boundary faces not among them, in face order with their own
// corner order, each triangle once. Point ids out of range throw InternalError.
std::vector<TriIds> interfaces(const TetMesh& mesh);

// The edges of a triangle list that are open, on three or more triangles, or creased, as
// ascending point pairs in ascending order. For an edge on exactly two triangles a and b
// with normals na and nb (nb turned when both run the edge the same way) and a positive
// |na||nb|, creased(cos, a, b) decides with cos the cosine of the angle between them.
std::vector<EdgeIds> sharp_edges(std::span<const TriIds> triangles,
                                 const std::function<std::array<double, 3>(std::size_t)>& normal,
                                 const std::function<bool(double, std::size_t, std::size_t)>& creased);

// Never fails on a mesh and model that belong together; a point, facet, co-edge, face or
// surface id out of range throws InternalError. Faces listed in `exempt_faces` (those
// contact filling made) are never measured, and model samples within their reach are not
// counted. The result does not depend on the number of threads.
Fidelity measure(const TetMesh& mesh, const brep::Model& model);

}  // namespace tolvex::tet
