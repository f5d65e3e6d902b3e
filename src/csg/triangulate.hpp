#pragma once
// The exact constrained triangulation of one facet in its own plane: every constraint
// segment becomes a chain of triangle edges, every extra point a vertex, and every other
// edge is Delaunay in the facet's 2D projection (a cocircular quadrilateral takes the
// diagonal through its lexicographically smallest corner).

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "csg/constraint.hpp"
#include "csg/tri.hpp"

namespace tolvex::csg {

struct FacetTriangulation {
  // The seed points in their given order, then every new point in pool order.
  std::vector<Point3> points;
  // Index triples into points, each with the facet's orientation in the projection.
  std::vector<std::array<std::size_t, 3>> tris;
  Axis axis = Axis::Z;
  Sign orientation = Sign::Positive;
  // Per point, its nearest doubles (none for a point without position), as the run worked
  // them out; empty where nobody did, so that readers round the points themselves.
  std::vector<std::optional<Vec3>> approx;
};

// Why a triangulation run failed; the message names pool indices.
struct TriangulateError {
  std::string message;
  const std::string& display() const { return message; }
};

class LpiRounding;

// One triangle with its extra points and constraints. rounding, when given, holds the
// nearest doubles of line-plane points shared with other runs.
std::expected<FacetTriangulation, TriangulateError> triangulate_facet(const Tri& tri, const std::vector<Point3>& points,
                                                                      const std::vector<Constraint>& constraints,
                                                                      const LpiRounding* rounding = nullptr);

// From a seed triangulation that tiles the facet (every seed triangle with the given
// orientation); plane spans the facet's plane. Without exact_delaunay an in-circle test
// that the filters cannot decide leaves its edge as it is.
std::expected<FacetTriangulation, TriangulateError> triangulate_seeded(
    Axis axis, Sign orientation, const Tri& plane, std::vector<Point3> seed_points,
    std::vector<std::array<std::size_t, 3>> seeds, const std::vector<Point3>& points,
    const std::vector<Constraint>& constraints, bool exact_delaunay, const LpiRounding* rounding = nullptr);

}  // namespace tolvex::csg
