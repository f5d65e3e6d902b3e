#pragma once
// Outward-rounded intervals: the cheap filter in front of every exact predicate on
// implicit points. Each operation rounds to nearest and then moves both bounds one unit
// in the last place outward; a round-to-nearest result is within half a unit of the
// exact one, so the widened interval always contains the exact value.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

#include "exact/sign.hpp"

namespace tolvex::exact {

// IEEE 754 nextUp: either zero goes to the smallest positive subnormal, -inf to the most
// negative finite double; +inf and NaN stay. Branch-free in the sign, since the signs of
// filter bounds are unpredictable.
inline double next_up(double x) {
  if (!(x < std::numeric_limits<double>::infinity())) return x;  // +inf, NaN
  if (x == 0) return std::numeric_limits<double>::denorm_min();
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  // +1 on the bit pattern for a positive x, -1 for a negative one.
  const std::uint64_t step = static_cast<std::uint64_t>((static_cast<std::int64_t>(b) >> 63) | 1);
  return std::bit_cast<double>(b + step);
}

// IEEE 754 nextDown, the mirror of next_up.
inline double next_down(double x) {
  if (!(x > -std::numeric_limits<double>::infinity())) return x;  // -inf, NaN
  if (x == 0) return -std::numeric_limits<double>::denorm_min();
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t step = static_cast<std::uint64_t>((static_cast<std::int64_t>(b) >> 63) | 1);
  return std::bit_cast<double>(b - step);
}

namespace detail {
// IEEE minNum / maxNum: a NaN operand is ignored, so 0 * inf does not poison a bound.
inline double min_num(double a, double b) { return a != a ? b : (b < a ? b : a); }
inline double max_num(double a, double b) { return a != a ? b : (b > a ? b : a); }
}  // namespace detail

struct Interval {
  double lo = 0;
  double hi = 0;

  // The point interval [x, x], not widened.
  static Interval from_f64(double x) { return {x, x}; }

  friend Interval operator+(Interval a, Interval b) { return {next_down(a.lo + b.lo), next_up(a.hi + b.hi)}; }
  friend Interval operator-(Interval a, Interval b) { return {next_down(a.lo - b.hi), next_up(a.hi - b.lo)}; }
  friend Interval operator*(Interval a, Interval b) {
    const double p0 = a.lo * b.lo, p1 = a.lo * b.hi, p2 = a.hi * b.lo, p3 = a.hi * b.hi;
    // Plain min/max compile to branch-free instructions; they are exact unless a product
    // is NaN (0 * inf), which the rare path below ignores as minNum/maxNum do.
    if (p0 == p0 && p1 == p1 && p2 == p2 && p3 == p3) [[likely]] {
      const double mn = std::min(std::min(p0, p1), std::min(p2, p3));
      const double mx = std::max(std::max(p0, p1), std::max(p2, p3));
      return {next_down(mn), next_up(mx)};
    }
    const double mn = detail::min_num(detail::min_num(p0, p1), detail::min_num(p2, p3));
    const double mx = detail::max_num(detail::max_num(p0, p1), detail::max_num(p2, p3));
    return {next_down(mn), next_up(mx)};
  }

  // The quotient a / d; the divisor lies strictly on one side of zero.
  static Interval div(Interval a, Interval d) {
    double mn = std::numeric_limits<double>::infinity();
    double mx = -std::numeric_limits<double>::infinity();
    for (double n : {a.lo, a.hi}) {
      for (double q : {n / d.lo, n / d.hi}) {
        mn = detail::min_num(mn, q);
        mx = detail::max_num(mx, q);
      }
    }
    return {next_down(mn), next_up(mx)};
  }

  // The sign when the interval decides it: lower bound above 0, upper bound below 0, or
  // the point interval [0, 0]; none when it touches or straddles zero.
  std::optional<Sign> sign() const {
    if (lo > 0) return Sign::Positive;
    if (hi < 0) return Sign::Negative;
    if (lo == 0 && hi == 0) return Sign::Zero;
    return std::nullopt;
  }

  // Entirely above or entirely below zero.
  bool excludes_zero() const { return lo > 0 || hi < 0; }
};

}  // namespace tolvex::exact
