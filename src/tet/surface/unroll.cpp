/*
 * Maps points of cylinders, cones, tori, extrusions and tubes into a flat chart and back. Profile
 * tabulates arc length against parameter for an extrusion's profile; Frames carries normal and
 * binormal along a tube's polyline; Unroll::of picks the chart kind and scale for each carrier.
 * angle_height reads a point's raw angle and height, to_chart measures the angle from start and
 * places it through chart, and lift inverts that by evaluating or snapping onto the surface.
 * to_chart, lift and cap also read start, full_turn and ring_radius, which domain sets.
 */
#include "tet/surface/unroll.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "tet/surface/curved_internal.hpp"

namespace tolvex::tet::surface {

using namespace geom::vec;  // NOLINT

namespace {

constexpr double kPi = std::numbers::pi;

// Merges several lambdas into one visitor for std::visit.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The conformal coordinate of a torus of radii R > r at minor angle psi: a rectangle of
// the chart then maps to the surface with equal stretch in both directions.
double sigma(const Unroll::TorusConformal& t, double psi) {
  const double R = t.major;
  const double r = t.minor;
  const double g = std::sqrt((R - r) / (R + r));
  // σ(0) = 0, and at psi = π the atan2 gives π/2. For R = 2, r = 1: g = √(1/3), √(R² − r²) = √3,
  // so σ(π) = π/√3 ≈ 1.81.
  return 2.0 * r / std::sqrt(R * R - r * r) * std::atan2(g * std::sin(psi / 2.0), std::cos(psi / 2.0));
}

// The minor angle that a conformal chart height y stands for (the inverse of sigma).
double conformal_minor(const Unroll::TorusConformal& t, double scale, double y) {
  const double R = t.major;
  const double r = t.minor;
  const double g = std::sqrt((R - r) / (R + r));
  const double d = std::sqrt(R * R - r * r);
  // Solves y/scale + σ(psi0) = σ(psi): w equals atan2(g sin(psi/2), cos(psi/2)), so tan(psi/2) =
  // tan(w)/g.
  const double w = d * (y / scale + sigma(t, t.psi0)) / (2.0 * r);
  return 2.0 * std::atan2(std::sin(w), g * std::cos(w));
}

// Rejects zero, negatives, infinities and NaN.
bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Profile

std::optional<Profile> Profile::of(const geom::PlaneCurve& curve) {
  const auto& knots = curve.knots();
  // The parameter range of a clamped B-spline runs from knot[degree] to knot[number of controls].
  const double t0 = checked(knots, curve.degree());
  const double t1 = checked(knots, curve.controls().size());
  // The negated comparison also rejects NaN ends.
  if (!(t1 > t0)) return std::nullopt;
  Profile p;
  p.params.resize(kSamples);
  p.lengths.resize(kSamples);
  // Division by 1024 is exact, so every parameter is t0 + k (t1 − t0) / 1024 as written.
  const double span = t1 - t0;
  auto prev = curve.eval(t0);
  p.params[0] = t0;
  p.lengths[0] = 0.0;
  for (std::size_t k = 1; k < kSamples; ++k) {
    p.params[k] = t0 + (static_cast<double>(k) * span) / 1024.0;
    const auto c = curve.eval(p.params[k]);
    // Chord length between consecutive samples stands in for the arc length.
    p.lengths[k] = p.lengths[k - 1] + std::hypot(c[0] - prev[0], c[1] - prev[1]);
    prev = c;
  }
  const double length = p.lengths.back();
  if (!positive_finite(length)) return std::nullopt;
  const auto a = curve.eval(t0);
  const auto b = curve.eval(t1);
  p.closed = std::hypot(a[0] - b[0], a[1] - b[1]) <= length * 1e-9;
  return p;
}

double Profile::map(std::span<const double> from, std::span<const double> to, double x) {
  if (from.size() < 2 || from.size() != to.size()) {
    throw InternalError("profile table needs two entries of each kind");
  }
  // upper_bound finds the first entry above x, and the clamp turns it into segment j−1..j.
  // Example: from {0,1,3}, to {10,20,40}, x = 2 gives j = 2, t = 0.5 and 30; x = 5 gives j = 2, t
  // clamped to 1 and 40.
  const std::size_t c = static_cast<std::size_t>(std::upper_bound(from.begin(), from.end(), x) - from.begin());
  const std::size_t j = std::clamp<std::size_t>(c, 1, from.size() - 1);
  double t = 0.0;
  // A flat segment (equal from values) keeps t = 0 and yields to[j−1].
  if (from[j - 1] < from[j]) t = std::clamp((x - from[j - 1]) / (from[j] - from[j - 1]), 0.0, 1.0);
  return to[j - 1] + t * (to[j] - to[j - 1]);
}

// ---------------------------------------------------------------------------------------
// Frames

std::optional<Frames> Frames::of(const geom::TubePath& path) {
  const auto& P = path.nodes();
  const std::size_t n = P.size();
  if (n < 2) return std::nullopt;
  std::vector<Point> q(n - 1);
  Frames f;
  f.path = &path;
  f.lengths.resize(n);
  f.lengths[0] = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Point d = sub(P[i + 1], P[i]);
    const double l = norm(d);
    if (!positive_finite(l)) return std::nullopt;
    q[i] = scale(d, 1.0 / l);
    f.lengths[i + 1] = f.lengths[i] + l;
  }
  // A path that returns to its start is rejected.
  if (norm(sub(P[n - 1], P[0])) <= f.lengths.back() * 1e-9) return std::nullopt;

  f.tangents.resize(n);
  f.tangents[0] = q[0];
  f.tangents[n - 1] = q[n - 2];
  // An interior tangent bisects the two segment directions. When they cancel (a reversal), the
  // outgoing direction is used instead.
  for (std::size_t i = 1; i + 1 < n; ++i) f.tangents[i] = unit(add(q[i - 1], q[i])).value_or(q[i]);

  // The first normal is perpendicular to the first tangent: the tangent is crossed with the axis
  // that smallest_axis returns.
  const auto first = unit(cross(f.tangents[0], smallest_axis(f.tangents[0])));
  if (!first) return std::nullopt;
  Point N = *first;
  f.axes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point& t = f.tangents[i];
    if (i >= 1) {
      // Rodrigues' rotation about k = t_prev × t by the angle between the tangents,
      // written without normalising k; skipped for a reversal, which has no unique axis.
      const Point& tp = f.tangents[i - 1];
      const double c = dot(tp, t);
      if (c > -0.999999999999) {
        const Point k = cross(tp, t);
        // Since |k| = sin θ, the term k (k·N)/(1 + c) equals (1 − cos θ) k̂ (k̂·N), which is the
        // usual Rodrigues term.
        N = add(add(scale(N, c), cross(k, N)), scale(k, dot(k, N) / (1.0 + c)));
      }
    }
    // Projecting out the tangent and renormalising at every node keeps rounding drift from
    // building up, and the projected normal is the one carried on to the next node.
    const auto Ni = unit(sub(N, scale(t, dot(t, N))));
    if (!Ni) return std::nullopt;
    // The binormal t × N completes a right-handed frame.
    f.axes[i] = {*Ni, cross(t, *Ni)};
    N = *Ni;
  }
  return f;
}

Point Frames::point(double angle, double s, double rho) const {
  const std::size_t n = lengths.size();
  if (n < 2 || path == nullptr || path->nodes().size() != n) throw InternalError("tube frames need two nodes");
  const auto& P = path->nodes();
  const std::size_t c = static_cast<std::size_t>(std::upper_bound(lengths.begin(), lengths.end(), s) - lengths.begin());
  const std::size_t j = std::clamp<std::size_t>(c, 1, n - 1);
  // tau is left unclamped so positions beyond either end run straight along the end segment. The
  // 1e-300 floor only guards the division.
  const double tau = (s - lengths[j - 1]) / std::fmax(lengths[j] - lengths[j - 1], 1e-300);
  const double tc = std::clamp(tau, 0.0, 1.0);
  const double ca = std::cos(angle);
  const double sa = std::sin(angle);
  const Point w0 = add(scale(axes[j - 1].first, ca), scale(axes[j - 1].second, sa));
  const Point w1 = add(scale(axes[j].first, ca), scale(axes[j].second, sa));
  // Only the direction is blended between the two node frames, using the clamped tc. Angle 0 gives
  // the normal and π/2 the binormal.
  const Point w = unit(add(scale(w0, 1.0 - tc), scale(w1, tc))).value_or(w0);
  return add(add(P[j - 1], scale(sub(P[j], P[j - 1]), tau)), scale(w, rho));
}

// ---------------------------------------------------------------------------------------
// Unroll

std::optional<Unroll> Unroll::of(const brep::Surface& surface) {
  using S = brep::Surface;
  Unroll u;
  u.surface = &surface;
  const bool built = std::visit(
      Overload{
          [&](const S::Cylinder& c) {
            // A cylinder keeps the Plain kind, so a unit of angle spans one radius of chart
            // length.
            u.scale = c.radius;
            return true;
          },
          [&](const S::Cone& c) {
            const double sn = std::sin(c.half_angle);
            const double cs = std::cos(c.half_angle);
            if (!(sn > 1e-6 && cs > 1e-6)) return false;
            u.kind = Cone{cs};
            // With scale equal to the sine, a full turn spans a developed sector of 2π sin; a 30°
            // half-angle gives a half disc.
            u.scale = sn;
            return true;
          },
          [&](const S::Torus& t) {
            if (!positive_finite(t.minor_radius)) return false;
            u.kind = Torus{t.minor_radius};
            // The chart's x runs along the major circle, and the Torus kind scales y by the minor
            // radius.
            u.scale = t.major_radius;
            return true;
          },
          [&](const S::Extrusion& e) {
            if (!e.profile) return false;
            u.profile = Profile::of(*e.profile);
            if (!u.profile) return false;
            // A closed profile spreads its length over one full turn of angle; an open one counts
            // its length as π of angle.
            u.scale = u.profile->length() / (u.profile->closed ? kTwoPi : kPi);
            return true;
          },
          [&](const S::Tube& t) {
            if (!t.path) return false;
            u.frames = Frames::of(*t.path);
            if (!u.frames) return false;
            u.scale = t.radius;
            return true;
          },
          [](const auto&) { return false; },
      },
      surface.kind);
  // A carrier of no size cannot be unrolled: every lift divides by the scale.
  if (!built || !positive_finite(u.scale)) return std::nullopt;
  return u;
}

std::pair<double, double> Unroll::angle_height(const Point& p) const {
  if (frames) {
    const Frames& f = *frames;
    const auto& P = f.path->nodes();
    const std::size_t segs = P.size() - 1;
    // The segment index is clamped below segs because the walk reads node i + 1.
    std::size_t i = std::min(f.path->closest_with_segment(p).segment, segs - 1);
    // A short walk from the nearest segment to the one whose slab holds p; each segment
    // is stepped over at most once in all.
    std::size_t budget = segs;
    // The signed distance of p past node k's cross-section plane, measured along that node's
    // tangent.
    auto along = [&](std::size_t k) { return dot(sub(p, P[k]), f.tangents[k]); };
    // If p lies behind node i's plane, the walk steps back; otherwise it steps forward while p
    // lies beyond node i+1's plane.
    if (i > 0 && along(i) < 0.0) {
      while (i > 0 && along(i) < 0.0 && budget > 0) {
        --i;
        --budget;
      }
    } else {
      while (i + 1 < segs && along(i + 1) > 0.0 && budget > 0) {
        ++i;
        --budget;
      }
    }
    const double A = along(i);
    const double D = A - along(i + 1);
    // alpha is p's fraction between the two node planes. A = 1 and along(i+1) = −3 give D = 4,
    // alpha = 0.25 and a height a quarter of the way along the segment. When D ≤ 0, the midpoint
    // is used.
    double alpha = D > 0.0 ? A / D : 0.5;
    // Only the inner side of each end segment is clamped, so heights can run before the first node
    // or past the last; a single segment is not clamped at all.
    if (segs > 1) {
      if (i == 0) {
        alpha = std::fmin(alpha, 1.0);
      } else if (i + 1 == segs) {
        alpha = std::fmax(alpha, 0.0);
      } else {
        alpha = std::clamp(alpha, 0.0, 1.0);
      }
    }
    // The angle about node k is read after sliding p along the segment into the node's
    // cross-section plane: a node plane is tilted against the segment by half the bend,
    // and measured straight, p's offset along the segment would leak into its angle.
    const Point seg = unit(sub(P[i + 1], P[i])).value_or(f.tangents[i]);
    auto phi = [&](std::size_t k) {
      Point d = sub(p, P[k]);
      const double c = dot(seg, f.tangents[k]);
      if (c > 1e-12) d = sub(d, geom::vec::scale(seg, dot(d, f.tangents[k]) / c));
      return std::atan2(dot(d, f.axes[k].second), dot(d, f.axes[k].first));
    };
    const double p0 = phi(i);
    const double delta = wrap_half(phi(i + 1) - p0);
    // The angle blends with alpha clamped, but the height uses it unclamped. The angle difference
    // is passed through wrap_half first.
    return {p0 + std::clamp(alpha, 0.0, 1.0) * delta, f.lengths[i] + alpha * (f.lengths[i + 1] - f.lengths[i])};
  }
  const brep::Uv uv = surface->project_uv(p);
  if (profile) {
    const double per = profile->length() / (profile->closed ? kTwoPi : kPi);
    // The profile parameter becomes arc length through the table, and dividing by per (equal to
    // scale as set in of) turns it into an angle.
    return {Profile::map(profile->params, profile->lengths, uv[0]) / per, uv[1]};
  }
  // A conformal torus measures the minor angle from psi0.
  if (const auto* t = std::get_if<TorusConformal>(&kind)) return {uv[0], wrap_half(uv[1] - t->psi0)};
  return {uv[0], uv[1]};
}

P2 Unroll::chart(double alpha, double h) const {
  return std::visit(Overload{
                        [&](const Plain&) { return P2{scale * alpha, h}; },
                        [&](const Cone& c) {
                          // The height is divided by cos_half to give the chart radius from the
                          // apex, while the angle shrinks by the sine in scale.
                          const double rho = h / c.cos_half;
                          return P2{rho * std::cos(scale * alpha), rho * std::sin(scale * alpha)};
                        },
                        [&](const Torus& t) { return P2{scale * alpha, t.minor * h}; },
                        [&](const TorusConformal& t) {
                          // Subtracting σ(psi0) puts the minor angle psi0 at chart y = 0.
                          return P2{scale * alpha, scale * (sigma(t, h + t.psi0) - sigma(t, t.psi0))};
                        },
                    },
                    kind);
}

P2 Unroll::to_chart(const Point& p) const {
  auto [a, h] = angle_height(p);
  if (std::holds_alternative<Torus>(kind)) h = wrap_turn(h);
  // Example with a chart that is not a full turn: start = 1 and a = 0.5 give a turn-wrapped 2π −
  // 0.5. That exceeds π, so e = −0.5.
  double e = wrap_turn(a - start);
  if (!full_turn && e > kPi) e -= kTwoPi;
  return chart(e, h);
}

Point Unroll::lift(double x, double y) const {
  if (frames) {
    // The point is built at the tube radius from the frames and then snapped onto the carrier with
    // closest.
    const Point q = frames->point(x / scale + start, y, scale);
    return surface->closest(q).first;
  }
  if (profile) {
    // Equals x + start·scale, the arc length along the profile; a closed profile wraps it into [0,
    // L).
    double s = (x / scale + start) * scale;
    const double L = profile->length();
    if (profile->closed) {
      s = std::fmod(s, L);
      if (s < 0.0) s += L;
    }
    const double u = Profile::map(profile->lengths, profile->params, s);
    return surface->eval_uv({u, y});
  }
  return std::visit(Overload{
                        [&](const Plain&) { return surface->eval_uv({x / scale + start, y}); },
                        [&](const Cone& c) {
                          double theta = std::atan2(y, x);
                          // Past the half plane the developed sector continues below the x
                          // axis; only a full-turn chart reaches there.
                          if (theta < 0.0 && full_turn && theta + kTwoPi <= scale * kTwoPi * 1.000000001) {
                            theta += kTwoPi;
                          }
                          // The chart radius times cos_half recovers the height.
                          return surface->eval_uv({theta / scale + start, std::hypot(x, y) * c.cos_half});
                        },
                        [&](const Torus& t) { return surface->eval_uv({x / scale + start, y / t.minor}); },
                        [&](const TorusConformal& t) {
                          return surface->eval_uv({x / scale + start, conformal_minor(t, scale, y)});
                        },
                    },
                    kind);
}

double Unroll::stretch(const P2& q) const {
  const auto* t = std::get_if<TorusConformal>(&kind);
  if (t == nullptr) return 1.0;
  // The chart length per surface length at minor angle psi is scale / (R + r cos psi), which is 1
  // at psi0 where scale = R + r cos psi0.
  return scale / (t->major + t->minor * std::cos(conformal_minor(*t, scale, q[1])));
}

double Unroll::cap(const P2& q) const {
  // An open profile has no closed direction, so nothing caps its size.
  if (profile) return profile->closed ? profile->length() / 3.0 : std::numeric_limits<double>::infinity();
  return std::visit(Overload{
                        [&](const Plain&) { return kTwoPi * scale / 3.0; },
                        [&](const TorusConformal&) { return kTwoPi * scale / 3.0; },
                        [&](const Torus& t) { return kTwoPi * t.minor / 3.0; },
                        [&](const Cone&) {
                          // On a cone, the circle through q has chart length 2π·scale·|q|, with
                          // |q| taken no smaller than ring_radius.
                          return kTwoPi * scale * std::fmax(std::hypot(q[0], q[1]), ring_radius) / 3.0;
                        },
                    },
                    kind);
}

}  // namespace tolvex::tet::surface
