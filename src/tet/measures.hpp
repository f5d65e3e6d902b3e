#pragma once
// Small numerical routines shared across the mesher: the quality measures of triangles and
// tetrahedra (smallest angle, smallest dihedral angle, both in degrees), the circumcentre
// of a tetrahedron, and bulk marking of error indicators. Plain doubles throughout: these
// measure, they never decide topology. The measures run in the innermost loops of
// refinement and improvement, so they take points by value and allocate nothing.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "geom/vec.hpp"
#include "platform/error.hpp"

namespace tolvex::tet {

using Point = std::array<double, 3>;

// Radians to degrees, as every reported angle is converted.
inline constexpr double kDegrees = 57.29577951308232;

// The smallest interior angle of the triangle abc in degrees; 0 when a side has no length.
double tri_min_angle(Point a, Point b, Point c);

// The smallest dihedral angle of the tetrahedron in degrees, whatever its orientation, down
// to the smallest a sliver has; 0 for a tetrahedron flat to within rounding (the side of
// some face its opposite corner lies on is the rounding's) or with a degenerate face.
double tet_min_dihedral(Point p0, Point p1, Point p2, Point p3);

// The centre of the sphere through the four points; nothing when the points are coplanar
// or the centre is not finite. Inline: the refinement measures every tetrahedron it makes.
inline std::optional<Point> tet_circumcenter(const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::sub;
  const Point d1 = sub(p1, p0);
  const Point d2 = sub(p2, p0);
  const Point d3 = sub(p3, p0);
  const Point c23 = cross(d2, d3);
  const Point c31 = cross(d3, d1);
  const Point c12 = cross(d1, d2);
  const double den = 2.0 * dot(d1, c23);
  if (den == 0.0 || std::isnan(den)) return std::nullopt;
  const double w1 = dot(d1, d1);
  const double w2 = dot(d2, d2);
  const double w3 = dot(d3, d3);
  Point c;
  for (int k = 0; k < 3; ++k) {
    c[k] = p0[k] + (w1 * c23[k] + w2 * c31[k] + w3 * c12[k]) / den;
    if (!std::isfinite(c[k])) return std::nullopt;
  }
  return c;
}

// Bulk marking (Dörfler 1996): the fewest indices, taken by decreasing eta² (equal values:
// the higher index first), whose squared indicators sum to at least theta times the total;
// ascending. Nothing is marked when the total is not positive; everything when rounding
// keeps the running sum below the threshold. A NaN indicator or theta is refused: it has
// no place in the ordering and would silently mark everything.
std::expected<std::vector<std::uint32_t>, Error> dorfler_mark(std::span<const double> eta, double theta = 0.5);

}  // namespace tolvex::tet
