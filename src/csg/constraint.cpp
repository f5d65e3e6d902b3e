/*
 * Finds where two constraints' supporting lines cross inside a facet's plane. The exact
 * construction depends on the carrier kinds: two lines meet as coplanar lines, two planes meet the
 * facet's plane in three-plane form, and a mixed pair cuts the line with the plane.
 */
#include "csg/constraint.hpp"

namespace tolvex::csg {

std::optional<Point3> Constraint::line_intersection(const Constraint& other, const Tri& plane) const {
  const bool self_line = kind == CarrierKind::Line;
  const bool other_line = other.kind == CarrierKind::Line;
  if (self_line && other_line) {
    return Point3::lli_coplanar(carrier[0], carrier[1], other.carrier[0], other.carrier[1]);
  }
  Point3 x;
  if (!self_line && !other_line) {
    x = Point3(Point3::Tpi{{plane.a, plane.b, plane.c, carrier[0], carrier[1], carrier[2], other.carrier[0],
                            other.carrier[1], other.carrier[2]}});
  } else {
    const Constraint& line = self_line ? *this : other;
    const Constraint& cut = self_line ? other : *this;
    x = Point3(Point3::Lpi{line.carrier[0], line.carrier[1], cut.carrier[0], cut.carrier[1], cut.carrier[2]});
  }
  // A zero homogeneous weight leaves no finite crossing, so none is returned.
  if (x.w_sign() == Sign::Zero) return std::nullopt;
  return x;
}

}  // namespace tolvex::csg
