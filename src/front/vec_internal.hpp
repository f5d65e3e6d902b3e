#pragma once
// Small vector helpers of the front's builders; front-internal.

#include <algorithm>
#include <cmath>
#include <optional>

#include "geom/faceted.hpp"
#include "geom/vec.hpp"

namespace tolvex::front {

// The vector divided by its length, or none for the zero vector (and for a vector with a
// component that is not finite). A vector whose squared length over- or underflows
// (components beyond about 1e154 or below 1e-154) is first scaled by its largest
// component, so that only the zero vector is refused and a huge vector does not turn into
// the zero vector; other vectors divide by the plain length.
inline std::optional<geom::Vec3> unit_vector(const geom::Vec3& a) {
  using namespace geom::vec;
  if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(a[2])) return std::nullopt;
  const double s = dot(a, a);
  if (std::isnormal(s)) return scale(a, 1.0 / std::sqrt(s));
  const double m = std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2])});
  if (!(m > 0.0)) return std::nullopt;
  const geom::Vec3 b = scale(a, 1.0 / m);
  return scale(b, 1.0 / std::sqrt(dot(b, b)));
}

}  // namespace tolvex::front
