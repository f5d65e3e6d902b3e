#pragma once
// Small numerical routines shared across the mesher: the quality measures of triangles and
// tetrahedra (smallest angle, smallest dihedral angle, both in degrees), the circumcentre
// of a tetrahedron, and bulk marking of error indicators. Plain doubles throughout: these
// measure, they never decide topology. The measures run in the innermost loops of
// refinement and improvement, so they take points by value and allocate nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::tet {

using Point = std::array<double, 3>;

// Radians to degrees, as every reported angle is converted.
inline constexpr double kDegrees = 57.29577951308232;

// The smallest interior angle of the triangle abc in degrees; 0 when a side has no length.
double tri_min_angle(Point a, Point b, Point c);

// The smallest dihedral angle of the tetrahedron in degrees, whatever its orientation; 0
// for a flat tetrahedron or one with a degenerate face.
double tet_min_dihedral(Point p0, Point p1, Point p2, Point p3);

// The centre of the sphere through the four points; nothing when the points are coplanar
// or the centre is not finite.
std::optional<Point> tet_circumcenter(Point p0, Point p1, Point p2, Point p3);

// Bulk marking (Dörfler 1996): the fewest indices, taken by decreasing eta² (equal values:
// the higher index first), whose squared indicators sum to at least theta times the total;
// ascending. Nothing is marked when the total is not positive; everything when rounding
// keeps the running sum below the threshold. A NaN indicator or theta is refused: it has
// no place in the ordering and would silently mark everything.
std::expected<std::vector<std::uint32_t>, Error> dorfler_mark(std::span<const double> eta, double theta = 0.5);

}  // namespace tolvex::tet
