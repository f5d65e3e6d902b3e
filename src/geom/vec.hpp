#pragma once
// Plain double vector algebra shared by the builders, the B-rep and the mesher; exact
// decisions go through the predicates, never through these.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tolvex::geom::vec {

using V3 = std::array<double, 3>;
using M3 = std::array<std::array<double, 3>, 3>;

inline V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 scale(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// The mean of three points, divided by three: scaling by a third rounds otherwise, and the
// sizing fields sampled at facets' centroids were built on this one.
inline V3 centroid(const V3& a, const V3& b, const V3& c) {
  return {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
}
inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
inline double dist2(const V3& a, const V3& b) {
  const V3 d = sub(a, b);
  return dot(d, d);
}
inline double dist(const V3& a, const V3& b) { return std::sqrt(dist2(a, b)); }
// Distance from p to the segment [a, b], the projection clamped to it; a segment of zero
// length is its first point.
inline double dist_to_segment(const V3& p, const V3& a, const V3& b) {
  const V3 ab = sub(b, a);
  const double l2 = dot(ab, ab);
  double t = l2 > 0.0 ? dot(sub(p, a), ab) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return dist(p, add(a, scale(ab, t)));
}
// Widens the box [lo, hi] to hold p, per axis; a NaN coordinate leaves that axis as it is.
inline void grow(V3& lo, V3& hi, const V3& p) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::fmin(lo[k], p[k]);
    hi[k] = std::fmax(hi[k], p[k]);
  }
}
// The longest side of the points' bounding box, at least `floor` (an empty set gives
// `floor`); NaN coordinates are ignored.
inline double longest_side(std::span<const V3> points, double floor) {
  constexpr double kMax = std::numeric_limits<double>::max();
  V3 lo{kMax, kMax, kMax};
  V3 hi{-kMax, -kMax, -kMax};
  for (const V3& p : points) grow(lo, hi, p);
  double side = floor;
  for (int k = 0; k < 3; ++k) side = std::fmax(side, hi[k] - lo[k]);
  return side;
}
// The diagonal of the points' bounding box; 0 for an empty set. NaN coordinates are ignored.
inline double diagonal(std::span<const V3> points) {
  constexpr double kMax = std::numeric_limits<double>::max();
  V3 lo{kMax, kMax, kMax};
  V3 hi{-kMax, -kMax, -kMax};
  for (const V3& p : points) grow(lo, hi, p);
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += hi[k] > lo[k] ? (hi[k] - lo[k]) * (hi[k] - lo[k]) : 0.0;
  return std::sqrt(d2);
}
// The largest magnitude of any coordinate of the box [lo, hi]: how far out its points lie.
// A coordinate is only as exact as its magnitude allows (a file writes a dozen or so
// digits of each, the doubles hold sixteen), so rounding grows with it, whatever the
// size of the shape the points draw.
inline double reach(const V3& lo, const V3& hi) {
  double r = 0.0;
  for (int k = 0; k < 3; ++k) r = std::fmax(r, std::fmax(std::fabs(lo[k]), std::fabs(hi[k])));
  return r;
}
inline V3 neg(const V3& a) { return {-a[0], -a[1], -a[2]}; }
// Divided by its length when the squared length is positive; `fallback` otherwise.
inline V3 unit_or(const V3& a, const V3& fallback) {
  const double l2 = dot(a, a);
  if (!(l2 > 0.0)) return fallback;
  const double l = std::sqrt(l2);
  return {a[0] / l, a[1] / l, a[2] / l};
}
inline V3 mul(const M3& m, const V3& p) {
  return {m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2], m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2],
          m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]};
}

}  // namespace tolvex::geom::vec
