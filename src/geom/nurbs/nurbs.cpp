/*
 * Builds, evaluates and searches rational B-spline curves in two or three dimensions.
 * try_from_parts validates through check_parts, and try_new validates a cubic plane curve.
 * interpolate solves a dense collocation system and hands its result to try_new. The private
 * constructor stores the vectors and computes mean_speed_ once. eval and ders2 clamp the parameter
 * into domain() and combine the p+1 controls of its span. closest_param sorts spans by a box
 * bound, samples each one and refines it with newton; closest_param_near tries newton from a hint
 * first.
 */
#include "geom/nurbs/nurbs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "geom/nurbs/bspline.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

namespace {

// Seeds empty boxes and the "nothing found yet" distance, so the first real value always replaces
// it.
constexpr double kInf = std::numeric_limits<double>::infinity();

template <std::size_t D>
double dot(const std::array<double, D>& a, const std::array<double, D>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < D; ++k) s += a[k] * b[k];
  return s;
}

// Squared distances are taken as the square of the Euclidean norm, so that they order
// exactly as the distances themselves do.
template <std::size_t D>
double norm_squared(const std::array<double, D>& a) {
  const double n = std::sqrt(dot(a, a));
  return n * n;
}

template <std::size_t D>
std::array<double, D> sub(const std::array<double, D>& a, const std::array<double, D>& b) {
  std::array<double, D> r;
  for (std::size_t k = 0; k < D; ++k) r[k] = a[k] - b[k];
  return r;
}

// Formats a count mismatch as left/right lines; for example, 3 weights against 4 controls gives
// left 3 and right 4.
std::string assert_eq_text(std::string_view what, std::size_t left, std::size_t right) {
  return tolvex::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", what, left, right);
}

// Checks run in this order: degree range, degree below the control count, knot count p+n+1, knot
// order, then weights. For example, p=3 with n=4 needs 8 knots. knots[p] and knots[n] are read
// only after the size check, where p < n < size.
std::optional<NurbsError> check_parts(std::size_t p, std::span<const double> knots, std::size_t n,
                                      std::span<const double> weights) {
  if (p < 1 || p > kMaxDegree) return NurbsError{tolvex::format("degree {} is not in 1..={}", p, kMaxDegree)};
  if (p >= n) return NurbsError{tolvex::format("{} controls need degree < {}", n, n)};
  if (knots.size() != p + n + 1) return NurbsError{tolvex::format("{} knots, need {}", knots.size(), p + n + 1)};
  // The domain must be non-empty; a NaN knot fails every comparison, so it is refused as
  // unordered.
  bool ordered = knots[p] < knots[n];
  for (std::size_t i = 0; ordered && i + 1 < knots.size(); ++i) ordered = knots[i] <= knots[i + 1];
  if (!ordered) return NurbsError{"knots must be non-decreasing with a non-empty domain"};
  // A NaN weight fails w > 0 and is refused with the same message.
  if (weights.size() != n || !std::ranges::all_of(weights, [](double w) { return w > 0.0; })) {
    return NurbsError{"one positive weight per control point"};
  }
  return std::nullopt;
}

}  // namespace

template <std::size_t D>
std::expected<NurbsCurve<D>, NurbsError> NurbsCurve<D>::try_new(std::vector<double> knots,
                                                                 std::vector<Point> controls,
                                                                 std::vector<double> weights)
  requires(D == 2)
{
  constexpr std::size_t p = 3;
  // The degree is fixed at 3, so at least 4 controls and exactly controls+4 knots are required.
  // Knot order is not checked here.
  if (controls.size() < p + 1) return std::unexpected(NurbsError{"need at least degree+1 control points"});
  if (knots.size() != controls.size() + p + 1) {
    return std::unexpected(NurbsError{assert_eq_text("knot count must be n+p+2", knots.size(), controls.size() + p + 1)});
  }
  if (weights.size() != controls.size()) {
    return std::unexpected(NurbsError{assert_eq_text("one weight per control point", weights.size(), controls.size())});
  }
  if (!std::ranges::all_of(weights, [](double w) { return w > 0.0; })) {
    return std::unexpected(NurbsError{"weights must be positive"});
  }
  return NurbsCurve(std::move(knots), std::move(controls), std::move(weights), p);
}

template <std::size_t D>
std::expected<NurbsCurve<D>, NurbsError> NurbsCurve<D>::try_from_parts(std::size_t degree,
                                                                        std::vector<double> knots,
                                                                        std::vector<Point> controls,
                                                                        std::vector<double> weights) {
  if (auto e = check_parts(degree, knots, controls.size(), weights)) return std::unexpected(std::move(*e));
  return NurbsCurve(std::move(knots), std::move(controls), std::move(weights), degree);
}

template <std::size_t D>
std::expected<NurbsCurve<D>, NurbsError> NurbsCurve<D>::interpolate(std::span<const Point> points)
  requires(D == 2)
{
  const std::size_t n = points.size();
  if (n < 4) return std::unexpected(NurbsError{"cubic interpolation needs >= 4 points"});
  for (const Point& pt : points) {
    if (!std::isfinite(pt[0]) || !std::isfinite(pt[1])) {
      return std::unexpected(NurbsError{"cubic interpolation needs finite points"});
    }
  }
  // chord[k] is the distance from point k-1 to point k; chord[0] stays 0.
  const std::size_t m = n - 1;
  std::vector<double> chord(n, 0.0);
  double total = 0.0;
  for (std::size_t k = 1; k <= m; ++k) {
    chord[k] = std::sqrt(norm_squared(sub(points[k], points[k - 1])));
    total += chord[k];
  }
  std::vector<double> u(n, 0.0);
  // Parameters are cumulative chord fractions. The last one is set to exactly 1 so rounding cannot
  // leave it short of the domain end.
  for (std::size_t k = 1; k < m; ++k) u[k] = u[k - 1] + chord[k] / total;
  u[m] = 1.0;

  std::vector<double> knots(n + 4, 0.0);
  // Interior knots average three consecutive parameters; the first four knots stay 0 and the last
  // four are 1. For n=5 the knots are 0,0,0,0,(u1+u2+u3)/3,1,1,1,1.
  for (std::size_t j = 1; j + 4 <= n; ++j) knots[3 + j] = (u[j] + u[j + 1] + u[j + 2]) / 3.0;
  for (std::size_t j = n; j < n + 4; ++j) knots[j] = 1.0;

  // Dense collocation matrix, row-major.
  std::vector<double> a(n * n, 0.0);
  std::vector<Point> rhs(points.begin(), points.end());
  for (std::size_t k = 0; k < n; ++k) {
    // Row k has at most four non-zero entries, in columns span-3..span, holding the cubic basis
    // values at u[k].
    const std::size_t span = find_span(knots, n - 1, 3, u[k]);
    const Basis b = basis_funs(span, 3, knots, u[k]);
    for (std::size_t i = 0; i <= 3; ++i) a[k * n + span - 3 + i] = b[i];
  }

  // Gaussian elimination with partial pivoting. Repeated points repeat a parameter and
  // make two rows equal; that shows as a zero (or NaN) pivot, which is refused instead
  // of being divided through into non-finite control points.
  const NurbsError singular{"cubic interpolation has a singular system; the points must be distinct"};
  for (std::size_t l = 0; l < n; ++l) {
    std::size_t piv = l;
    double best = std::fabs(a[l * n + l]);
    for (std::size_t r = l + 1; r < n; ++r) {
      const double v = std::fabs(a[r * n + l]);
      if (v > best) {
        best = v;
        piv = r;
      }
    }
    // !(best > 0) also catches a NaN column, which an ordinary comparison with zero would let
    // through.
    if (!(best > 0.0)) return std::unexpected(singular);
    if (piv != l) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[l * n + j], a[piv * n + j]);
      std::swap(rhs[l], rhs[piv]);
    }
    for (std::size_t r = l + 1; r < n; ++r) {
      const double f = a[r * n + l] / a[l * n + l];
      // The matrix is banded, so most entries below the pivot are already zero and their rows are
      // skipped.
      if (f == 0.0) continue;
      for (std::size_t j = l; j < n; ++j) a[r * n + j] -= f * a[l * n + j];
      rhs[r][0] -= f * rhs[l][0];
      rhs[r][1] -= f * rhs[l][1];
    }
  }
  std::vector<Point> x(n);
  // Back substitution from the last row up; the post-decrement in the condition runs mm from n-1
  // down to 0.
  for (std::size_t mm = n; mm-- > 0;) {
    Point s = rhs[mm];
    for (std::size_t j = mm + 1; j < n; ++j) {
      s[0] -= a[mm * n + j] * x[j][0];
      s[1] -= a[mm * n + j] * x[j][1];
    }
    x[mm] = {s[0] / a[mm * n + mm], s[1] / a[mm * n + mm]};
    // A tiny but non-zero pivot can still overflow the solution, so non-finite control points are
    // refused as singular too.
    if (!std::isfinite(x[mm][0]) || !std::isfinite(x[mm][1])) return std::unexpected(singular);
  }
  // Unit weights make the curve polynomial; try_new re-checks the counts.
  return try_new(std::move(knots), std::move(x), std::vector<double>(n, 1.0));
}

template <std::size_t D>
std::array<double, 2> NurbsCurve<D>::domain() const {
  const double lo = knots_[degree_];
  const double hi = knots_[controls_.size()];
  // Written as !(lo <= hi) so that NaN knots also throw.
  if (!(lo <= hi)) throw InternalError("nurbs curve has an inverted parameter domain");
  return {lo, hi};
}

template <std::size_t D>
double NurbsCurve<D>::clamp_param(double u) const {
  const auto [lo, hi] = domain();
  return clamp_to(u, lo, hi);
}

template <std::size_t D>
typename NurbsCurve<D>::Point NurbsCurve<D>::eval(double u) const {
  // Clamping keeps find_span and the basis inside the valid spans.
  u = clamp_param(u);
  const std::size_t p = degree_;
  const std::size_t span = find_span(knots_, controls_.size() - 1, p, u);
  const Basis b = basis_funs(span, p, knots_, u);
  Point acc{};
  double w = 0.0;
  // Only controls span-p..span are non-zero on this span. With positive weights and non-negative
  // basis values summing to one, w is positive.
  for (std::size_t i = 0; i <= p; ++i) {
    const std::size_t j = span - p + i;
    const double c = weights_[j] * b[i];
    for (std::size_t k = 0; k < D; ++k) acc[k] += c * controls_[j][k];
    w += c;
  }
  for (std::size_t k = 0; k < D; ++k) acc[k] /= w;
  return acc;
}

template <std::size_t D>
typename NurbsCurve<D>::Ders NurbsCurve<D>::ders2(double u) const {
  u = clamp_param(u);
  const std::size_t p = degree_;
  const std::size_t span = find_span(knots_, controls_.size() - 1, p, u);
  const BasisDers db = ders_basis(knots_, p, span, u);
  std::array<Point, 3> a{};
  std::array<double, 3> w{};
  for (std::size_t q = 0; q < 3; ++q) {
    for (std::size_t i = 0; i <= p; ++i) {
      const std::size_t j = span - p + i;
      const double c = weights_[j] * db[q][i];
      for (std::size_t k = 0; k < D; ++k) a[q][k] += c * controls_[j][k];
      w[q] += c;
    }
  }
  // Quotient rule for C = A/W: C' = (A' - W'C)/W and C'' = (A'' - 2W'C' - W''C)/W.
  Ders r;
  for (std::size_t k = 0; k < D; ++k) {
    r.point[k] = a[0][k] / w[0];
    r.d1[k] = (a[1][k] - w[1] * r.point[k]) / w[0];
    r.d2[k] = (a[2][k] - 2.0 * w[1] * r.d1[k] - w[2] * r.point[k]) / w[0];
  }
  return r;
}

template <std::size_t D>
double NurbsCurve<D>::measure_speed() const {
  // Guards the knot reads against too-short vectors, returning 0 rather than reading out of range.
  if (controls_.empty() || knots_.size() <= std::max(degree_, controls_.size())) return 0.0;
  const double span = knots_[controls_.size()] - knots_[degree_];
  if (!(span > 0.0)) return 0.0;
  double size = 0.0;
  for (std::size_t k = 0; k < D; ++k) {
    double lo = controls_[0][k], hi = lo;
    for (const Point& c : controls_) {
      lo = std::fmin(lo, c[k]);
      hi = std::fmax(hi, c[k]);
    }
    size = std::fmax(size, hi - lo);
  }
  // For example, controls spanning 10 units over the domain [0, 2] give a speed of 5; an infinite
  // or NaN quotient gives 0.
  const double speed = size / span;
  return std::isfinite(speed) ? speed : 0.0;
}

template <std::size_t D>
double NurbsCurve<D>::dist2(double u, const Point& q) const {
  return norm_squared(sub(eval(u), q));
}

// Newton's method on the squared distance: t <- t - (f . C') / (|C'|^2 + f . C''), held
// inside [a, b]; it stops where the denominator is not above 1e-15 of the squared mean
// speed, a flat spot at any scale.
template <std::size_t D>
double NurbsCurve<D>::newton(const Point& q, double t, double a, double b, double tol) const {
  // At most 16 Newton steps.
  for (int it = 0; it < 16; ++it) {
    const Ders d = ders2(t);
    const Point f = sub(d.point, q);
    const double den = dot(d.d1, d.d1) + dot(f, d.d2);
    // When mean_speed_ is 0 the threshold is 0, so only a non-positive or NaN denominator stops
    // the iteration.
    if (!(den > 1e-15 * mean_speed_ * mean_speed_)) break;
    const double step = dot(f, d.d1) / den;
    t = clamp_to(t - step, a, b);
    // The step is tested before clamping, so a step cut short at a bound still counts as large.
    if (std::fabs(step) < tol) break;
  }
  return t;
}

template <std::size_t D>
double NurbsCurve<D>::closest_param(const Point& q) const {
  const auto [lo, hi] = domain();
  const std::size_t p = degree_;
  const std::size_t n = controls_.size();
  struct Candidate {
    double box;
    std::size_t span;
  };
  std::vector<Candidate> cands;
  // With positive weights the curve over span k lies in the convex hull of controls k-p..k. The
  // distance from q to their box is therefore a lower bound for the whole span.
  for (std::size_t k = p; k < n; ++k) {
    if (!(knots_[k] < knots_[k + 1])) continue;
    Point bmin;
    Point bmax;
    bmin.fill(kInf);
    bmax.fill(-kInf);
    for (std::size_t j = k - p; j <= k; ++j) {
      for (std::size_t c = 0; c < D; ++c) {
        bmin[c] = std::fmin(bmin[c], controls_[j][c]);
        bmax[c] = std::fmax(bmax[c], controls_[j][c]);
      }
    }
    double d = 0.0;
    for (std::size_t c = 0; c < D; ++c) {
      // Per-axis distance outside the box, 0 when q lies inside it on that axis.
      const double e = std::fmax(std::fmax(bmin[c] - q[c], q[c] - bmax[c]), 0.0);
      d += e * e;
    }
    cands.push_back({d, k});
  }
  // Only reached when no span is non-empty.
  if (cands.empty()) return lo;
  std::ranges::sort(cands, [](const Candidate& x, const Candidate& y) { return tolvex::total_less(x.box, y.box); });

  double best = kInf;
  double result = lo;
  for (const Candidate& c : cands) {
    // The candidates are in ascending bound order, so once a bound reaches the best distance no
    // later span can improve on it.
    if (c.box >= best) break;
    const double a = knots_[c.span];
    const double b = knots_[c.span + 1];
    const double len = b - a;
    double ds = kInf;
    double us = a;
    // Five samples at quarter steps across the span pick the Newton start.
    for (int j = 0; j <= 4; ++j) {
      const double uj = a + (len * j) * 0.25;
      const double dj = dist2(uj, q);
      if (dj < ds) {
        ds = dj;
        us = uj;
      }
    }
    // The tolerance is relative to the span length, but never below 1e-13 in absolute terms.
    const double t = newton(q, us, a, b, 1e-13 * std::fmax(len, 1.0));
    const double dn = dist2(t, q);
    // Keeps the nearer of the Newton result and the best sample, so a diverging Newton cannot
    // worsen a span's answer.
    const double dspan = dn < ds ? dn : ds;
    const double uspan = dn < ds ? t : us;
    if (dspan < best) {
      best = dspan;
      result = uspan;
    }
  }
  return result;
}

template <std::size_t D>
double NurbsCurve<D>::closest_param_near(const Point& q, double hint) const
  requires(D == 2)
{
  const auto [lo, hi] = domain();
  double t = clamp_to(hint, lo, hi);
  const double d0 = dist2(t, q);
  t = newton(q, t, lo, hi, 1e-13 * std::fmax(hi - lo, 1.0));
  const double d1 = dist2(t, q);
  // The refinement is accepted only if it ends no farther than the clamped hint; otherwise the
  // full global search runs.
  if (d1 <= d0) return t;
  return closest_param(q);
}

// Explicit instantiations matching the extern template declarations in the header.
template class NurbsCurve<2>;
template class NurbsCurve<3>;

}  // namespace tolvex::geom
