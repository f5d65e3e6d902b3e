#pragma once
// A constraint segment lying in a facet: where another triangle's plane (or the edge of a
// coplanar triangle) cuts the facet, with its two exact end points.

#include <array>
#include <cstdint>
#include <optional>

#include "csg/tri.hpp"

namespace tolvex::csg {

struct Constraint {
  enum class CarrierKind : std::uint8_t { Plane, Line };
  // Plane: three points of a cutting plane that is not the facet's plane; the segment's
  // supporting line is where the two planes meet. Line: two points spanning a line in the
  // facet's plane; the third slot is ignored.
  CarrierKind kind = CarrierKind::Plane;
  std::array<Vec3, 3> carrier{};
  Point3 a, b;

  static Constraint on_plane(const Vec3& p, const Vec3& q, const Vec3& r, Point3 a, Point3 b) {
    return {CarrierKind::Plane, {p, q, r}, std::move(a), std::move(b)};
  }
  static Constraint on_line(const Vec3& p, const Vec3& q, Point3 a, Point3 b) {
    return {CarrierKind::Line, {p, q, Vec3{0.0, 0.0, 0.0}}, std::move(a), std::move(b)};
  }

  // The crossing of the two supporting lines in the facet's plane; none when they are
  // parallel (or the same line).
  std::optional<Point3> line_intersection(const Constraint& other, const Tri& plane) const;
};

}  // namespace tolvex::csg
