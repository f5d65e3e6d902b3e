#pragma once
// The parts of the in-sphere decision that the Delaunay code calls directly, so that its
// hot loop can evaluate the filtered determinant inline and pay for a call only on exact
// zeros.

#include "platform/predicates.hpp"
#include "tet/predicates.hpp"

namespace tolvex::tet::predicates {

// `orient`, inline for the point location walk.
inline int orient_inline(const Point& q0, const Point& q1, const Point& q2, const Point& q3) {
  for (int k = 0; k < 3; ++k) {
    if (q0[k] == q1[k] && q0[k] == q2[k] && q0[k] == q3[k]) return 0;
  }
  const double o = tolvex::orient3d(q0.data(), q1.data(), q2.data(), q3.data());
  return (o > 0) - (o < 0);
}

// The symbolic rule alone: the decision for p exactly on the circumsphere of the positive
// tetrahedron (a, b, c, d).
bool inside_on_sphere(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p);

}  // namespace tolvex::tet::predicates
