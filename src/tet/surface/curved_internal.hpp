#pragma once
// Angle wraps and small vector rules shared by the curved-face parametrisations of this
// folder (unrolled surfaces and the stereographic chart).

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "geom/vec.hpp"

namespace tolvex::tet::surface {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// x reduced into [0, 2π) by the floating remainder; a value a rounding step below 0 may
// land on 2π itself.
inline double wrap_turn(double x) {
  const double r = std::fmod(x, kTwoPi);
  return r < 0.0 ? r + kTwoPi : r;
}

// x reduced into (−π, π].
inline double wrap_half(double x) {
  const double r = wrap_turn(x);
  return r > std::numbers::pi ? r - kTwoPi : r;
}

// a / |a|, or none when |a| is 0, infinite or NaN.
inline std::optional<std::array<double, 3>> unit(const std::array<double, 3>& a) {
  const double l = geom::vec::norm(a);
  if (!(l > 0.0) || !std::isfinite(l)) return std::nullopt;
  return std::array<double, 3>{a[0] / l, a[1] / l, a[2] / l};
}

// The coordinate axis of the smallest |component| of d: x when |x| <= |y| and |x| <= |z|,
// else y when |y| <= |z|, else z.
inline std::array<double, 3> smallest_axis(const std::array<double, 3>& d) {
  const double x = std::fabs(d[0]);
  const double y = std::fabs(d[1]);
  const double z = std::fabs(d[2]);
  if (x <= y && x <= z) return {1.0, 0.0, 0.0};
  if (y <= z) return {0.0, 1.0, 0.0};
  return {0.0, 0.0, 1.0};
}

}  // namespace tolvex::tet::surface
