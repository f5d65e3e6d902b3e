#pragma once
// The in-sphere decision of the volume mesher and the orientation sign it builds on.
// Both are exact; a point on a circumsphere is classified by a fixed symbolic rule, so
// cospherical input (lattices, boxes) gets definite, order-independent answers.

#include <array>

namespace tolvex::tet::predicates {

using Point = std::array<double, 3>;

// Sign (-1, 0, 1) of det [q0 - q3; q1 - q3; q2 - q3]; (q0, q1, q2, q3) is a positive
// tetrahedron when it is 1. Four points sharing one coordinate value give 0 at once.
int orient(const Point& q0, const Point& q1, const Point& q2, const Point& q3);

// True when p counts as inside the circumsphere of the positive tetrahedron `tet`.
// Points exactly on the sphere are decided by perturbing the lifted coordinate |q|^2 of
// each point by an infinitesimal ranked by the point's lexicographic order.
bool inside(const std::array<Point, 4>& tet, const Point& p);
// The same decision on a tetrahedron given by references to its corners.
bool inside(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p);

}  // namespace tolvex::tet::predicates
