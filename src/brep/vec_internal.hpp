#pragma once
// Vector helpers private to the B-rep: the shared algebra of geom/vec.hpp plus the
// normalisations whose fallbacks the carrier and construction rules fix.

#include <array>
#include <cmath>

#include "geom/vec.hpp"

namespace tolvex::brep::vec {

using namespace tolvex::geom::vec;  // NOLINT: one vocabulary for both layers

inline double norm2(const V3& a) { return dot(a, a); }
inline V3 axpy(const V3& a, const V3& d, double s) { return {a[0] + d[0] * s, a[1] + d[1] * s, a[2] + d[2] * s}; }

// Divided by its length when the squared length is positive; left as it is otherwise.
inline V3 unit_or_same(const V3& a) {
  const double l2 = dot(a, a);
  if (!(l2 > 0.0)) return a;
  const double l = std::sqrt(l2);
  return {a[0] / l, a[1] / l, a[2] / l};
}

// The auxiliary axis of the reference rules: x unless the direction leans towards x.
inline V3 auxiliary_axis(const V3& a) {
  return std::fabs(a[0]) < 0.9 ? V3{1.0, 0.0, 0.0} : V3{0.0, 1.0, 0.0};
}


}  // namespace tolvex::brep::vec
