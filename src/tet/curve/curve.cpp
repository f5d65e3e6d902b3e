/*
 * Builds polyline edge curves with cumulative arc lengths and answers point, tangent and curvature
 * queries by finding the segment of s with a binary search over those lengths. closest_arc works
 * on any Curve: it scans a caller's sample table for the nearest entry, then refines inside the
 * bracket of that entry's neighbours by a damped Newton search on the squared distance.
 */
#include "tet/curve/curve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::curve {

using namespace geom::vec;  // NOLINT

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// s clamped into [0, len]; NaN reads as 0.
double clamp_arc(double s, double len) { return std::fmin(std::fmax(s, 0.0), len); }

bool finite(const V3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The number of entries smaller than s.
std::size_t count_below(std::span<const double> sorted, double s) {
  // lower_bound finds the first entry not below s, so its offset is the count of smaller entries.
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), s) - sorted.begin());
}

}  // namespace

std::optional<PolylineCurve> PolylineCurve::make(std::span<const V3> points) {
  if (!std::ranges::all_of(points, finite)) return std::nullopt;
  // Repeats are told apart relative to the polyline's own size, so that a curve keeps the
  // same points at any scale.
  const double repeat = 1e-15 * geom::vec::longest_side(points, 0.0);
  std::vector<V3> kept;
  kept.reserve(points.size());
  for (const V3& p : points) {
    // Each point is compared with the last kept point, not its raw predecessor, so a run of
    // near-duplicates collapses to its first point.
    if (kept.empty() || norm(sub(p, kept.back())) > repeat) kept.push_back(p);
  }
  if (kept.size() < 2) return std::nullopt;
  std::vector<double> lengths(kept.size(), 0.0);
  for (std::size_t j = 1; j < kept.size(); ++j) lengths[j] = lengths[j - 1] + norm(sub(kept[j], kept[j - 1]));
  // Points near the top of the double range can sum past it.
  if (!std::isfinite(lengths.back())) return std::nullopt;
  return PolylineCurve(std::move(kept), std::move(lengths));
}

std::size_t PolylineCurve::seg(std::span<const double> lengths, double s) {
  const std::size_t n = lengths.size();
  if (n < 2) throw InternalError("a polyline curve needs at least two points");
  const std::size_t c = count_below(lengths, clamp_arc(s, lengths.back()));
  // With lengths {0, 1, 3}: s = 0 gives c = 0 and segment 0; s = 1 gives c = 1 and segment 0,
  // which ends there; s = 2 or 3 gives c = 2 and segment 1.
  return c == 0 ? 0 : std::min(c, n - 1) - 1;
}

V3 PolylineCurve::point_at(double s) const {
  s = clamp_arc(s, length());
  const std::size_t i = seg(lengths_, s);
  const double l0 = lengths_[i];
  const double l1 = lengths_[i + 1];
  // The inner clamp keeps f in [0, 1]; a zero-length segment gives f = 0.
  const double f = l0 < l1 ? (std::min(std::max(s, l0), l1) - l0) / (l1 - l0) : 0.0;
  return add(points_[i], scale(sub(points_[i + 1], points_[i]), f));
}

double PolylineCurve::radius_at(double s) const {
  s = clamp_arc(s, length());
  const std::size_t i = seg(lengths_, s);
  // Picks whichever end vertex of the segment lies nearer s along the arc.
  const std::size_t k = s - lengths_[i] > lengths_[i + 1] - s ? i + 1 : i;
  if (k == 0 || k + 1 == points_.size()) return kInf;
  const V3& a = points_[k - 1];
  const V3& b = points_[k];
  const V3& c = points_[k + 1];
  const double x = norm(cross(sub(b, a), sub(c, a)));
  if (x <= 1e-300) return kInf;
  // Circumradius is abc / (4 area), and |cross| is twice the area. For (0,0,0), (1,0,0), (1,1,0):
  // x = 1, the sides are sqrt 2, 1 and 1, giving sqrt 2 / 2, half the hypotenuse.
  return norm(sub(c, a)) * norm(sub(a, b)) * norm(sub(b, c)) / (2.0 * x);
}

Ders PolylineCurve::ders_at(double s) const {
  s = clamp_arc(s, length());
  const std::size_t i = seg(lengths_, s);
  V3 d = sub(points_[i + 1], points_[i]);
  const double len = norm(d);
  if (len > 0.0) d = {d[0] / len, d[1] / len, d[2] / len};
  return {point_at(s), d, {0.0, 0.0, 0.0}};
}

namespace {

// A bracket [lo, hi] of arc lengths with its start, refined by a damped Newton search on
// f(s) = |P(s) - p|^2; returns the final s and f there.
std::pair<double, double> refine(const Curve& curve, const V3& p, double start, double lo, double hi) {
  if (!(lo <= hi)) throw InternalError("closest_arc: the sample table is not in increasing arc length");
  const auto f = [&](double s) {
    const V3 d = sub(curve.point_at(s), p);
    return dot(d, d);
  };
  double s = start;
  double best = f(s);
  for (int step = 0; step < 24; ++step) {
    const Ders k = curve.ders_at(s);
    const V3 d = sub(k.point, p);
    const double m = dot(k.d1, k.d1);
    const double e = m + dot(d, k.d2);
    const double g = dot(d, k.d1);
    // f'/f'' with f' = 2g and f'' = 2e; where e is not positive, it falls back to a gradient step
    // g / m, with m floored to avoid dividing by zero.
    const double v = e > 0.0 ? g / e : g / std::max(m, std::numeric_limits<double>::min());
    bool accepted = false;
    double next = s;
    double f_next = best;
    double h = v;
    // Halves the step up to 12 times, clamped into the bracket, and takes the first candidate that
    // strictly lowers f.
    for (int attempt = 0; attempt < 12; ++attempt, h *= 0.5) {
      const double c = std::fmin(std::fmax(s - h, lo), hi);
      const double fc = f(c);
      if (fc < best) {
        accepted = true;
        next = c;
        f_next = fc;
        break;
      }
    }
    // No decrease at any step size: s stays where it is.
    if (!accepted) break;
    const double moved = std::fabs(next - s);
    s = next;
    best = f_next;
    // Stops once the move is below 1e-15 of the bracket's width.
    if (moved <= (hi - lo) * 1e-15) break;
  }
  return {s, best};
}

}  // namespace

double closest_arc(const Curve& curve, std::span<const ArcSample> table, const V3& p) {
  const std::size_t n = table.size();
  if (n == 0) return 0.0;
  std::size_t b = 0;
  double nearest = kInf;
  for (std::size_t i = 0; i < n; ++i) {
    const V3 d = sub(table[i].point, p);
    const double d2 = dot(d, d);
    if (d2 < nearest) {
      nearest = d2;
      b = i;
    }
  }
  const auto around = [&](std::size_t i) {
    // The bracket runs between the neighbouring entries; at an end, the entry itself is one bound.
    return refine(curve, p, table[i].s, table[i == 0 ? 0 : i - 1].s, table[std::min(i + 1, n - 1)].s);
  };
  const auto first = around(b);
  // On a closed curve the nearest point may lie across the seam from the nearest entry.
  const bool closed = n >= 3 && norm(sub(table.front().point, table.back().point)) <= curve.length() * 1e-12;
  if (closed && (b == 0 || b == n - 1)) {
    const auto second = around(b == 0 ? n - 1 : 0);
    if (second.second < first.second) return second.first;
  }
  return first.first;
}

}  // namespace tolvex::tet::curve
