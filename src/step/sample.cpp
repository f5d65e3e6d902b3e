// Edge sampling: every model edge becomes one polyline, shared by the faces on both
// sides of it, so neighbouring faces meet without gaps.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "step/tessellate.hpp"

namespace tolvex::step {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Refinement by midpoint deviation stops at this many parameters per edge.
constexpr std::size_t kRefineCap = 4000;

double dist(const P3& a, const P3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// The steps of a whole turn of a circle of radius r: at least `segments`, and enough that
// no chord strays more than `chord` from the circle.
double per_turn(double r, double chord, std::size_t segments) {
  const double q = std::fmin(chord / r, 1.0);
  const double theta = std::fmax(2.0 * std::acos(1.0 - q), 1e-6);
  return std::fmax(std::ceil(kTwoPi / theta), static_cast<double>(segments));
}

// n + 1 equal steps from t0 to t1.
std::vector<double> even(double t0, double t1, std::size_t n) {
  std::vector<double> out(n + 1);
  for (std::size_t i = 0; i <= n; ++i) out[i] = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(n);
  return out;
}

// Halves every interval whose midpoint strays more than chord from its chord, depth
// first from the start, until the list holds kRefineCap parameters.
std::vector<double> refine(const Curve& c, const std::vector<double>& initial, double chord) {
  if (initial.size() >= kRefineCap || initial.size() < 2) return initial;
  std::vector<double> out{initial.front()};
  std::size_t count = initial.size();
  struct Piece {
    double a, b;
    P3 pa, pb;
  };
  std::vector<Piece> stack;
  for (std::size_t i = 0; i + 1 < initial.size(); ++i) {
    stack.push_back({initial[i], initial[i + 1], c.eval(initial[i]), c.eval(initial[i + 1])});
    while (!stack.empty()) {
      Piece p = stack.back();
      stack.pop_back();
      const double m = (p.a + p.b) * 0.5;
      const P3 pm = c.eval(m);
      const P3 mid{(p.pa[0] + p.pb[0]) / 2.0, (p.pa[1] + p.pb[1]) / 2.0, (p.pa[2] + p.pb[2]) / 2.0};
      if (count < kRefineCap && dist(pm, mid) > chord) {
        ++count;
        stack.push_back({m, p.b, pm, p.pb});
        stack.push_back({p.a, m, p.pa, pm});
      } else {
        out.push_back(p.b);
      }
    }
  }
  return out;
}

}  // namespace

double model_scale(const Model& model) {
  const double big = std::numeric_limits<double>::max();
  P3 lo{big, big, big}, hi{-big, -big, -big};
  auto add = [&](const P3& p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  };
  for (const P3& p : model.points) add(p);
  auto add_ball = [&](const P3& c, double r) {
    r = std::fabs(r);
    add({c[0] - r, c[1] - r, c[2] - r});
    add({c[0] + r, c[1] + r, c[2] + r});
  };
  // A closed edge has one vertex, and a torus closed by two seam circles has only one
  // for the whole solid: such a curve lies wholly in the model, so its extent counts.
  for (const Edge& e : model.edges) {
    if (e.start != e.end) continue;
    const Curve& c = model.curves.at(e.curve);
    if (const auto* ci = std::get_if<Curve::Circle>(&c.kind)) {
      add_ball(ci->axes.origin, ci->radius);
    } else if (const auto* el = std::get_if<Curve::Ellipse>(&c.kind)) {
      add_ball(el->axes.origin, std::fmax(std::fabs(el->a), std::fabs(el->b)));
    } else if (const auto* sp = std::get_if<Curve::Spline>(&c.kind)) {
      for (const auto& q : sp->curve->controls()) add(q);
    }
  }
  // A face bounded by no edge (a whole sphere or torus) has at most one vertex, so its
  // extent must come from its surface, or a lone sphere would be cut to 1e-12.
  for (const Face& f : model.faces) {
    const bool edge_bound = std::any_of(f.bounds.begin(), f.bounds.end(), [](const Bound& b) {
      return std::holds_alternative<Bound::EdgeLoop>(b.kind);
    });
    if (edge_bound) continue;
    const Surface& s = model.surfaces.at(f.surface);
    double reach = 0.0;
    const Axes* axes = nullptr;
    if (const auto* sp = std::get_if<Surface::Sphere>(&s.kind)) {
      reach = std::fabs(sp->radius);
      axes = &sp->axes;
    } else if (const auto* to = std::get_if<Surface::Torus>(&s.kind)) {
      reach = std::fabs(to->major) + std::fabs(to->minor);
      axes = &to->axes;
    } else if (const auto* n = std::get_if<Surface::Nurbs>(&s.kind)) {
      for (const auto& c : n->surface->controls()) add(c);
    }
    if (axes) add_ball(axes->origin, reach);
  }
  return std::fmax(dist(lo, hi), 1e-12);
}

Samples sample_edge(const Model& model, const Edge& edge, double chord, std::size_t segments) {
  const P3& p0 = model.points.at(edge.start);
  const P3& p1 = model.points.at(edge.end);
  const Curve& c = model.curves.at(edge.curve);
  const double t0 = c.param(p0);
  double t1 = c.param(p1);
  if (auto period = c.period()) {
    const double P = *period;
    const double s = edge.same_sense ? 1.0 : -1.0;
    double delta = s * (t1 - t0);
    delta -= P * std::floor(delta / P);
    const double span = (delta < 1e-12 || edge.start == edge.end) ? P : delta;
    t1 = t0 + s * span;
  }

  std::vector<double> params;
  if (!std::isfinite(t0) || !std::isfinite(t1)) {
    // A curve that does not place its own vertices (a degenerate conic) has no span to
    // cut; its two vertices still bound the faces beside it.
    params = {t0, t1};
  } else if (std::holds_alternative<Curve::Line>(c.kind)) {
    params = {t0, t1};
  } else if (const auto* circle = std::get_if<Curve::Circle>(&c.kind)) {
    params = TurnGrid::about(circle->axes, circle->radius, chord, segments).cut(t0, t1);
  } else if (const auto* e = std::get_if<Curve::Ellipse>(&c.kind)) {
    const double r = std::fmax(std::fmin(e->a, e->b), 1e-12);
    const double n = std::fmax(std::ceil(std::fabs(t1 - t0) * per_turn(r, chord, segments) / kTwoPi), 1.0);
    params = even(t0, t1, std::min(saturating_cast<std::size_t>(n), kMaxEdgeSamples));
  } else if (const auto* s = std::get_if<Curve::Spline>(&c.kind)) {
    const std::size_t n = std::max<std::size_t>(2 * s->curve->controls().size(), 1);
    params = refine(c, even(t0, t1, std::min(n, kMaxEdgeSamples)), chord);
  } else {
    params = refine(c, even(t0, t1, 8), chord);
  }

  Samples out;
  out.points.reserve(params.size());
  for (double t : params) out.points.push_back(c.eval(t));
  out.points.front() = p0;
  out.points.back() = p1;
  params.front() = t0;
  params.back() = t1;
  out.params = std::move(params);
  return out;
}

TurnGrid TurnGrid::about(const Axes& axes, double radius, double chord, std::size_t segments) {
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::scale;
  using geom::vec::sub;
  // The axis line's direction, the way its largest component points (the first of equal
  // ones), and the reference direction from the model axis it leans on least.
  P3 a = axes.z;
  std::size_t big = 0, small = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    if (std::fabs(a[k]) > std::fabs(a[big])) big = k;
    if (std::fabs(a[k]) < std::fabs(a[small])) small = k;
  }
  if (a[big] < 0.0) a = scale(a, -1.0);
  P3 e{0.0, 0.0, 0.0};
  e[small] = 1.0;
  P3 x = sub(e, scale(a, dot(e, a)));
  x = scale(x, 1.0 / geom::vec::norm(x));
  const P3 y = cross(a, x);
  // A direction at angle phi from x (about a) has the parameter s (phi - phi_x).
  const double phi_x = std::atan2(dot(axes.x, y), dot(axes.x, x));
  const double s = dot(axes.z, a) > 0.0 ? 1.0 : -1.0;
  double n = per_turn(std::fabs(radius), chord, segments);
  n = std::fmin(4.0 * std::ceil(n / 4.0), static_cast<double>(kMaxEdgeSamples));
  TurnGrid g;
  g.step = kTwoPi / n;
  g.offset = std::fmod(-s * phi_x, g.step);
  if (g.offset < 0.0) g.offset += g.step;
  return g;
}

std::vector<double> TurnGrid::cut(double t0, double t1) const {
  const double lo = std::fmin(t0, t1), hi = std::fmax(t0, t1);
  std::vector<double> out{t0};
  if (!(step > 0.0) || !std::isfinite(lo) || !std::isfinite(hi)) {
    out.push_back(t1);
    return out;
  }
  const double first = std::ceil((lo + 0.25 * step - offset) / step);
  const std::size_t at = out.size();
  for (double k = first;; k += 1.0) {
    const double t = offset + k * step;
    if (!(t < hi - 0.25 * step) || out.size() > kMaxEdgeSamples) break;
    out.push_back(t);
  }
  if (t1 < t0) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
  out.push_back(t1);
  return out;
}

Tess Tess::make(const Model& model, std::size_t segments, double chord) {
  Tess t;
  t.model = &model;
  t.segments = segments;
  const double d = model_scale(model);
  t.chord = chord * d;
  t.tol = 1e-4 * d;
  t.samples = parallel_map(model.edges.size(),
                           [&](std::size_t e) { return sample_edge(model, model.edges[e], t.chord, segments); });
  return t;
}

}  // namespace tolvex::step
