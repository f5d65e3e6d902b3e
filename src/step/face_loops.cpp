// The boundary of one face in its surface's parameter plane: the shared edge samples
// mapped to (u, v), made continuous across the seams of periodic surfaces, poles opened
// into pieces of their pole lines, and loops that wind round the surface joined into
// simple polygons.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <variant>

#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "step/tessellate.hpp"
#include "step/tessellate_internal.hpp"

namespace tolvex::step {

namespace {

double dist(const P3& a, const P3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

double dist2(const P2& a, const P2& b) {
  const double x = a[0] - b[0], y = a[1] - b[1];
  return x * x + y * y;
}

P3 midpoint(const P3& a, const P3& b) { return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0}; }

// The interior points of the straight parameter segment a-b, cut into the fewest of
// 1, 2, 4, ..., 128 pieces whose 3D midpoints stay within chord of the surface (256
// when none do).
Loop subdivide(const Surface& s, const P2& a, const P2& b, double chord) {
  auto at = [&](std::size_t k, std::size_t n) {
    const double t = static_cast<double>(k) / static_cast<double>(n);
    return P2{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
  };
  std::size_t n = 1;
  for (; n <= 128; n *= 2) {
    bool fine = true;
    P3 prev = s.eval(a);
    for (std::size_t k = 0; k < n && fine; ++k) {
      const P2 q = at(k + 1, n);
      const P3 next = s.eval(q);
      const P2 m{(at(k, n)[0] + q[0]) / 2.0, (at(k, n)[1] + q[1]) / 2.0};
      fine = dist(s.eval(m), midpoint(prev, next)) <= chord;
      prev = next;
    }
    if (fine) break;
  }
  Loop out;
  for (std::size_t k = 1; k < n; ++k) {
    const P2 p = at(k, n);
    out.uv.push_back(p);
    out.points.push_back(s.eval(p));
  }
  return out;
}

// The loop opened at index s and run once round: points s..n-1, 0..s-1, then s again;
// the points taken after the wrap and the repeated last one move by w periods along d.
Loop cut(const Loop& loop, std::size_t s, int d, double w, double period) {
  const std::size_t n = loop.points.size();
  Loop out;
  for (std::size_t k = 0; k <= n; ++k) {
    const std::size_t i = (s + k) % n;
    P2 uv = loop.uv[i];
    if (k == n || i < s) uv[d] += w * period;
    out.points.push_back(loop.points[i]);
    out.uv.push_back(uv);
  }
  return out;
}

void append(Loop& to, const Loop& from) {
  to.points.insert(to.points.end(), from.points.begin(), from.points.end());
  to.uv.insert(to.uv.end(), from.uv.begin(), from.uv.end());
}

void push(Loop& to, const P3& p, const P2& uv) {
  to.points.push_back(p);
  to.uv.push_back(uv);
}

// The bridge walked back: reversed, moved back by the winding along d.
void append_back(Loop& to, const Loop& bridge, int d, double shift) {
  for (std::size_t k = bridge.points.size(); k-- > 0;) {
    P2 uv = bridge.uv[k];
    uv[d] -= shift;
    push(to, bridge.points[k], uv);
  }
}

double mean(const Loop& loop, int d) {
  double sum = 0.0;
  for (const P2& p : loop.uv) sum += p[d];
  return sum / static_cast<double>(loop.uv.size());
}

// Consecutive points equal in space and in the plane, the last and the first included,
// become one while more than three remain.
void merge_repeats(Loop& loop) {
  std::size_t k = 0;
  while (loop.points.size() > 3 && k < loop.points.size()) {
    const std::size_t next = (k + 1) % loop.points.size();
    if (loop.points[k] == loop.points[next] && loop.uv[k] == loop.uv[next]) {
      loop.points.erase(loop.points.begin() + static_cast<std::ptrdiff_t>(next));
      loop.uv.erase(loop.uv.begin() + static_cast<std::ptrdiff_t>(next));
      if (next < k) --k;
    } else {
      ++k;
    }
  }
}

// The sphere parameters of the same point with the latitude in [-pi/2, pi/2].
P2 sphere_latitude(P2 p) {
  constexpr double kPi = std::numbers::pi;
  p[1] -= 2.0 * kPi * std::round(p[1] / (2.0 * kPi));
  if (p[1] > kPi / 2.0) p = {p[0] + kPi, kPi - p[1]};
  if (p[1] < -kPi / 2.0) p = {p[0] + kPi, -kPi - p[1]};
  return p;
}

// A face bounded by nothing but vertex loops on a closed surface (a whole sphere or
// torus, as Open CASCADE writes them) covers the whole surface: its loop is the border
// of the parameter domain. A periodic direction spans one period; a direction closed by
// two poles spans the parameters between them. The two sides a seam joins get the same
// 3D points, and so do all the samples of a pole, so the triangles close up.
}  // namespace

std::optional<Loop> whole_surface(const Surface& s, double chord, std::array<double, 2> start) {
  const auto [pu, pv] = s.periods();
  const std::array<std::optional<double>, 2> periods{pu, pv};
  const std::vector<Pole> poles = s.poles();
  std::array<std::array<double, 2>, 2> range{};
  std::array<std::array<const Pole*, 2>, 2> ends{};
  bool any_period = false;
  for (int d = 0; d < 2; ++d) {
    if (periods[d]) {
      double lo = start[d];
      if (std::isnan(lo)) {
        lo = 0.0;
        if (const auto* n = std::get_if<Surface::Nurbs>(&s.kind)) lo = n->surface->domain()[d][0];
      }
      range[d] = {lo, lo + *periods[d]};
      any_period = true;
      continue;
    }
    const Pole* low = nullptr;
    const Pole* high = nullptr;
    for (const Pole& p : poles) {
      if (p.axis != d) continue;
      if (!low || p.value < low->value) low = &p;
      if (!high || p.value > high->value) high = &p;
    }
    if (!low || !(low->value < high->value)) return std::nullopt;
    range[d] = {low->value, high->value};
    ends[d] = {low, high};
  }
  if (!any_period) return std::nullopt;

  auto point = [&](P2 uv) {
    for (int d = 0; d < 2; ++d) {
      if (periods[d] && uv[d] == range[d][1]) uv[d] = range[d][0];
    }
    for (int d = 0; d < 2; ++d) {
      for (int end = 0; end < 2; ++end) {
        if (ends[d][end] && uv[d] == range[d][end]) return ends[d][end]->point;
      }
    }
    return s.eval(uv);
  };
  const P2 c00{range[0][0], range[1][0]}, c10{range[0][1], range[1][0]};
  const P2 c11{range[0][1], range[1][1]}, c01{range[0][0], range[1][1]};
  const Loop along_u = subdivide(s, c00, c10, chord);
  const Loop along_v = subdivide(s, c00, c01, chord);
  Loop out;
  auto corner = [&](const P2& uv) { push(out, point(uv), uv); };
  corner(c00);
  for (const P2& uv : along_u.uv) corner(uv);
  corner(c10);
  for (const P2& uv : along_v.uv) corner({range[0][1], uv[1]});
  corner(c11);
  for (std::size_t k = along_u.uv.size(); k-- > 0;) corner({along_u.uv[k][0], range[1][1]});
  corner(c01);
  for (std::size_t k = along_v.uv.size(); k-- > 0;) corner(along_v.uv[k]);
  return out;
}

// The whole periods to add to an edge's parameters before a spline parameter curve reads
// them. The parameter of a point on a closed curve (a circle, an ellipse) is known only up
// to its period, and the edge samples take it from atan2 in (-pi, pi], while a spline
// parameter curve is written over the range the exporter chose, say [pi, 2 pi + 1], and
// clamps what lies outside: read unshifted, it would pin the samples to its end and be
// refused for the whole edge, which then falls back on the surface's own inversion
// (and, on a surface that covers a point twice, such as a spindle torus, on the other
// sheet than the face's). The shift moves the middle of the edge's range nearest to the
// middle of the curve's domain; a range that lies inside the domain is not moved.
double period_shift(const Curve2& c, const std::vector<double>& params, std::optional<double> period) {
  const auto* spline = std::get_if<Curve2::Spline>(&c.kind);
  if (!spline || !period || !(*period > 0.0) || params.empty()) return 0.0;
  const auto [lo, hi] = spline->curve->domain();
  const double a = std::fmin(params.front(), params.back()), b = std::fmax(params.front(), params.back());
  if (a >= lo && b <= hi) return 0.0;
  const double k = std::round(((lo + hi) / 2.0 - (a + b) / 2.0) / *period);
  return std::isfinite(k) ? k * *period : 0.0;
}

namespace {

struct Winding {
  std::size_t loop;
  int d;
  double w;
};

}  // namespace

Decoded<std::vector<Loop>> Tess::loops(const Face& face, LoopReading read) const {
  const Model& m = *model;
  const Surface& surf = read.surface != nullptr ? *read.surface : m.surfaces.at(face.surface);
  const double fine = chord_of(face);
  auto fail = [&](const char* message) { return std::unexpected(StepError{face.id, message}); };

  std::vector<Loop> loops;
  for (const Bound& bound : face.bounds) {
    const auto* el = std::get_if<Bound::EdgeLoop>(&bound.kind);
    if (!el) continue;
    Loop loop;
    for (auto [e, forward] : el->edges) {
      const Samples& smp = samples.at(e);
      std::vector<double> params = smp.params;
      std::vector<P3> points = smp.points;
      if (!forward) {
        std::reverse(params.begin(), params.end());
        std::reverse(points.begin(), points.end());
      }
      std::vector<const Curve2*> candidates;
      for (const auto& [s, c] : m.edges.at(e).pcurves) {
        if (s == face.surface) candidates.push_back(&c);
      }
      const std::size_t n = points.size();
      std::vector<P2> uv(n);
      bool trusted = false;
      if (!candidates.empty() && !read.by_inversion && read.surface == nullptr) {
        const std::optional<double> period = m.curves.at(m.edges.at(e).curve).period();
        auto on = [&](const Curve2* c, double t) { return c->eval(t + period_shift(*c, params, period)); };
        const Curve2* chosen = candidates.front();
        if (!loop.uv.empty() && candidates.size() > 1) {
          double best = std::numeric_limits<double>::infinity();
          for (const Curve2* c : candidates) {
            const double d2 = dist2(on(c, params.front()), loop.uv.back());
            if (d2 < best) {
              best = d2;
              chosen = c;
            }
          }
        }
        // A parameter curve need not share its edge's parameter (exporters approximate
        // ellipses and intersections, and parametrise cones their own way), so it is
        // trusted only where it lands on every sample.
        trusted = true;
        for (std::size_t i = 0; i < n && trusted; ++i) {
          uv[i] = on(chosen, params[i]);
          trusted = dist(surf.eval(uv[i]), points[i]) <= tol;
        }
      }
      if (!trusted) {
        // An edge whose curve, as read, leaves the face's surface (a control point moved, a
        // weight changed) no longer bounds the face: its facets would reach from the
        // surface out to the edge across a gap that nothing in the file describes. No
        // bound of a face lies farther off its surface than its facets may stray; the
        // face is named with the edge that does. The face's own chord is the measure: on a
        // thin tube (a groove or fillet written as a spline) the facets are held to a
        // twentieth of its radius, and an edge a whole radius off (a control point of a
        // seam moved) folds the face's bounds over each other in its parameters.
        double off = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          uv[i] = surf.param(points[i]);
          off = std::fmax(off, dist(surf.eval(uv[i]), points[i]));
        }
        if (off > kOffSurface * fine) {
          return std::unexpected(StepError{
              face.id, tolvex::format("its edge #{} runs up to {:.3e} off its surface, farther than its facets may "
                                      "stray ({:.3e})",
                                      m.edges.at(e).id, off, kOffSurface * fine)});
        }
      } else if (std::holds_alternative<Surface::Sphere>(surf.kind)) {
        // A sphere's latitude is not periodic, yet its formula is: a parameter curve
        // may run whole turns away from [-pi/2, pi/2] and still land on every sample.
        for (P2& p : uv) p = sphere_latitude(p);
      }
      for (std::size_t i = 0; i + 1 < n; ++i) push(loop, points[i], uv[i]);
    }
    if (loop.points.size() >= 3) loops.push_back(std::move(loop));
  }
  if (loops.empty()) {
    const bool edge_bound = std::any_of(face.bounds.begin(), face.bounds.end(), [](const Bound& b) {
      return std::holds_alternative<Bound::EdgeLoop>(b.kind);
    });
    if (!edge_bound) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      if (auto whole = whole_surface(surf, fine, {nan, nan})) return std::vector<Loop>{std::move(*whole)};
    }
    return fail("no bounds");
  }

  const auto [pu, pv] = surf.periods();
  const std::array<std::optional<double>, 2> periods{pu, pv};
  const std::vector<Pole> poles = surf.poles();

  for (Loop& loop : loops) {
    const std::size_t n = loop.points.size();
    std::vector<const Pole*> mark(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      for (const Pole& pole : poles) {
        if (dist(loop.points[i], pole.point) <= 0.01 * tol) {
          mark[i] = &pole;
          break;
        }
      }
    }
    std::optional<P2> ref;
    for (std::size_t i = 0; i < n; ++i) {
      if (mark[i]) continue;
      if (ref) {
        for (int d = 0; d < 2; ++d) {
          if (!periods[d]) continue;
          const double P = *periods[d];
          double& x = loop.uv[i][d];
          x -= P * std::floor((P / 2.0 + (x - (*ref)[d])) / P);
        }
      }
      ref = loop.uv[i];
    }
    const bool marked = std::any_of(mark.begin(), mark.end(), [](const Pole* p) { return p != nullptr; });
    if (!marked) continue;
    if (!ref) return fail("a bound lies in a pole");
    Loop rebuilt;
    for (std::size_t i = 0; i < n; ++i) {
      if (!mark[i]) {
        push(rebuilt, loop.points[i], loop.uv[i]);
        continue;
      }
      std::size_t before = i, after = i;
      do before = (before + n - 1) % n;
      while (mark[before]);
      do after = (after + 1) % n;
      while (mark[after]);
      const int axis = mark[i]->axis;
      P2 a = loop.uv[before];
      a[axis] = mark[i]->value;
      P2 b = loop.uv[after];
      b[axis] = mark[i]->value;
      push(rebuilt, loop.points[i], a);
      if (b != a) push(rebuilt, loop.points[i], b);
    }
    loop = std::move(rebuilt);
  }

  // Loops that wind round a periodic direction cannot bound a region of the plane on
  // their own: a cap is closed along its pole line, and the two rims of a band are
  // joined by a bridge walked both ways.
  std::vector<Winding> windings;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    for (int d = 0; d < 2; ++d) {
      if (!periods[d]) continue;
      const double P = *periods[d];
      const double first = loops[l].uv.front()[d];
      const double last = loops[l].uv.back()[d];
      const double w = -std::floor((P / 2.0 + first - last) / P);
      if (w != 0.0) windings.push_back({l, d, w});
    }
  }
  if (windings.empty()) return loops;
  for (const Winding& w : windings) {
    if (w.d != windings.front().d || std::fabs(w.w) != 1.0) return fail("a bound winds round the surface more than once");
  }
  const int d = windings.front().d;
  const int o = 1 - d;
  const double P = *periods[d];
  auto side = [&](double w) {
    double s = w;
    if (d == 1) s = -s;
    if (face.same_sense == read.turned) s = -s;
    return s;
  };
  Loop joined;
  if (windings.size() == 1) {
    const Loop& L = loops[windings[0].loop];
    const double w = windings[0].w;
    const double mo = mean(L, o);
    const double s = side(w);
    const Pole* pole = nullptr;
    for (const Pole& p : poles) {
      if (p.axis != o || !(s * (p.value - mo) > 0.0)) continue;
      if (!pole || std::fabs(p.value - mo) < std::fabs(pole->value - mo)) pole = &p;
    }
    if (!pole) return fail("a bound winds round the surface alone");
    // A loop that already reaches that pole (a cone's side bounded by its rim and by a
    // seam edge run up to the apex and down again) is cut open there and closed along
    // the pole line: both sides of the seam keep the seam's own samples. A bridge of new
    // surface points would run along the seam beside them and never meet them.
    std::optional<std::size_t> touch;
    for (std::size_t i = 0; i < L.points.size() && !touch; ++i) {
      if (L.uv[i][o] == pole->value && dist(L.points[i], pole->point) <= 0.01 * tol) touch = i;
    }
    if (touch) {
      joined = cut(L, *touch, d, w, P);
    } else {
      Loop A = cut(L, 0, d, w, P);
      const P2 a = A.uv.front();
      const P2 a2 = A.uv.back();
      P2 b2 = a2;
      b2[o] = pole->value;
      P2 b = a;
      b[o] = pole->value;
      const Loop M = subdivide(surf, a2, b2, fine);
      joined = std::move(A);
      append(joined, M);
      push(joined, pole->point, b2);
      push(joined, pole->point, b);
      append_back(joined, M, d, w * P);
    }
  } else if (windings.size() == 2) {
    const Winding wa = windings[0], wb = windings[1];
    if (wa.w == wb.w) return fail("the rims of a band run the same way round");
    const Loop& A = loops[wa.loop];
    Loop B = loops[wb.loop];
    std::size_t bi = 0, bj = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < A.points.size(); ++i) {
      for (std::size_t j = 0; j < B.points.size(); ++j) {
        const double dd = dist(A.points[i], B.points[j]);
        if (dd < best) {
          best = dd;
          bi = i;
          bj = j;
        }
      }
    }
    Loop A2 = cut(A, bi, d, wa.w, P);
    const P2 a2 = A2.uv.back();
    const double y = B.uv[bj][d];
    const double shift = y - P * std::floor((P / 2.0 + (y - a2[d])) / P) - y;
    for (P2& p : B.uv) p[d] += shift;
    if (periods[o]) {
      const double Po = *periods[o];
      const double ma = mean(A, o);
      const double mb = mean(B, o);
      const double s = side(wa.w);
      double r = std::fmod(s * (mb - ma), Po);
      if (r < 0.0) r += std::fabs(Po);
      const double move = (ma + s * r) - mb;
      for (P2& p : B.uv) p[o] += move;
    }
    const Loop M = subdivide(surf, a2, B.uv[bj], fine);
    const Loop B2 = cut(B, bj, d, wb.w, P);
    joined = std::move(A2);
    append(joined, M);
    append(joined, B2);
    append_back(joined, M, d, wa.w * P);
  } else {
    return fail("more than two bounds wind round the surface");
  }
  merge_repeats(joined);
  std::vector<Loop> out;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const bool took_part = std::any_of(windings.begin(), windings.end(), [&](const Winding& w) { return w.loop == l; });
    if (!took_part) out.push_back(std::move(loops[l]));
  }
  out.push_back(std::move(joined));
  return out;
}

namespace {

// Directions spread evenly over the sphere (a Fibonacci lattice), to choose a sphere's
// axis from.
constexpr std::size_t kAxisTries = 512;

// Whether the loop point k, at a pole, lies on a bound that runs through the pole off the
// meridians: the next two points on either side (not at the pole), both samples of one
// edge, differ in longitude. A bound along a meridian (a seam, the edge of an octant) keeps
// its longitude, and the parameter plane follows it as it does anywhere; one that crosses
// the pole on a curve leaves it between samples that the plane spreads apart by their
// longitude alone, and its triangles fan from the pole across the curve's bulge, standing
// on the face beside it. A piece of seam too short for a sample between the pole and the
// next edge says nothing: its far end and that edge's first sample lie on no one curve.
bool off_meridian_at(const std::vector<P3>& pts, const std::vector<std::size_t>& edge_of, std::size_t k,
                     const P3& pole, double near, const Surface& surf) {
  const std::size_t n = pts.size();
  for (const int step : {-1, 1}) {
    std::vector<double> lon;
    std::optional<std::size_t> edge;
    std::size_t was = k;
    for (std::size_t i = 1; i < n && lon.size() < 2; ++i) {
      const std::size_t j = (k + n + static_cast<std::size_t>(step) * i) % n;
      // The edge of the step from was to j: an edge holds its samples but its last.
      const std::size_t on = edge_of[step > 0 ? was : j];
      was = j;
      if (dist(pts[j], pole) <= near) continue;
      if (edge && *edge != on) break;
      edge = on;
      lon.push_back(surf.param(pts[j])[0]);
    }
    if (lon.size() < 2) continue;
    double d = std::fabs(lon[0] - lon[1]);
    d = std::fmin(d, std::fabs(2.0 * std::numbers::pi - d));
    if (d > 1e-9) return true;
  }
  return false;
}

}  // namespace

std::optional<Surface> Tess::turned_sphere(const Face& face, std::span<const Touch> touching) const {
  const Model& m = *model;
  const Surface& surf = m.surfaces.at(face.surface);
  const auto* sphere = std::get_if<Surface::Sphere>(&surf.kind);
  if (sphere == nullptr) return std::nullopt;
  const std::vector<Pole> poles = surf.poles();
  std::vector<P3> all;
  // A point where another face touches the ball on the seam of its own axes (a ball
  // touching the inside of a torus where the torus's seam and the ball's meet) would have
  // its ring of corners reach across the seam, and the seam's chords pass it by: the axes
  // are turned about their axis, which keeps the poles (a whole ball's vertex is one),
  // until the seam lies half way round from the point.
  bool seam_touched = false;
  for (const Touch& t : touching) {
    if (t.across != P3{0.0, 0.0, 0.0}) continue;
    const P3 q = geom::vec::sub(t.at, sphere->axes.origin);
    const double x = geom::vec::dot(q, sphere->axes.x), y = geom::vec::dot(q, sphere->axes.y);
    seam_touched = seam_touched || (x >= 0.0 ? std::fabs(y) : std::hypot(x, y)) <= t.ring;
  }
  bool through = false;
  for (const Bound& bound : face.bounds) {
    const auto* el = std::get_if<Bound::EdgeLoop>(&bound.kind);
    if (!el) continue;
    std::vector<P3> pts;
    // Each point's place in the loop's edges: a sample's neighbours lie on one curve
    // only while they are samples of one edge.
    std::vector<std::size_t> edge_of;
    for (std::size_t i = 0; i < el->edges.size(); ++i) {
      const auto [e, forward] = el->edges[i];
      const std::vector<P3>& p = samples.at(e).points;
      if (forward) {
        pts.insert(pts.end(), p.begin(), p.end() - 1);
      } else {
        pts.insert(pts.end(), p.rbegin(), p.rend() - 1);
      }
      edge_of.resize(pts.size(), i);
    }
    for (std::size_t k = 0; k < pts.size() && !through; ++k) {
      for (const Pole& pole : poles) {
        if (dist(pts[k], pole.point) <= 0.01 * tol && off_meridian_at(pts, edge_of, k, pole.point, 0.01 * tol, surf)) {
          through = true;
          break;
        }
      }
    }
    all.insert(all.end(), pts.begin(), pts.end());
  }
  if (!through && !seam_touched) return std::nullopt;
  if (seam_touched) {
    for (const Touch& t : touching) {
      if (t.across == P3{0.0, 0.0, 0.0}) all.push_back(t.at);
    }
  }
  // The axis whose poles lie farthest from every bound point: the least largest cosine.
  std::vector<P3> dirs;
  dirs.reserve(all.size());
  for (const P3& p : all) {
    const P3 d = geom::vec::sub(p, sphere->axes.origin);
    const double len = geom::vec::norm(d);
    if (len > 0.0) dirs.push_back(geom::vec::scale(d, 1.0 / len));
  }
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  P3 best = sphere->axes.z;
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < (through ? kAxisTries : 0); ++i) {
    // Half the sphere: an axis and its opposite have the same poles.
    const double z = 1.0 - (static_cast<double>(i) + 0.5) / static_cast<double>(kAxisTries);
    const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    const double a = golden * static_cast<double>(i);
    const P3 d{r * std::cos(a), r * std::sin(a), z};
    double most = 0.0;
    for (const P3& q : dirs) most = std::fmax(most, std::fabs(geom::vec::dot(d, q)));
    if (most < least) {
      least = most;
      best = d;
    }
  }
  Axes axes = Axes::make(sphere->axes.origin, best, through ? std::nullopt : std::optional<P3>(sphere->axes.x));
  if (seam_touched) {
    // The seam half way round from the touching points, as far from the nearest as the
    // turn allows: the direction of the turn's 64 whose least angle to them is largest.
    std::vector<double> at;
    for (const Touch& t : touching) {
      if (t.across != P3{0.0, 0.0, 0.0}) continue;
      const P3 q = geom::vec::sub(t.at, axes.origin);
      at.push_back(std::atan2(geom::vec::dot(q, axes.y), geom::vec::dot(q, axes.x)));
    }
    double seam = 0.0, widest = -1.0;
    for (int k = 0; k < 64; ++k) {
      const double a = 2.0 * std::numbers::pi * k / 64.0;
      double least = std::numeric_limits<double>::infinity();
      for (const double b : at) {
        double d = std::fmod(std::fabs(a - b), 2.0 * std::numbers::pi);
        least = std::fmin(least, std::fmin(d, 2.0 * std::numbers::pi - d));
      }
      if (least > widest) {
        widest = least;
        seam = a;
      }
    }
    const P3 x = geom::vec::add(geom::vec::scale(axes.x, std::cos(seam)), geom::vec::scale(axes.y, std::sin(seam)));
    axes = Axes::make(sphere->axes.origin, best, x);
  }
  // The turned frame keeps the written frame's hand, so that the parameter plane turns the
  // way the face's sense expects.
  const Axes& was = sphere->axes;
  if (geom::vec::dot(geom::vec::cross(was.x, was.y), was.z) < 0.0) axes.y = geom::vec::scale(axes.y, -1.0);
  return Surface{Surface::Sphere{sphere->radius, axes}};
}

Decoded<FaceMesh> Tess::face(const Face& face, const Abandon& abandon, LoopReading read,
                             std::span<const P3> closer, double finer, std::span<const Touch> touching) const {
  // A sphere face a bound of which runs through a pole off the meridians is faceted in
  // axes whose poles lie away from its bounds, where it triangulates as anywhere else;
  // where that fails, in its own.
  if (const std::optional<Surface> turned = read.surface == nullptr ? turned_sphere(face, touching) : std::nullopt) {
    LoopReading other = read;
    other.surface = &*turned;
    if (auto l = loops(face, other)) {
      auto made = mesh(face, std::move(*l), abandon, other, closer, finer, touching);
      if (made && made->crossed.empty()) return made;
    }
  }
  auto l = loops(face, read);
  if (!l) return std::unexpected(l.error());
  auto made = mesh(face, *l, abandon, read, closer, finer, touching);
  if (!made || made->crossed.empty() || read.by_inversion) return made;
  // Bounds that cross may be the parameter curves' doing: placed by the surface's own
  // inversion, the samples keep the order they have in space.
  read.by_inversion = true;
  auto again = loops(face, read);
  if (!again) return made;
  // Where no parameter curve was trusted the inversion places every sample as before, bit
  // for bit, and the same loops would be triangulated again to the same crossings.
  auto bits = []<class T>(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  };
  auto same = [&bits](const std::vector<Loop>& x, const std::vector<Loop>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [&bits](const Loop& a, const Loop& b) { return bits(a.points, b.points) && bits(a.uv, b.uv); });
  };
  if (same(*l, *again)) return made;
  auto placed = mesh(face, std::move(*again), abandon, read, closer, finer, touching);
  if (placed && placed->crossed.size() < made->crossed.size()) return placed;
  return made;
}

}  // namespace tolvex::step
