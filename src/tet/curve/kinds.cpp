#include "tet/curve/kinds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::curve {

using namespace geom::vec;  // NOLINT

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;
// Parameter steps of a profile or spline table, angle steps of an ellipse table.
constexpr std::size_t kSplineSteps = 256;
constexpr std::size_t kEllipseSteps = 512;
// Pieces per polyline length an intersection curve is densified to.
constexpr double kIntersectionPieces = 256.0;
constexpr int kProjectionRounds = 32;

double clamp_arc(double s, double len) { return std::fmin(std::fmax(s, 0.0), len); }

// Where a spline edge counts as standing still and as straight, relative to the edge itself
// so that the same edge drawn at another scale is read alike: a speed below 1e-15 of its
// mean speed (length over parameter span), a curvature at most 1e-12 over its length.
struct Still {
  double speed = 0.0;
  double curvature = 0.0;
};

Still still_of(const ArcTable& table) {
  const double length = table.length();
  const double span = std::fabs(table.params().back() - table.params().front());
  return {span > 0.0 ? 1e-15 * length / span : 0.0, length > 0.0 ? 1e-12 / length : 0.0};
}

double sign_of(double x) { return std::copysign(1.0, x); }

V3 over(const V3& a, double d) { return {a[0] / d, a[1] / d, a[2] / d}; }

const V3 kZero{0.0, 0.0, 0.0};

// d wrapped into [-pi, pi).
double wrap_angle(double d) {
  double w = std::fmod(d + kPi, 2.0 * kPi);
  if (w < 0.0) w += 2.0 * kPi;
  return w - kPi;
}

// Start angle and signed sweep of a walk through the points, angle(p) giving each
// point's angle: the sum of the wrapped differences, so a closed walk sweeps a full turn.
template <class Angle>
std::pair<double, double> start_and_sweep(std::span<const V3> points, Angle angle) {
  double prev = angle(points[0]);
  const double start = prev;
  double sweep = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double a = angle(points[i]);
    sweep += wrap_angle(a - prev);
    prev = a;
  }
  return {start, sweep};
}

// The arc length of a curve with the given speed over 256 equal parameter steps from
// t_start to t_end, each step split in two halves integrated by the 3-point
// Gauss-Legendre rule (six speed evaluations per step).
template <class Speed>
ArcTable tabulate(double t_start, double t_end, Speed speed) {
  const double node = std::sqrt(3.0 / 5.0);
  const auto gauss = [&](double a, double b) {
    const double mid = 0.5 * (a + b);
    const double half = 0.5 * (b - a);
    return (5.0 / 9.0 * speed(mid - node * half) + 8.0 / 9.0 * speed(mid) + 5.0 / 9.0 * speed(mid + node * half)) *
           half;
  };
  std::vector<double> params(kSplineSteps + 1);
  std::vector<double> lengths(kSplineSteps + 1);
  params[0] = t_start;
  lengths[0] = 0.0;
  for (std::size_t k = 1; k <= kSplineSteps; ++k) {
    params[k] = t_start + (t_end - t_start) * static_cast<double>(k) / static_cast<double>(kSplineSteps);
    const double lo = std::min(params[k - 1], params[k]);
    const double hi = std::max(params[k - 1], params[k]);
    const double mid = 0.5 * (lo + hi);
    lengths[k] = lengths[k - 1] + (gauss(lo, mid) + gauss(mid, hi));
  }
  return ArcTable(std::move(params), std::move(lengths));
}

// A usable total arc length: positive and finite.
bool usable_length(double len) { return len > 0.0 && std::isfinite(len); }

std::unique_ptr<Curve> polyline_of(const brep::Edge& edge) {
  auto poly = PolylineCurve::make(edge.points);
  if (!poly) return nullptr;
  return std::make_unique<PolylineCurve>(std::move(*poly));
}

std::unique_ptr<Curve> circle_of(const brep::Edge& edge, const brep::Curve::Circle& c) {
  // A radius that is not a positive finite number gives no circle (NaN included).
  if (!(c.radius > 0.0) || !std::isfinite(c.radius) || edge.points.size() < 2) return nullptr;
  const V3 u = c.reference;
  const V3 v = cross(c.normal, c.reference);
  const auto [start, sweep] = start_and_sweep(edge.points, [&](const V3& p) {
    const V3 d = sub(p, c.centre);
    return std::atan2(dot(d, v), dot(d, u));
  });
  if (!(std::fabs(sweep) >= 1e-9) || !std::isfinite(sweep)) return nullptr;
  return std::make_unique<CircleCurve>(c.centre, u, v, c.radius, start, sweep);
}

V3 ellipse_point(const V3& center, const V3& u, const V3& v, double a, double b, double t) {
  return add(add(center, scale(u, a * std::cos(t))), scale(v, b * std::sin(t)));
}

std::unique_ptr<Curve> ellipse_of(const brep::Edge& edge, const brep::Curve::Ellipse& e) {
  const V3& u = e.major;
  const V3& v = e.minor;
  const double a = e.major_radius;
  const double b = e.minor_radius;
  if (!(a > 0.0) || !(b > 0.0) || !std::isfinite(a) || !std::isfinite(b) || edge.points.size() < 2) {
    return polyline_of(edge);
  }
  const auto [start, sweep] = start_and_sweep(edge.points, [&](const V3& p) {
    const V3 d = sub(p, e.centre);
    return std::atan2(dot(d, v) / b, dot(d, u) / a);
  });
  const double end = start + sweep;
  if (!(std::fabs(sweep) >= 1e-9) || !std::isfinite(start) || !std::isfinite(end) || start == end) {
    return polyline_of(edge);
  }
  // Chords of 512 equal angle steps: the chord of a step of 2 pi / 512 is shorter than its
  // arc by a relative (step)^2 / 24, about 6e-6 at most.
  std::vector<double> params(kEllipseSteps + 1);
  std::vector<double> lengths(kEllipseSteps + 1);
  params[0] = start;
  lengths[0] = 0.0;
  V3 prev = ellipse_point(e.centre, u, v, a, b, start);
  for (std::size_t k = 1; k <= kEllipseSteps; ++k) {
    params[k] = start + sweep * static_cast<double>(k) / static_cast<double>(kEllipseSteps);
    const V3 p = ellipse_point(e.centre, u, v, a, b, params[k]);
    lengths[k] = lengths[k - 1] + norm(sub(p, prev));
    prev = p;
  }
  if (!usable_length(lengths.back())) return polyline_of(edge);
  return std::make_unique<EllipseCurve>(ArcTable(std::move(params), std::move(lengths)), e.centre, u, v, a, b);
}

// A closed edge (its first point repeated last) around a closed profile curve: its two
// ends project to one parameter, though the edge runs once round the whole curve.
bool closed_round(const brep::Edge& edge, const geom::NurbsCurve<2>& curve) {
  const std::vector<V3>& pts = edge.points;
  if (pts.size() < 3 || pts.front() != pts.back()) return false;
  double len = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) len += norm(sub(pts[i], pts[i - 1]));
  const auto [a, b] = curve.domain();
  const auto pa = curve.eval(a);
  const auto pb = curve.eval(b);
  return std::hypot(pa[0] - pb[0], pa[1] - pb[1]) <= 1e-9 * len;
}

std::unique_ptr<Curve> profile_of(const brep::Edge& edge, const brep::Curve::Profile& p) {
  if (!p.profile) throw InternalError("a profile edge curve without its profile");
  const geom::NurbsCurve<2>& curve = *p.profile;
  if (!std::isfinite(p.t0) || !std::isfinite(p.t1)) return nullptr;
  double lo = std::fmin(p.t0, p.t1);
  double hi = std::fmax(p.t0, p.t1);
  if (lo == hi) {
    // Equal bounds leave no arc, except on a closed rim round a closed profile, which
    // would otherwise lose its exact curve: it takes the whole domain, starting at the
    // curve's own seam.
    if (!closed_round(edge, curve)) return nullptr;
    const auto domain = curve.domain();
    lo = domain[0];
    hi = domain[1];
  }
  ArcTable table = tabulate(lo, hi, [&](double t) {
    const auto d = curve.ders2(t);
    return std::hypot(d.d1[0], d.d1[1]);
  });
  if (!usable_length(table.length())) return nullptr;
  return std::make_unique<ProfileCurve>(std::move(table), p.profile, p.origin, p.u, p.v, p.direction, p.height);
}

std::unique_ptr<Curve> spline_of(const brep::Edge& edge, const brep::Curve::Spline& sp) {
  if (!sp.curve) throw InternalError("a spline edge curve without its curve");
  if (sp.t0 == sp.t1 || !std::isfinite(sp.t0) || !std::isfinite(sp.t1)) return polyline_of(edge);
  const geom::NurbsCurve<3>& curve = *sp.curve;
  ArcTable table = tabulate(sp.t0, sp.t1, [&](double t) { return norm(curve.ders2(t).d1); });
  if (!usable_length(table.length())) return polyline_of(edge);
  return std::make_unique<SplineCurve>(std::move(table), sp.curve);
}

std::unique_ptr<Curve> intersection_of(std::span<const brep::Surface> surfaces, const brep::Edge& edge,
                                       const brep::Curve::Intersection& x) {
  if (x.face_a >= surfaces.size() || x.face_b >= surfaces.size()) {
    throw InternalError("an intersection edge curve names a face without a carrier surface");
  }
  const brep::Surface& a = surfaces[x.face_a];
  const brep::Surface& b = surfaces[x.face_b];
  const std::vector<V3>& pts = edge.points;
  if (pts.size() < 2) return polyline_of(edge);
  double len = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) len += norm(sub(pts[i], pts[i - 1]));
  if (!usable_length(len)) return polyline_of(edge);

  // Densify to pieces of at most L / 256 and pull each piece's start onto both surfaces;
  // a projection that runs off (farther than its segment or a twentieth of the edge) is
  // not trusted and the polyline point stays.
  const double piece = len / kIntersectionPieces;
  const double tol = len * 1e-12;
  std::vector<V3> dense;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const V3 step = sub(pts[i + 1], pts[i]);
    const double d = norm(step);
    const std::size_t k = std::max<std::size_t>(1, saturating_cast<std::size_t>(std::ceil(d / piece)));
    const double reach = std::fmax(d, 0.05 * len);
    for (std::size_t j = 0; j < k; ++j) {
      const V3 q = add(pts[i], scale(step, static_cast<double>(j) / static_cast<double>(k)));
      const V3 r = brep::project_onto_both(a, b, q, tol, kProjectionRounds);
      dense.push_back(norm(sub(r, q)) <= reach ? r : q);
    }
  }
  dense.front() = pts.front();
  dense.push_back(pts.back());
  auto poly = PolylineCurve::make(dense);
  if (!poly) return polyline_of(edge);
  const double poly_tol = poly->length() * 1e-12;
  return std::make_unique<IntersectionCurve>(a, b, std::move(*poly), poly_tol);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ArcTable

ArcTable::ArcTable(std::vector<double> params, std::vector<double> lengths)
    : params_(std::move(params)), lengths_(std::move(lengths)) {
  if (params_.size() != lengths_.size() || params_.size() < 2) {
    throw InternalError("an arc-length table needs at least two entries of parameter and length");
  }
}

double ArcTable::t(double s) const {
  const std::size_t n = lengths_.size();
  s = clamp_arc(s, length());
  const auto c = static_cast<std::size_t>(std::lower_bound(lengths_.begin(), lengths_.end(), s) - lengths_.begin());
  const std::size_t i = std::clamp<std::size_t>(c, 1, n - 1);
  const double l0 = lengths_[i - 1];
  const double l1 = lengths_[i];
  const double p0 = params_[i - 1];
  const double p1 = params_[i];
  const double f = l0 < l1 ? (s - l0) / (l1 - l0) : 0.0;
  return p0 + f * (p1 - p0);
}

// ---------------------------------------------------------------------------------------
// Circle

double CircleCurve::length() const { return radius_ * std::fabs(sweep_); }

V3 CircleCurve::point_at(double s) const {
  const double f = std::fmin(std::fmax(s / length(), 0.0), 1.0);
  const double angle = start_ + sweep_ * f;
  return add(center_, scale(add(scale(u_, std::cos(angle)), scale(v_, std::sin(angle))), radius_));
}

double CircleCurve::radius_at(double /*s*/) const { return radius_; }

Ders CircleCurve::ders_at(double s) const {
  const double f = std::fmin(std::fmax(s / length(), 0.0), 1.0);
  const double angle = start_ + sweep_ * f;
  const double c = std::cos(angle);
  const double d = std::sin(angle);
  const V3 radial = add(scale(u_, c), scale(v_, d));
  return {add(center_, scale(radial, radius_)), scale(sub(scale(v_, c), scale(u_, d)), sign_of(sweep_)),
          neg(over(radial, radius_))};
}

// ---------------------------------------------------------------------------------------
// Ellipse

V3 EllipseCurve::point_at(double s) const { return ellipse_point(center_, u_, v_, a_, b_, table_.t(s)); }

double EllipseCurve::radius_at(double s) const {
  const double t = table_.t(s);
  const double c = std::cos(t);
  const double d = std::sin(t);
  return std::pow(a_ * a_ * d * d + b_ * b_ * c * c, 1.5) / (a_ * b_);
}

Ders EllipseCurve::ders_at(double s) const {
  const double t = table_.t(s);
  const double c = std::cos(t);
  const double d = std::sin(t);
  const V3 point = ellipse_point(center_, u_, v_, a_, b_, t);
  const V3 d1 = add(scale(u_, -(a_ * d)), scale(v_, b_ * c));
  const V3 d2 = sub(scale(u_, -(a_ * c)), scale(v_, b_ * d));
  const double m = dot(d1, d1);
  if (!(m > 0.0)) return {point, kZero, kZero};
  const V3 t0 = over(d1, std::sqrt(m));
  const double dir = sign_of(table_.params().back() - table_.params().front());
  return {point, scale(t0, dir), over(sub(d2, scale(t0, dot(t0, d2))), m)};
}

// ---------------------------------------------------------------------------------------
// Profile

ProfileCurve::ProfileCurve(ArcTable table, std::shared_ptr<const geom::NurbsCurve<2>> curve, const V3& origin,
                           const V3& u, const V3& v, const V3& w, double h)
    : table_(std::move(table)), curve_(std::move(curve)), origin_(origin), u_(u), v_(v), w_(w), h_(h) {
  if (!curve_) throw InternalError("a profile curve without its plane curve");
}

V3 ProfileCurve::point_at(double s) const {
  const auto xy = curve_->eval(table_.t(s));
  return add(add(add(origin_, scale(w_, h_)), scale(u_, xy[0])), scale(v_, xy[1]));
}

double ProfileCurve::radius_at(double s) const {
  const auto d = curve_->ders2(table_.t(s));
  const double g = std::hypot(d.d1[0], d.d1[1]);
  const Still still = still_of(table_);
  const double k = g < still.speed || g == 0.0 ? 0.0 : std::fabs(d.d1[0] * d.d2[1] - d.d1[1] * d.d2[0]) / (g * g * g);
  return k > still.curvature ? 1.0 / k : kInf;
}

Ders ProfileCurve::ders_at(double s) const {
  const auto d = curve_->ders2(table_.t(s));
  const V3 point = add(add(add(origin_, scale(w_, h_)), scale(u_, d.point[0])), scale(v_, d.point[1]));
  const V3 d1 = add(scale(u_, d.d1[0]), scale(v_, d.d1[1]));
  const V3 d2 = add(scale(u_, d.d2[0]), scale(v_, d.d2[1]));
  const double m = dot(d1, d1);
  if (!(m > 0.0)) return {point, kZero, kZero};
  // The table runs towards the larger parameter, so the parameter's direction is the
  // direction of travel.
  const V3 t = over(d1, std::sqrt(m));
  return {point, t, over(sub(d2, scale(t, dot(t, d2))), m)};
}

// ---------------------------------------------------------------------------------------
// Spline

SplineCurve::SplineCurve(ArcTable table, std::shared_ptr<const geom::NurbsCurve<3>> curve)
    : table_(std::move(table)), curve_(std::move(curve)) {
  if (!curve_) throw InternalError("a spline curve without its space curve");
}

V3 SplineCurve::point_at(double s) const { return curve_->eval(table_.t(s)); }

double SplineCurve::radius_at(double s) const {
  const auto d = curve_->ders2(table_.t(s));
  const double g = norm(d.d1);
  const Still still = still_of(table_);
  const double k = g < still.speed || g == 0.0 ? 0.0 : norm(cross(d.d1, d.d2)) / (g * g * g);
  return k > still.curvature ? 1.0 / k : kInf;
}

Ders SplineCurve::ders_at(double s) const {
  const auto d = curve_->ders2(table_.t(s));
  const double c = dot(d.d1, d.d1);
  if (!(c > 0.0)) return {d.point, kZero, kZero};
  const V3 t0 = over(d.d1, std::sqrt(c));
  // A table may run towards the smaller parameter; the tangent follows the edge.
  const double dir = sign_of(table_.params().back() - table_.params().front());
  return {d.point, scale(t0, dir), over(sub(d.d2, scale(t0, dot(t0, d.d2))), c)};
}

// ---------------------------------------------------------------------------------------
// Intersection

V3 IntersectionCurve::point_at(double s) const {
  const double len = length();
  s = clamp_arc(s, len);
  const V3 p0 = polyline_.point_at(s);
  if (s <= 0.0 || s >= len) return p0;
  const V3 p = brep::project_onto_both(a_, b_, p0, tol_, kProjectionRounds);
  return norm(sub(p, p0)) <= 0.05 * len ? p : p0;
}

double IntersectionCurve::radius_at(double s) const { return polyline_.radius_at(s); }

Ders IntersectionCurve::ders_at(double s) const {
  s = clamp_arc(s, length());
  const V3 p = point_at(s);
  const V3 na = a_.closest(p).second;
  const V3 nb = b_.closest(p).second;
  const V3 t = cross(na, nb);
  const double tl = norm(t);
  if (!(tl > 1e-9)) return polyline_.ders_at(s);
  V3 d1 = over(t, tl);
  if (dot(d1, polyline_.ders_at(s).d1) < 0.0) d1 = neg(d1);
  return {p, d1, kZero};
}

// ---------------------------------------------------------------------------------------
// The factory

std::unique_ptr<Curve> edge_curve(std::span<const brep::Surface> surfaces, const brep::Edge& edge) {
  using C = brep::Curve;
  return std::visit(
      [&](const auto& k) -> std::unique_ptr<Curve> {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, C::Circle>) {
          return circle_of(edge, k);
        } else if constexpr (std::is_same_v<T, C::Profile>) {
          return profile_of(edge, k);
        } else if constexpr (std::is_same_v<T, C::Ellipse>) {
          return ellipse_of(edge, k);
        } else if constexpr (std::is_same_v<T, C::Intersection>) {
          return intersection_of(surfaces, edge, k);
        } else if constexpr (std::is_same_v<T, C::Spline>) {
          return spline_of(edge, k);
        } else {
          static_assert(std::is_same_v<T, C::Line> || std::is_same_v<T, C::Polyline>);
          return polyline_of(edge);
        }
      },
      edge.curve.kind);
}

}  // namespace tolvex::tet::curve
