#include "step/geometry.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"

namespace tolvex::step {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;
double dist(const P3& a, const P3& b) { return norm(sub(a, b)); }

// o + a·X + b·Y + c·Z in the frame.
P3 at(const Axes& f, double a, double b, double c) {
  return add(f.origin, add(scale(f.x, a), add(scale(f.y, b), scale(f.z, c))));
}

// The closure tolerance of a spline: relative to the spread of its control points.
template <class Points>
double spread_tolerance(const Points& controls) {
  if (controls.empty()) return 1e-309;
  double e = 0.0;
  for (const auto& c : controls) e = std::fmax(e, dist(c, controls.front()));
  return 1e-9 * std::fmax(e, 1e-300);
}

// Newton on D(t) = ½|C(t) − p|² for the conic kinds, with the stopping rules of
// the hyperbola and the parabola (relative step, D″ kept positive).
template <class Dd>
double newton_open(double t, int steps, Dd dd) {
  for (int i = 0; i < steps; ++i) {
    auto [d1, d2] = dd(t);
    if (!(d2 > 1e-300)) break;
    const double step = d1 / d2;
    t -= step;
    if (std::fabs(step) < 1e-14 * (std::fabs(t) + 1.0)) break;
  }
  return t;
}

// t taken modulo the period into [lo, lo + period); an open direction (period 0) or a
// parameter already inside keeps its value.
double wrapped(double t, double lo, double period) {
  if (!(period > 0.0) || (t >= lo && t < lo + period)) return t;
  double r = std::fmod(t - lo, period);
  if (r < 0.0) r += period;
  return lo + r;
}

// The angle half a turn away, kept in (-pi, pi] as atan2 gives angles.
double opposite(double u) { return u > 0.0 ? u - std::numbers::pi : u + std::numbers::pi; }

}  // namespace

Axes Axes::make(const P3& origin, P3 z, const std::optional<P3>& hint) {
  const double zz = dot(z, z);
  if (zz > 0.0) z = scale(z, 1.0 / std::sqrt(zz));
  const P3 candidate = hint ? *hint : (std::fabs(z[0]) < 0.9 ? P3{1.0, 0.0, 0.0} : P3{0.0, 1.0, 0.0});
  P3 x = sub(candidate, scale(z, dot(z, candidate)));
  const double xx = dot(x, x);
  if (xx > 0.0) x = scale(x, 1.0 / std::sqrt(xx));
  return Axes{origin, x, cross(z, x), z};
}

P3 Axes::local(const P3& p) const {
  const P3 d = sub(p, origin);
  return {dot(d, x), dot(d, y), dot(d, z)};
}

P3 Curve::eval(double t) const {
  struct V {
    double t;
    P3 operator()(const Line& c) const { return add(c.origin, scale(c.direction, t)); }
    P3 operator()(const Circle& c) const { return at(c.axes, c.radius * std::cos(t), c.radius * std::sin(t), 0.0); }
    P3 operator()(const Ellipse& c) const { return at(c.axes, c.a * std::cos(t), c.b * std::sin(t), 0.0); }
    P3 operator()(const Hyperbola& c) const { return at(c.axes, c.a * std::cosh(t), c.b * std::sinh(t), 0.0); }
    P3 operator()(const Parabola& c) const { return at(c.axes, c.focal * t * t, 2.0 * c.focal * t, 0.0); }
    P3 operator()(const Spline& c) const {
      if (c.wrap > 0.0) return c.curve->eval(wrapped(t, c.curve->domain()[0], c.wrap));
      return c.curve->eval(t);
    }
  };
  return std::visit(V{t}, kind);
}

double Curve::param(const P3& p) const {
  struct V {
    const P3& p;
    double operator()(const Line& c) const {
      return dot(sub(p, c.origin), c.direction) / dot(c.direction, c.direction);
    }
    double operator()(const Circle& c) const {
      const P3 l = c.axes.local(p);
      return std::atan2(l[1], l[0]);
    }
    double operator()(const Ellipse& c) const {
      const P3 l = c.axes.local(p);
      const double a = c.a, b = c.b;
      double t = std::atan2(l[1] / b, l[0] / a);
      for (int i = 0; i < 20; ++i) {
        const double s = std::sin(t), co = std::cos(t);
        const double d1 = -a * s * (a * co - l[0]) + b * co * (b * s - l[1]);
        const double d2 = a * a * s * s + b * b * co * co - a * co * (a * co - l[0]) - b * s * (b * s - l[1]);
        if (std::fabs(d2) < 1e-300) break;
        const double step = d1 / d2;
        t -= step;
        if (std::fabs(step) < 1e-14) break;
      }
      return t;
    }
    double operator()(const Hyperbola& c) const {
      const P3 l = c.axes.local(p);
      const double a = c.a, b = c.b;
      return newton_open(std::asinh(l[1] / b), 30, [&](double t) {
        const double sh = std::sinh(t), ch = std::cosh(t);
        const double d1 = a * sh * (a * ch - l[0]) + b * ch * (b * sh - l[1]);
        const double d2 = (a * sh) * (a * sh) + (b * ch) * (b * ch) + a * ch * (a * ch - l[0]) + b * sh * (b * sh - l[1]);
        return std::pair{d1, d2};
      });
    }
    double operator()(const Parabola& c) const {
      const P3 l = c.axes.local(p);
      const double f = c.focal;
      return newton_open(l[1] / (2.0 * f), 30, [&](double t) {
        const double d1 = 2.0 * f * t * (f * t * t - l[0]) + 2.0 * f * (2.0 * f * t - l[1]);
        const double d2 = (2.0 * f * t) * (2.0 * f * t) + 2.0 * f * (f * t * t - l[0]) + (2.0 * f) * (2.0 * f);
        return std::pair{d1, d2};
      });
    }
    double operator()(const Spline& c) const {
      const auto dom = c.curve->domain();
      const double t0 = dom[0], t1 = dom[1];
      const std::size_t n = std::max<std::size_t>(c.curve->controls().size(), 4) * 16;
      double best = t0, best_d = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i <= n; ++i) {
        const double t = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(n);
        const double d = dist(c.curve->eval(t), p);
        if (d < best_d) {
          best_d = d;
          best = t;
        }
      }
      const double h = (t1 - t0) / static_cast<double>(n);
      // Inside the best sample's neighbourhood.
      return golden_section([&](double t) { return dist(c.curve->eval(t), p); }, std::fmax(best - h, t0),
                            std::fmin(best + h, t1), 80);
    }
  };
  return std::visit(V{p}, kind);
}

std::optional<double> Curve::period() const {
  if (std::holds_alternative<Circle>(kind) || std::holds_alternative<Ellipse>(kind)) return kTwoPi;
  if (const auto* s = std::get_if<Spline>(&kind)) {
    const auto dom = s->curve->domain();
    const double tol = spread_tolerance(s->curve->controls());
    if (dist(s->curve->eval(dom[0]), s->curve->eval(dom[1])) <= tol) return dom[1] - dom[0];
  }
  return std::nullopt;
}

P2 Curve2::eval(double t) const {
  struct V {
    double t;
    P2 operator()(const Line& c) const { return {c.origin[0] + t * c.direction[0], c.origin[1] + t * c.direction[1]}; }
    P2 operator()(const Circle& c) const {
      const double a = c.radius * std::cos(t), b = c.radius * std::sin(t);
      return {c.centre[0] + a * c.x[0] - b * c.x[1], c.centre[1] + a * c.x[1] + b * c.x[0]};
    }
    P2 operator()(const Ellipse& c) const {
      const double a = c.a * std::cos(t), b = c.b * std::sin(t);
      return {c.centre[0] + a * c.x[0] - b * c.x[1], c.centre[1] + a * c.x[1] + b * c.x[0]};
    }
    P2 operator()(const Spline& c) const { return c.curve->eval(t); }
  };
  return std::visit(V{t}, kind);
}

P3 Surface::eval(const P2& uv) const {
  const double u = uv[0], v = uv[1];
  struct V {
    double u, v;
    P3 operator()(const Plane& s) const { return at(s.axes, u, v, 0.0); }
    P3 operator()(const Cylinder& s) const {
      return at(s.axes, s.radius * std::cos(u), s.radius * std::sin(u), v);
    }
    P3 operator()(const Cone& s) const {
      const double rho = s.radius + v * std::tan(s.semi_angle);
      return at(s.axes, rho * std::cos(u), rho * std::sin(u), v);
    }
    P3 operator()(const Sphere& s) const {
      const double c = s.radius * std::cos(v);
      return at(s.axes, c * std::cos(u), c * std::sin(u), s.radius * std::sin(v));
    }
    P3 operator()(const Torus& s) const {
      const double rho = s.major + s.minor * std::cos(v);
      return at(s.axes, rho * std::cos(u), rho * std::sin(u), s.minor * std::sin(v));
    }
    P3 operator()(const Nurbs& s) const {
      if (s.wrap[0] > 0.0 || s.wrap[1] > 0.0) {
        const auto dom = s.surface->domain();
        return s.surface->eval(wrapped(u, dom[0][0], s.wrap[0]), wrapped(v, dom[1][0], s.wrap[1]));
      }
      return s.surface->eval(u, v);
    }
  };
  return std::visit(V{u, v}, kind);
}

P2 Surface::param(const P3& p) const {
  struct V {
    const P3& p;
    P2 operator()(const Plane& s) const {
      const P3 l = s.axes.local(p);
      return {l[0], l[1]};
    }
    P2 operator()(const Cylinder& s) const {
      const P3 l = s.axes.local(p);
      return {std::atan2(l[1], l[0]), l[2]};
    }
    P2 operator()(const Cone& s) const {
      const P3 l = s.axes.local(p);
      const double rho = std::hypot(l[0], l[1]);
      const double ca = std::cos(s.semi_angle), sa = std::sin(s.semi_angle);
      // The foot of the perpendicular on the generator line through the point's angle.
      // A face may lie on the nappe beyond the apex, where the surface's radius r + v
      // tan(a) is negative and a point at angle u lies on the generator of angle u + pi:
      // of the two generators in the point's plane through the axis, the nearer one holds
      // it.
      const double u = std::atan2(l[1], l[0]);
      const double near = std::fabs((rho - s.radius) * ca - l[2] * sa);
      const double far = std::fabs((-rho - s.radius) * ca - l[2] * sa);
      if (far < near) return {opposite(u), ca * (l[2] * ca + (-rho - s.radius) * sa)};
      return {u, ca * (l[2] * ca + (rho - s.radius) * sa)};
    }
    P2 operator()(const Sphere& s) const {
      const P3 l = s.axes.local(p);
      return {std::atan2(l[1], l[0]), std::atan2(l[2], std::hypot(l[0], l[1]))};
    }
    P2 operator()(const Torus& s) const {
      const P3 l = s.axes.local(p);
      const double rho = std::hypot(l[0], l[1]);
      const double u = std::atan2(l[1], l[0]);
      // A spindle torus (minor radius above the major) passes its tube through the axis,
      // and its inner part lies where R + r cos v is negative: a point at angle u there
      // belongs to the tube circle of angle u + pi. Of the two tube circles in the point's
      // plane through the axis, the nearer one holds it (on an ordinary torus always the
      // first).
      const double near = std::fabs(std::hypot(rho - s.major, l[2]) - std::fabs(s.minor));
      const double far = std::fabs(std::hypot(-rho - s.major, l[2]) - std::fabs(s.minor));
      if (far < near) return {opposite(u), std::atan2(l[2], -rho - s.major)};
      return {u, std::atan2(l[2], rho - s.major)};
    }
    P2 operator()(const Nurbs& s) const { return s.surface->closest_param(p); }
  };
  return std::visit(V{p}, kind);
}

std::pair<std::optional<double>, std::optional<double>> Surface::periods() const {
  if (std::holds_alternative<Plane>(kind)) return {std::nullopt, std::nullopt};
  if (std::holds_alternative<Torus>(kind)) return {kTwoPi, kTwoPi};
  const auto* n = std::get_if<Nurbs>(&kind);
  if (!n) return {kTwoPi, std::nullopt};
  const auto& s = *n->surface;
  const auto dom = s.domain();
  const double tol = spread_tolerance(s.controls());
  const double u0 = dom[0][0], u1 = dom[0][1], v0 = dom[1][0], v1 = dom[1][1];
  bool u_closed = true, v_closed = true;
  for (int i = 0; i <= 8; ++i) {
    const double v = v0 + (v1 - v0) * i / 8.0;
    if (!(dist(s.eval(u0, v), s.eval(u1, v)) <= tol)) u_closed = false;
    const double u = u0 + (u1 - u0) * i / 8.0;
    if (!(dist(s.eval(u, v0), s.eval(u, v1)) <= tol)) v_closed = false;
  }
  return {u_closed ? std::optional(u1 - u0) : std::nullopt, v_closed ? std::optional(v1 - v0) : std::nullopt};
}

std::vector<Pole> Surface::poles() const {
  std::vector<Pole> out;
  const double half = std::numbers::pi / 2.0;
  if (std::holds_alternative<Sphere>(kind)) {
    out.push_back(Pole{1, -half, eval({0.0, -half})});
    out.push_back(Pole{1, half, eval({0.0, half})});
  } else if (const auto* c = std::get_if<Cone>(&kind)) {
    const double t = std::tan(c->semi_angle);
    if (std::fabs(t) > 1e-12) {
      const double v = -c->radius / t;
      out.push_back(Pole{1, v, eval({0.0, v})});
    }
  } else if (const auto* n = std::get_if<Nurbs>(&kind)) {
    const auto& s = *n->surface;
    const auto dom = s.domain();
    const double tol = spread_tolerance(s.controls());
    // Boundaries in the order u = u0, u = u1, v = v0, v = v1.
    for (int axis = 0; axis < 2; ++axis) {
      const int other = 1 - axis;
      for (int end = 0; end < 2; ++end) {
        const double value = dom[axis][end];
        const double lo = dom[other][0], hi = dom[other][1];
        auto sample = [&](int k) {
          const double w = lo + (hi - lo) * k / 8.0;
          return axis == 0 ? s.eval(value, w) : s.eval(w, value);
        };
        const P3 first = sample(0);
        bool collapsed = true;
        for (int k = 1; k <= 8 && collapsed; ++k) collapsed = dist(sample(k), first) <= tol;
        if (collapsed) out.push_back(Pole{axis, value, first});
      }
    }
  }
  return out;
}

namespace {

// How many times the surface's own bending a reading across a seam must be to be the
// seam's kink instead: a kink of a hundredth of a degree, over a step of a ten-thousandth
// of a face, reads hundreds of times the bending beside it.
constexpr double kSeamReading = 10.0;
// How many times faster or slower the surface may run beside its seam than across it for
// the reading beside to stand for the one across.
constexpr double kSeamSpeed = 1.5;

// Surface::bend with the stencil where it stands, seam or not.
std::array<double, 5> differences(const Surface& surface, const P2& uv, const P2& h) {
  const auto eval = [&surface](const P2& p) { return surface.eval(p); };
  const double u = uv[0], v = uv[1], hu = h[0], hv = h[1];
  const P3 s0 = eval({u, v});
  const P3 um = eval({u - hu, v}), up = eval({u + hu, v});
  const P3 vm = eval({u, v - hv}), vp = eval({u, v + hv});
  const P3 pp = eval({u + hu, v + hv}), mm = eval({u - hu, v - hv});
  const P3 pm = eval({u + hu, v - hv}), mp = eval({u - hu, v + hv});
  const P3 su = scale(sub(up, um), 1.0 / (2.0 * hu));
  const P3 sv = scale(sub(vp, vm), 1.0 / (2.0 * hv));
  const P3 suu = scale(add(sub(up, scale(s0, 2.0)), um), 1.0 / (hu * hu));
  const P3 svv = scale(add(sub(vp, scale(s0, 2.0)), vm), 1.0 / (hv * hv));
  const P3 suv = scale(sub(add(pp, mm), add(pm, mp)), 1.0 / (4.0 * hu * hv));
  const P3 n = cross(su, sv);
  const double nn = norm(n), lu = norm(su), lv = norm(sv);
  if (nn > 1e-12 * lu * lv) {
    const P3 unit = scale(n, 1.0 / nn);
    return {lu, lv, std::fabs(dot(suu, unit)), std::fabs(dot(svv, unit)), std::fabs(dot(suv, unit))};
  }
  // A NURBS surface clamps its parameters into its domain, so a stencil reaching past an
  // open end measures the clamp's kink, a second difference of about |S_u| / h. Where a
  // normal exists that kink is tangential and drops out; at a degenerate point (the
  // collapsed end of a NURBS face) nothing strips it, and it would pass for a bending
  // thousands of times the real one, making the face's grid as fine as it may go. There
  // the stencil is moved just inside the domain.
  if (const auto* nu = std::get_if<Surface::Nurbs>(&surface.kind)) {
    const auto dom = nu->surface->domain();
    bool outside = false;
    auto inside = [&](double t, double lo, double hi, double step, double wrap) {
      if (wrap > 0.0 || !(hi - lo > 2.0 * step)) return t;
      const double kept = std::fmax(lo + step, std::fmin(t, hi - step));
      if (kept != t && !std::isnan(t)) outside = true;
      return kept;
    };
    const P2 moved{inside(u, dom[0][0], dom[0][1], hu, nu->wrap[0]), inside(v, dom[1][0], dom[1][1], hv, nu->wrap[1])};
    if (outside) return differences(surface, moved, h);
  }
  return {lu, lv, norm(suu), norm(svv), norm(suv)};
}

}  // namespace

std::array<double, 5> Surface::bend(const P2& uv, const P2& h) const {
  std::array<double, 5> across = differences(*this, uv, h);
  // A NURBS surface that closes on itself need only meet itself at its seam, not run on
  // smoothly across it: a kernel's pipe closes with its tangents a few hundredths of a
  // degree apart, a spline revolved through a polygon's corners with a crease. Differences
  // across the seam read such a kink over the step (or the closure's gap over its square)
  // as a bending that grows without bound as the step shrinks: a face beside the seam was
  // gridded as finely as the grid goes, a narrow one in slivers a thousandth as wide as
  // they are long, whose facets folded over each other. The seam is an edge of every face
  // it bounds, and their facets follow its samples whatever the kink. So the stencil is
  // read again off the seam, wholly to one side of it; a normal term that the seam makes
  // more than ten times that reading is the kink's, and the reading beside the seam stands
  // for it. Where the surface bends as much as its seam reads, the reading across it stays.
  if (const auto* nu = std::get_if<Nurbs>(&kind); nu && (nu->wrap[0] > 0.0 || nu->wrap[1] > 0.0)) {
    const auto dom = nu->surface->domain();
    P2 moved = uv;
    for (std::size_t d = 0; d < 2; ++d) {
      const double period = nu->wrap[d], step = std::fabs(h[d]);
      if (!(period > 4.0 * step) || !std::isfinite(uv[d])) continue;
      const double r = wrapped(uv[d], dom[d][0], period) - dom[d][0];
      if (r < step) {
        moved[d] = uv[d] + (step - r);
      } else if (r > period - 2.0 * step) {
        moved[d] = uv[d] - (r - (period - 2.0 * step));
      }
    }
    // Beside the seam the surface must run on as it does across it: where it moves there at
    // another speed (a control point thrown far out beside the seam stretches it), the
    // reading beside stands for nothing across. A kernel's seam changes the surface's
    // direction, not its speed.
    const auto runs_on = [&across](const std::array<double, 5>& beside) {
      for (std::size_t k = 0; k < 2; ++k) {
        if (!(beside[k] <= kSeamSpeed * across[k] && across[k] <= kSeamSpeed * beside[k])) return false;
      }
      return true;
    };
    if (moved != uv) {
      const std::array<double, 5> beside = differences(*this, moved, h);
      if (runs_on(beside)) {
        for (std::size_t k = 2; k < 5; ++k) {
          if (across[k] > kSeamReading * beside[k]) across[k] = beside[k];
        }
      }
    }
  }
  // Inside its domain a spline may crease too: across a knot repeated as often as its
  // degree it is no smoother than its control points make it, and a weight or a point of
  // the span on one side written out of line with the other's leaves a kink there. A
  // stencil astride such a knot (a uniform knot vector puts one in the middle of the
  // face, where the bending is read) reads the kink as a bending that grows without bound
  // as the step shrinks: a face of thirteen hundred points was gridded as finely as the
  // grid goes, forty thousand, and its facets then refined towards the surface for half a
  // minute. The stencil is read again wholly to each side of the knot, and a normal term
  // the knot makes more than ten times the larger of those readings is the kink's. The
  // facets astride the crease are refined as any others that stray from the surface.
  if (const auto* nu = std::get_if<Nurbs>(&kind)) {
    const auto& spline = *nu->surface;
    const auto dom = spline.domain();
    for (std::size_t d = 0; d < 2; ++d) {
      const double step = std::fabs(h[d]);
      const double at = wrapped(uv[d], dom[d][0], nu->wrap[d]);
      const auto& knots = spline.knots()[d];
      const std::size_t degree = spline.degrees()[d];
      for (std::size_t i = 0; i < knots.size();) {
        std::size_t j = i;
        while (j < knots.size() && knots[j] == knots[i]) ++j;
        const double k = knots[i];
        if (j - i >= degree && k > dom[d][0] && k < dom[d][1] && std::fabs(k - at) < step) {
          P2 below = uv, above = uv;
          below[d] += (k - step) - at;
          above[d] += (k + step) - at;
          const std::array<double, 5> a = differences(*this, below, h), b = differences(*this, above, h);
          for (std::size_t c = 2; c < 5; ++c) {
            const double beside = std::fmax(a[c], b[c]);
            if (across[c] > kSeamReading * beside) across[c] = beside;
          }
        }
        i = j;
      }
    }
  }
  return across;
}

}  // namespace tolvex::step
