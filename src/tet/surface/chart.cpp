#include "tet/surface/chart.hpp"

#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/error.hpp"
#include "tet/surface/curved_internal.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::P2;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;
using Key = geom::CellKey<2>;

double cross2(const P2& a, const P2& b) { return a[0] * b[1] - a[1] * b[0]; }
P2 sub2(const P2& a, const P2& b) { return {a[0] - b[0], a[1] - b[1]}; }

// Whether some edge of a has every corner of b on its outer side, within eps.
bool separates(const FlatTri& a, const FlatTri& b, double eps) {
  // The sign bit decides the winding, so that a negative zero counts as clockwise.
  const double o = std::signbit(cross2(sub2(a[1], a[0]), sub2(a[2], a[0]))) ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) {
    const P2& ai = a[i];
    const P2& aj = a[(i + 1) % 3];
    const P2 e = sub2(aj, ai);
    bool all = true;
    for (const P2& q : b) {
      // A NaN fails the comparison, and with it the edge.
      if (!(o * cross2(e, sub2(q, ai)) <= eps)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Whether some edge of a has every corner of b on its outer side by more than eps.
bool apart(const FlatTri& a, const FlatTri& b, double eps) {
  const double o = std::signbit(cross2(sub2(a[1], a[0]), sub2(a[2], a[0]))) ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) {
    const P2& ai = a[i];
    const P2 e = sub2(a[(i + 1) % 3], ai);
    bool all = true;
    for (const P2& q : b) {
      if (!(o * cross2(e, sub2(q, ai)) < -eps)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

double area_tolerance(const FlatTri& a, const FlatTri& b) {
  double s = 1e-300;
  for (const FlatTri* t : {&a, &b}) {
    for (const P2& p : *t) s = std::fmax(s, std::fmax(std::fabs(p[0]), std::fabs(p[1])));
  }
  return s * s * 1e-10;
}

// Whether two triangles of the plane still touch: neither has an edge with all three
// corners of the other on its outer side by more than the tolerance of `overlap`. A NaN
// anywhere makes them touch.
bool touch(const FlatTri& a, const FlatTri& b) {
  const double eps = area_tolerance(a, b);
  return !(apart(a, b, eps) || apart(b, a, eps));
}

// How many corners in space two facets share, and the index in each of the last one.
struct Shared {
  int count = 0;
  int in_a = 0;
  int in_b = 0;
};
Shared shared_corners(const Corners& a, const Corners& b) {
  Shared out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (a[i] == b[j]) out = {out.count + 1, i, j};
    }
  }
  return out;
}

// Whether two images that meet at the image of their one shared corner also lie along
// each other there: an edge of one leaves that corner in the direction of an edge of the
// other (within the area tolerance).
bool lie_along(const FlatTri& a, int ia, const FlatTri& b, int ib, double eps) {
  const P2& c = a[ia];
  for (int i = 1; i < 3; ++i) {
    const P2 e = sub2(a[(ia + i) % 3], c);
    for (int j = 1; j < 3; ++j) {
      const P2 f = sub2(b[(ib + j) % 3], c);
      // A NaN fails both comparisons and counts as lying along.
      if (!(std::fabs(cross2(e, f)) > eps) && !(e[0] * f[0] + e[1] * f[1] <= 0.0)) return true;
    }
  }
  return false;
}

// The box of a flat triangle.
std::pair<P2, P2> box_of(const FlatTri& t) {
  P2 lo{std::fmin(std::fmin(t[0][0], t[1][0]), t[2][0]), std::fmin(std::fmin(t[0][1], t[1][1]), t[2][1])};
  P2 hi{std::fmax(std::fmax(t[0][0], t[1][0]), t[2][0]), std::fmax(std::fmax(t[0][1], t[1][1]), t[2][1])};
  return {lo, hi};
}

// The number of cells from lo to hi inclusive, saturating; 0 for an inverted box.
std::uint64_t cell_count(const Key& lo, const Key& hi) {
  std::uint64_t n = 1;
  for (int a = 0; a < 2; ++a) {
    if (hi[a] < lo[a]) return 0;
    const auto w = static_cast<std::uint64_t>(hi[a]) - static_cast<std::uint64_t>(lo[a]);
    if (w == std::numeric_limits<std::uint64_t>::max()) return w;
    if (__builtin_mul_overflow(n, w + 1, &n)) return std::numeric_limits<std::uint64_t>::max();
  }
  return n;
}

bool finite_box(const P2& lo, const P2& hi) {
  return std::isfinite(lo[0]) && std::isfinite(lo[1]) && std::isfinite(hi[0]) && std::isfinite(hi[1]);
}

// Barycentric weights of p in the flat triangle t; (1, 0, 0) for a triangle whose doubled
// signed area is below 1e-300 in magnitude.
std::array<double, 3> weights_in(const FlatTri& t, const P2& p) {
  const P2 ab = sub2(t[1], t[0]);
  const P2 ac = sub2(t[2], t[0]);
  const double d = cross2(ab, ac);
  if (!(std::fabs(d) >= 1e-300)) return {1.0, 0.0, 0.0};
  const P2 ap = sub2(p, t[0]);
  const double w1 = cross2(ap, ac) / d;
  const double w2 = cross2(ab, ap) / d;
  return {1.0 - w1 - w2, w1, w2};
}

// The smallest weight, NaN ignored; +inf when all are NaN.
double least(const std::array<double, 3>& w) {
  double m = std::numeric_limits<double>::infinity();
  for (const double x : w) m = std::fmin(m, x);
  return m;
}

}  // namespace

bool overlap(const FlatTri& a, const FlatTri& b) {
  const double eps = area_tolerance(a, b);
  return !(separates(a, b, eps) || separates(b, a, eps));
}

std::optional<std::pair<std::array<double, 3>, std::array<double, 3>>> plane_axes(const std::array<double, 3>& n) {
  const auto u = unit(cross(n, smallest_axis(n)));
  if (!u) return std::nullopt;
  return std::pair{*u, cross(n, *u)};
}

Flat::Flat(const V3& u, const V3& v, double cell, Touch touch)
    : touch_(touch), grid_({0.0, 0.0}, std::fmax(cell, 1e-300)), u_(u), v_(v) {}

bool Flat::refused(std::uint32_t k, const FlatTri& t, const Corners& facet) const {
  if (overlap(tris_[k], t)) return true;
  if (touch_ == Touch::Any) return false;
  // Neighbours across an edge in space meet along its image, as they must.
  const Shared shared = shared_corners(space_[k], facet);
  if (shared.count >= 2) return false;
  if (shared.count == 1) return lie_along(tris_[k], shared.in_a, t, shared.in_b, area_tolerance(tris_[k], t));
  return touch(tris_[k], t);
}

bool Flat::try_add(const Corners& facet) {
  // Projected from the first facet's corner, not the world origin: a face far out in
  // assembly coordinates keeps the digits of its images, and the overlap test's tolerance,
  // which grows with the coordinates, stays that of the same face at the origin.
  if (!origin_) origin_ = facet[0];
  FlatTri t;
  for (int i = 0; i < 3; ++i) {
    const V3 d = sub(facet[i], *origin_);
    t[i] = {dot(u_, d), dot(v_, d)};
  }
  const auto [lo, hi] = box_of(t);
  const Key klo = grid_.key_of(lo);
  const Key khi = grid_.key_of(hi);
  const bool wide = !finite_box(lo, hi) || cell_count(klo, khi) > kMaxCells;
  auto hits = [&](std::uint32_t k) { return refused(k, t, facet); };
  if (wide) {
    for (std::uint32_t k = 0; k < tris_.size(); ++k) {
      if (hits(k)) return false;
    }
  } else {
    bool found = false;
    geom::keys<2>(klo, khi, [&](const Key& key) {
      if (found) return;
      for (const std::uint32_t k : grid_.at(key)) {
        if (hits(k)) {
          found = true;
          return;
        }
      }
    });
    if (found) return false;
    for (const std::uint32_t k : wide_) {
      if (hits(k)) return false;
    }
  }
  if (tris_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw InternalError("a flat holds fewer than 2^32 triangles");
  }
  const auto id = static_cast<std::uint32_t>(tris_.size());
  tris_.push_back(t);
  if (touch_ == Touch::SharedCorners) space_.push_back(facet);
  if (wide) {
    wide_.push_back(id);
  } else {
    geom::keys<2>(klo, khi, [&](const Key& key) { grid_.at_mut(key).push_back(id); });
  }
  return true;
}

Chart Chart::plane(const brep::Surface::Plane& plane) {
  return Chart{plane.origin, plane.u, plane.v, plane.normal, plane.normal, std::nullopt, nullptr, std::nullopt};
}

std::optional<Chart> Chart::of_facets(const brep::Surface& surface, std::vector<Corners> facets, const V3& n) {
  std::vector<ChartFacet> out;
  out.reserve(facets.size());
  V3 sum{};
  for (const Corners& f : facets) {
    ChartFacet cf;
    cf.space = f;
    if (const auto m = unit(cross(sub(f[1], f[0]), sub(f[2], f[0])))) cf.cosine = dot(n, *m);
    for (const V3& p : f) sum = geom::vec::add(sum, p);
    out.push_back(cf);
  }
  const V3 origin = facets.empty() ? V3{} : geom::vec::scale(sum, 1.0 / (3.0 * static_cast<double>(facets.size())));
  const auto axes = plane_axes(n);
  if (!axes) return std::nullopt;
  Chart chart{origin, axes->first, axes->second, n, n, std::nullopt, &surface, std::nullopt};
  double lo_x = std::numeric_limits<double>::infinity();
  double lo_y = lo_x;
  double hi_x = -lo_x;
  double hi_y = -lo_x;
  for (ChartFacet& cf : out) {
    for (int i = 0; i < 3; ++i) {
      cf.flat[i] = chart.to_chart(cf.space[i]);
      lo_x = std::fmin(lo_x, cf.flat[i][0]);
      lo_y = std::fmin(lo_y, cf.flat[i][1]);
      hi_x = std::fmax(hi_x, cf.flat[i][0]);
      hi_y = std::fmax(hi_y, cf.flat[i][1]);
    }
  }
  const double extent = std::fmax(std::fmax(hi_x - lo_x, hi_y - lo_y), 1e-300);
  const double count = std::fmax(std::sqrt(static_cast<double>(out.size())), 1.0);
  const double cell = std::fmax(extent / count, extent * 1e-12);
  // Without facets the origin is at infinity; the grid stays empty then.
  geom::HashGrid<std::uint32_t, 2> grid(out.empty() ? P2{0.0, 0.0} : P2{lo_x, lo_y}, cell);
  if (out.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw InternalError("a chart holds fewer than 2^32 facets");
  }
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    const auto [lo, hi] = box_of(out[i].flat);
    // A facet with a non-finite corner enters no cell; only the nearest-centroid search
    // can find it.
    (void)grid.insert_box(i, lo, hi);
  }
  chart.facets = std::move(out);
  chart.grid = std::move(grid);
  return chart;
}

geom::P2 Chart::to_chart(const V3& p) const {
  const V3 d = sub(p, origin);
  return {dot(u, d), dot(v, d)};
}

Location Chart::locate_full(double x, double y) const {
  if (!facets || facets->empty() || !grid) throw InternalError("a facet chart is asked for a facet it does not have");
  const std::vector<ChartFacet>& fs = *facets;
  const P2 p{x, y};
  const Key centre = grid->key_of(p);
  std::optional<std::size_t> best;
  std::array<double, 3> best_w{};
  double best_min = -std::numeric_limits<double>::infinity();
  auto visit = [&](std::size_t i) {
    const auto w = weights_in(fs[i].flat, p);
    const double m = least(w);
    // The first facet met is taken whatever its weights, even at −inf; later ones only
    // when strictly better, so the first wins ties.
    if (best && !(m > best_min)) return;
    best = i;
    best_w = w;
    best_min = m;
  };
  bool any = false;
  for (std::int64_t r = 0; r <= 2; ++r) {
    Key lo;
    Key hi;
    for (int a = 0; a < 2; ++a) {
      lo[a] = centre[a] > std::numeric_limits<std::int64_t>::min() + r ? centre[a] - r : centre[a];
      hi[a] = centre[a] < std::numeric_limits<std::int64_t>::max() - r ? centre[a] + r : centre[a];
    }
    geom::keys<2>(lo, hi, [&](const Key& key) {
      for (const std::uint32_t i : grid->at(key)) {
        any = true;
        visit(i);
      }
    });
    if (best && best_min >= 0.0) break;
  }
  if (!any) {
    std::size_t pick = 0;
    if (fs.size() >= 2) {
      double d_best = std::numeric_limits<double>::infinity();
      bool first = true;
      for (std::size_t i = 0; i < fs.size(); ++i) {
        const auto& t = fs[i].flat;
        const double cx = (t[0][0] + t[1][0] + t[2][0]) / 3.0 - x;
        const double cy = (t[0][1] + t[1][1] + t[2][1]) / 3.0 - y;
        const double d = cx * cx + cy * cy;
        if (first || d < d_best) {
          first = false;
          pick = i;
          d_best = d;
        }
      }
    }
    best = pick;
    best_w = weights_in(fs[pick].flat, p);
    best_min = 0.0;
  }
  Location loc;
  loc.facet = *best;
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    loc.weights[i] = std::fmax(best_w[i], 0.0);
    sum += loc.weights[i];
  }
  sum = std::fmax(sum, 1e-300);
  for (double& w : loc.weights) w /= sum;
  loc.inside = best_min >= -1e-9;
  return loc;
}

Chart::V3 Chart::on_facets(double x, double y) const {
  if (!facets) {
    return {origin[0] + x * u[0] + y * v[0], origin[1] + x * u[1] + y * v[1], origin[2] + x * u[2] + y * v[2]};
  }
  const ChartFacet& f = (*facets)[locate_full(x, y).facet];
  const auto w = weights_in(f.flat, {x, y});
  V3 out{};
  for (int k = 0; k < 3; ++k) out[k] = w[0] * f.space[0][k] + w[1] * f.space[1][k] + w[2] * f.space[2][k];
  return out;
}

Chart::V3 Chart::lift(double x, double y) const {
  if (!facets || surface == nullptr) throw InternalError("only a facet chart lifts onto a carrier surface");
  // Points of space are drawn into the chart straight along its normal, but the nearest
  // surface point to a point of the facets lies off that line wherever the facets stand
  // off the surface; on facets far from a strongly curved surface the points lifted so
  // would land beside the boundary drawn into the chart and fold the mesh over. Newton's
  // steps on the tangent plane bring the lifted point back over (x, y).
  auto [p, n] = surface->closest(on_facets(x, y));
  auto off = [&](const V3& q) {
    const geom::P2 c = to_chart(q);
    return std::hypot(c[0] - x, c[1] - y);
  };
  const V3 base{origin[0] + x * u[0] + y * v[0], origin[1] + x * u[1] + y * v[1], origin[2] + x * u[2] + y * v[2]};
  double err = off(p);
  for (int step = 0; step < 12 && err > 0.0; ++step) {
    // Where the line through (x, y) along the normal meets the tangent plane at p; a step
    // that does not bring the point nearer is halved towards p's own height on the line.
    const double across = dot(n, normal);
    if (!(std::fabs(across) > 1e-3)) break;
    const double own = dot(sub(p, base), normal);
    double t = dot(n, sub(p, base)) / across;
    bool better = false;
    for (int half = 0; half < 6 && !better; ++half, t = 0.5 * (t + own)) {
      const auto [q, m] = surface->closest(geom::vec::add(base, geom::vec::scale(normal, t)));
      const double e = off(q);
      if (e < err) {
        p = q;
        n = m;
        err = e;
        better = true;
      }
    }
    if (!better) break;
  }
  return p;
}

}  // namespace tolvex::tet::surface
