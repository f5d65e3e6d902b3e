#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/carrier_index_internal.hpp"

namespace tolvex::tet {
namespace {

using V3 = std::array<double, 3>;
using brep::Surface;
using geom::vec::add;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Every bound gives way by this fraction of the magnitudes involved: the distances it
// compares are rounded within a few units in the last place of those magnitudes, some
// seven orders below.
constexpr double kSlack = 1e-9;
// A direction counts as a unit vector within this much; the carriers normalise theirs.
constexpr double kUnitTol = 1e-6;

double dist_to(const Surface& s, const V3& p) { return norm(sub(p, s.closest(p).first)); }

bool finite(const V3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
bool finite_nonneg(double x) { return std::isfinite(x) && x >= 0.0; }
double max_abs(const V3& v) { return std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2]))); }
bool unit(const V3& v) { return finite(v) && std::fabs(norm(v) - 1.0) <= kUnitTol; }

// What bounds a carrier's distance over a ball of query points.
struct Reach {
  enum Kind : std::uint8_t { kLipschitz, kBall, kPrism, kAnywhere };
  Kind kind = kAnywhere;
  V3 centre{};     // the ball's centre, or a point on the prism's axis
  V3 direction{};  // the prism's unit axis
  double radius = 0.0;
  double magnitude = 0.0;  // of the carrier's numbers, for the rounding margin
};

// The bounding box of plane or space NURBS control points, when every control point is
// finite and every weight positive and finite (the convex hull property then holds).
template <std::size_t D>
bool control_box(const std::vector<std::array<double, D>>& controls, const std::vector<double>& weights,
                 std::array<double, D>& lo, std::array<double, D>& hi) {
  if (controls.empty()) return false;
  for (double w : weights) {
    if (!(std::isfinite(w) && w > 0.0)) return false;
  }
  lo = controls[0];
  hi = controls[0];
  for (const auto& c : controls) {
    for (std::size_t k = 0; k < D; ++k) {
      if (!std::isfinite(c[k])) return false;
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  return true;
}

Reach reach_of(const Surface& surface) {
  Reach r;
  auto lipschitz = [&](double magnitude) {
    r.kind = Reach::kLipschitz;
    r.magnitude = magnitude;
  };
  if (const auto* s = surface.as<Surface::Plane>()) {
    if (finite(s->origin) && unit(s->u) && unit(s->v) && std::fabs(dot(s->u, s->v)) <= kUnitTol) {
      lipschitz(max_abs(s->origin));
    }
  } else if (const auto* s = surface.as<Surface::Cylinder>()) {
    if (finite(s->origin) && unit(s->axis) && unit(s->reference) && finite_nonneg(s->radius)) {
      lipschitz(max_abs(s->origin) + s->radius);
    }
  } else if (const auto* s = surface.as<Surface::Sphere>()) {
    if (finite(s->centre) && unit(s->reference) && finite_nonneg(s->radius)) lipschitz(max_abs(s->centre) + s->radius);
  } else if (const auto* s = surface.as<Surface::Cone>()) {
    // Only a proper half-cone has the nearest point as its closest point.
    if (finite(s->apex) && unit(s->axis) && unit(s->reference) && s->half_angle > 0.0 &&
        s->half_angle < std::numbers::pi / 2) {
      lipschitz(max_abs(s->apex));
    }
  } else if (const auto* s = surface.as<Surface::Torus>()) {
    if (finite(s->centre) && unit(s->axis) && unit(s->reference) && finite_nonneg(s->major_radius) &&
        finite_nonneg(s->minor_radius)) {
      lipschitz(max_abs(s->centre) + s->major_radius + s->minor_radius);
    }
  } else if (const auto* s = surface.as<Surface::Tube>()) {
    if (s->path && s->path->nodes().size() >= 2 && finite_nonneg(s->radius)) {
      double m = 0.0;
      bool ok = true;
      for (const V3& p : s->path->nodes()) {
        ok = ok && finite(p);
        m = std::fmax(m, max_abs(p));
      }
      if (ok) lipschitz(m + s->radius);
    }
  } else if (const auto* s = surface.as<Surface::Discrete>()) {
    if (s->surface) {
      double m = 0.0;
      bool ok = true;
      for (const V3& p : s->surface->points()) {
        ok = ok && finite(p);
        m = std::fmax(m, max_abs(p));
      }
      if (ok) lipschitz(m);
    }
  } else if (const auto* s = surface.as<Surface::Nurbs>()) {
    V3 lo{}, hi{};
    if (s->surface && control_box<3>(s->surface->controls(), s->surface->weights(), lo, hi)) {
      r.kind = Reach::kBall;
      r.centre = scale(add(lo, hi), 0.5);
      r.radius = 0.5 * norm(sub(hi, lo));
      r.magnitude = std::fmax(max_abs(lo), max_abs(hi));
    }
  } else if (const auto* s = surface.as<Surface::Revolution>()) {
    // A point is origin + axis y + (cos u reference + sin u (axis × reference)) x with
    // (x, y) in the meridian's control box; the radial vector is at most 2 long.
    std::array<double, 2> lo{}, hi{};
    if (s->meridian && finite(s->origin) && unit(s->axis) && unit(s->reference) &&
        control_box<2>(s->meridian->controls(), s->meridian->weights(), lo, hi)) {
      const double x = std::fmax(std::fabs(lo[0]), std::fabs(hi[0]));
      const double mid = 0.5 * (lo[1] + hi[1]);
      r.kind = Reach::kBall;
      r.centre = add(s->origin, scale(s->axis, mid));
      r.radius = (0.5 * (hi[1] - lo[1]) + 2.0 * x) * (1.0 + 4.0 * kUnitTol);
      r.magnitude = max_abs(s->origin) + std::fabs(mid) + r.radius;
    }
  } else if (const auto* s = surface.as<Surface::Extrusion>()) {
    // A point is origin + u x + v y + direction h: within |u| dx + |v| dy of the line
    // through the control box's centre along the sweep, whatever h is.
    std::array<double, 2> lo{}, hi{};
    if (s->profile && finite(s->origin) && unit(s->u) && unit(s->v) && unit(s->direction) &&
        control_box<2>(s->profile->controls(), s->profile->weights(), lo, hi)) {
      const double mx = 0.5 * (lo[0] + hi[0]);
      const double my = 0.5 * (lo[1] + hi[1]);
      r.kind = Reach::kPrism;
      r.centre = add(add(s->origin, scale(s->u, mx)), scale(s->v, my));
      r.direction = s->direction;
      r.radius = (0.5 * (hi[0] - lo[0]) + 0.5 * (hi[1] - lo[1])) * (1.0 + 2.0 * kUnitTol);
      r.magnitude = max_abs(r.centre) + r.radius;
    }
  }
  if (r.kind != Reach::kAnywhere && !(std::isfinite(r.magnitude) && std::isfinite(r.radius))) r = Reach{};
  return r;
}

struct Bounds {
  double lower = -kInf;
  double upper = kInf;
};

// Bounds of the carrier's distance over every point within `radius` of x.
Bounds bounds(const Surface& s, const Reach& r, const V3& x, double radius) {
  const double pad = kSlack * (r.magnitude + max_abs(x) + radius);
  switch (r.kind) {
    case Reach::kLipschitz: {
      const double d = dist_to(s, x);
      return {d - radius - pad, d + radius + pad};
    }
    case Reach::kBall: {
      const double e = norm(sub(x, r.centre));
      return {e - r.radius - radius - pad, e + r.radius + radius + pad};
    }
    case Reach::kPrism: {
      const V3 w = sub(x, r.centre);
      const double e = norm(sub(w, scale(r.direction, dot(w, r.direction))));
      return {e - r.radius - radius - pad, kInf};
    }
    case Reach::kAnywhere:
      break;
  }
  return {};
}

// A branch and bound over a k-d tree of the query points built while descending: each
// node splits its points at the median of its box's longest side.
class Search {
 public:
  Search(std::span<const Surface> carriers, std::span<const Point> points, std::vector<std::uint32_t> ids,
         std::vector<double>& out)
      : carriers_(carriers), points_(points), ids_(std::move(ids)), out_(out) {
    reaches_.reserve(carriers.size());
    for (const Surface& s : carriers) reaches_.push_back(reach_of(s));
  }

  void run() {
    std::vector<std::uint32_t> all(carriers_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    visit(0, ids_.size(), all);
  }

 private:
  // Points in a node at most this many, or candidates at most this many: measure directly.
  static constexpr std::size_t kLeafPoints = 16;
  static constexpr std::size_t kLeafCandidates = 2;
  // Nodes with more points than this split their halves over the pool.
  static constexpr std::size_t kParallelPoints = 2048;

  // Keeps the candidates that may be nearest to some point of ids_[b, e), then descends.
  void visit(std::size_t b, std::size_t e, const std::vector<std::uint32_t>& candidates) {
    V3 lo = points_[ids_[b]];
    V3 hi = lo;
    for (std::size_t i = b + 1; i < e; ++i) {
      const V3& p = points_[ids_[i]];
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    const V3 x = scale(add(lo, hi), 0.5);
    const double radius = 0.5 * norm(sub(hi, lo));
    std::vector<Bounds> bs(candidates.size());
    double upper = kInf;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::uint32_t c = candidates[i];
      bs[i] = bounds(carriers_[c], reaches_[c], x, radius);
      upper = std::fmin(upper, bs[i].upper);
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!(bs[i].lower > upper)) kept.push_back(candidates[i]);
    }
    if (e - b <= kLeafPoints || kept.size() <= kLeafCandidates) {
      for (std::size_t i = b; i < e; ++i) out_[ids_[i]] = nearest(kept, points_[ids_[i]]);
      return;
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    }
    const std::size_t mid = b + (e - b) / 2;
    std::nth_element(ids_.begin() + static_cast<std::ptrdiff_t>(b), ids_.begin() + static_cast<std::ptrdiff_t>(mid),
                     ids_.begin() + static_cast<std::ptrdiff_t>(e), [&](std::uint32_t p, std::uint32_t q) {
                       return points_[p][axis] < points_[q][axis] || (points_[p][axis] == points_[q][axis] && p < q);
                     });
    if (e - b > kParallelPoints) {
      parallel_invoke([&] { visit(b, mid, kept); }, [&] { visit(mid, e, kept); });
    } else {
      visit(b, mid, kept);
      visit(mid, e, kept);
    }
  }

  // The smallest distance over the candidates: the cheap exact ones first, then the
  // others only where their bound at the point does not rule them out.
  double nearest(const std::vector<std::uint32_t>& kept, const V3& p) const {
    double best = kInf;
    for (std::uint32_t c : kept) {
      if (reaches_[c].kind == Reach::kLipschitz) best = std::fmin(best, dist_to(carriers_[c], p));
    }
    for (std::uint32_t c : kept) {
      if (reaches_[c].kind == Reach::kLipschitz) continue;
      if (bounds(carriers_[c], reaches_[c], p, 0.0).lower > best) continue;
      best = std::fmin(best, dist_to(carriers_[c], p));
    }
    return best;
  }

  std::span<const Surface> carriers_;
  std::span<const Point> points_;
  std::vector<std::uint32_t> ids_;
  std::vector<double>& out_;
  std::vector<Reach> reaches_;
};

double scan_one(std::span<const Surface> carriers, const V3& p) {
  double best = kInf;
  for (const Surface& s : carriers) best = std::fmin(best, dist_to(s, p));
  return best;
}

}  // namespace

std::vector<double> nearest_carrier_distances_by_scan(std::span<const Surface> carriers,
                                                      std::span<const Point> points) {
  return parallel_map(points.size(), [&](std::size_t i) { return scan_one(carriers, points[i]); });
}

std::vector<double> nearest_carrier_distances(std::span<const Surface> carriers, std::span<const Point> points) {
  std::vector<double> out(points.size(), kInf);
  if (carriers.empty() || points.empty()) return out;
  // The point tree numbers its items with 32 bits.
  if (points.size() > std::numeric_limits<std::uint32_t>::max()) return nearest_carrier_distances_by_scan(carriers, points);
  // Points with a coordinate that is not finite have no place in a box tree.
  std::vector<std::uint32_t> finite_ids;
  std::vector<std::uint32_t> other_ids;
  for (std::size_t i = 0; i < points.size(); ++i) {
    (finite(points[i]) ? finite_ids : other_ids).push_back(static_cast<std::uint32_t>(i));
  }
  for (std::uint32_t i : other_ids) out[i] = scan_one(carriers, points[i]);
  if (!finite_ids.empty()) Search(carriers, points, std::move(finite_ids), out).run();
  return out;
}

}  // namespace tolvex::tet
