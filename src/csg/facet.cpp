/*
 * Stores a flat polygon as an outer loop and hole loops of at least three points each, and derives
 * from it reversed and rewound copies, a projection axis, convexity and a fan of triangles.
 * projection_axis ranks the axes by the outer loop's Newell normal. It takes each projected area
 * sign from a bounded double-precision filter and uses exact sums only when the filter cannot
 * decide. is_convex relies on that sign.
 */
#include "csg/facet.hpp"

#include <algorithm>
#include <cmath>

#include "exact/expansion.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::csg {

namespace {

void check_outer(const std::vector<Vec3>& outer) {
  if (outer.size() < 3) throw InternalError("planar facet needs at least 3 vertices");
}

std::vector<Vec3> reversed_loop(const std::vector<Vec3>& loop) { return {loop.rbegin(), loop.rend()}; }

double dot_dir(const Vec3& n, const Vec3& d) { return (n[0] * d[0] + n[1] * d[1]) + n[2] * d[2]; }

}  // namespace

PlanarFacet::PlanarFacet(std::vector<Vec3> outer) : outer_(std::move(outer)) { check_outer(outer_); }

PlanarFacet PlanarFacet::with_holes(std::vector<Vec3> outer, std::vector<std::vector<Vec3>> holes) {
  check_outer(outer);
  for (const auto& h : holes) {
    if (h.size() < 3) throw InternalError("hole loop needs at least 3 vertices");
  }
  return PlanarFacet(std::move(outer), std::move(holes));
}

Vec3 newell_normal(const std::vector<Vec3>& loop) {
  Vec3 n{0.0, 0.0, 0.0};
  const std::size_t m = loop.size();
  if (m < 2) return n;
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3& p = loop[i];
    const Vec3& q = loop[i + 1 == m ? 0 : i + 1];
    // For the square (0,0,0), (1,0,0), (1,1,0), (0,1,0) only the edge from (1,1,0) to (0,1,0) adds
    // to n[2], giving 1 * 2 = 2, twice the area, while n[0] and n[1] stay 0.
    n[0] += (p[1] - q[1]) * (p[2] + q[2]);
    n[1] += (p[2] - q[2]) * (p[0] + q[0]);
    n[2] += (p[0] - q[0]) * (p[1] + q[1]);
  }
  return n;
}

namespace detail {

std::optional<Sign> loop_area_sign_filtered(const std::vector<Vec3>& loop, Axis axis) {
  const auto [iu, iv] = exact::kept_axes(axis);
  const auto u = static_cast<std::size_t>(iu), v = static_cast<std::size_t>(iv);
  const std::size_t m = loop.size();
  double sum = 0.0, mag = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3& p = loop[i];
    const Vec3& q = loop[i + 1 == m ? 0 : i + 1];
    const double t1 = p[u] * q[v];
    const double t2 = q[u] * p[v];
    sum += t1 - t2;
    mag += std::fabs(t1) + std::fabs(t2);
  }
  // 2m rounded products summed in 2m - 1 rounded additions err by at most gamma_2m times
  // the sum of magnitudes (Higham 2002, section 4.2), gamma_k = k u / (1 - k u) with
  // u = 2^-53; the bound below doubles that and adds room for the computed magnitude's
  // own rounding. Products that fall below the normal range err by at most 2^-1075 each
  // in absolute terms.
  const auto n = static_cast<double>(2 * m + 2);
  // For a triangle, m = 3 gives n = 8, so the bound is 8 * 2^-52 times the magnitude sum plus a
  // tiny absolute term for underflowed products.
  const double bound = n * 0x1p-52 * mag + n * 0x1p-1070;
  // The comparisons are negated so that a NaN or infinite sum or bound, or a sum no larger than
  // the bound, gives none instead of a sign.
  if (!std::isfinite(sum) || !std::isfinite(bound) || !(std::fabs(sum) > bound)) return std::nullopt;
  return sum > 0 ? Sign::Positive : Sign::Negative;
}

Sign loop_area_sign_exact(const std::vector<Vec3>& loop, Axis axis) {
  const auto [iu, iv] = exact::kept_axes(axis);
  const auto u = static_cast<std::size_t>(iu), v = static_cast<std::size_t>(iv);
  const std::size_t m = loop.size();
  exact::Expansion area;
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3& p = loop[i];
    const Vec3& q = loop[i + 1 == m ? 0 : i + 1];
    const exact::Expansion t1 = exact::Expansion::from_f64(p[u]).mul(exact::Expansion::from_f64(q[v]));
    const exact::Expansion t2 = exact::Expansion::from_f64(q[u]).mul(exact::Expansion::from_f64(p[v])).neg();
    // Products and sums of doubles are held as exact expansions, so the sign is exact, including
    // Zero for a projection with no area.
    area = area.add(t1.add(t2));
  }
  return area.sign();
}

}  // namespace detail

PlanarFacet PlanarFacet::reversed() const {
  std::vector<std::vector<Vec3>> holes;
  holes.reserve(holes_.size());
  for (const auto& h : holes_) holes.push_back(reversed_loop(h));
  return PlanarFacet(reversed_loop(outer_), std::move(holes));
}

PlanarFacet PlanarFacet::wound_about(const Vec3& dir) const {
  // A NaN dot product fails both comparisons: the outer loop is then kept and a hole
  // reversed, the same as for a loop that clearly faces the direction.
  const double d = dot_dir(newell_normal(outer_), dir);
  // The outer loop is reversed when its normal points away from dir or lies perpendicular to it,
  // while a hole is reversed in the opposite case, so the two end up wound against each other.
  std::vector<Vec3> outer = d <= 0 ? reversed_loop(outer_) : outer_;
  std::vector<std::vector<Vec3>> holes;
  holes.reserve(holes_.size());
  for (const auto& h : holes_) {
    const double dh = dot_dir(newell_normal(h), dir);
    holes.push_back(dh <= 0 ? h : reversed_loop(h));
  }
  return PlanarFacet(std::move(outer), std::move(holes));
}

std::pair<Axis, Sign> PlanarFacet::projection_axis() const {
  const Vec3 n = newell_normal(outer_);
  if (std::isnan(n[0]) || std::isnan(n[1]) || std::isnan(n[2])) throw InternalError("finite coordinates");
  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  std::array<Axis, 3> order{Axis::X, Axis::Y, Axis::Z};
  // The axes are ranked by normal magnitude, largest first. For n = (1, 3, 2) the swap gives Y, X
  // with hi = 3 and lo = 1, and az = 2 lies between them, so the order becomes Y, Z, X.
  double hi = ax, lo = ay;
  if (ax < ay) {
    order = {Axis::Y, Axis::X, Axis::Z};
    hi = ay;
    lo = ax;
  }
  if (az > hi) {
    order = {Axis::Z, order[0], order[1]};
  } else if (az > lo) {
    order = {order[0], Axis::Z, order[1]};
  }
  // A later axis is tried only when an earlier projection's exact area is zero; if all three areas
  // are zero, the degenerate-facet error is thrown.
  for (Axis axis : order) {
    const auto filtered = detail::loop_area_sign_filtered(outer_, axis);
    const Sign s = filtered ? *filtered : detail::loop_area_sign_exact(outer_, axis);
    if (s != Sign::Zero) return {axis, s};
  }
  throw InternalError(
      tolvex::format("degenerate (collinear) planar facet: {}", debug_points(outer_.data(), outer_.size())));
}

bool PlanarFacet::is_convex() const {
  if (!holes_.empty()) return false;
  const auto [axis, s] = projection_axis();
  const Sign against = exact::flip(s);
  const std::size_t n = outer_.size();
  // i runs from 1 to n, and at i = n the modulo makes the middle point corner 0, so every corner
  // is tested. A straight corner (Zero) is allowed; only a turn against s fails.
  for (std::size_t i = 1; i <= n; ++i) {
    if (orient2d_dropped(outer_[i - 1], outer_[i % n], outer_[(i + 1) % n], axis) == against) return false;
  }
  return true;
}

std::vector<Tri> PlanarFacet::fan_tris() const {
  std::vector<Tri> tris;
  tris.reserve(outer_.size() - 2);
  // The fan ignores holes and covers the loop correctly only when it is convex. The three-point
  // minimum keeps the size - 2 reserve from wrapping.
  for (std::size_t i = 1; i + 1 < outer_.size(); ++i) tris.push_back(Tri{outer_[0], outer_[i], outer_[i + 1]});
  return tris;
}

}  // namespace tolvex::csg
