// Curved faces of two solids of one region that pass each other at a grazing angle,
// refined towards their exact surfaces before the arrangement. A solid's facets stand off
// its surface by their sag, and where two surfaces meet at a few degrees the facets' crossing
// lies that sag over the sine of the angle away from the surfaces' own: a cylinder
// reaching a thousandth into the inner rim of a torus crosses the torus' facets in two
// dozen small loops around its facet edges instead of two circles, and the band of the
// torus that the cylinder swallows stays on the boundary a hair inside its wall. The
// model then has faces the solids do not have, which no mesh of the exact surfaces can
// follow. Here the facets that pass within their sag of the other solid's facets and stand
// in the other order than their exact surfaces do, further from where those cross than a
// fraction of the facets' size, are bisected on their longest edge (Rivara 1984,
// "Algorithms for refining triangular grids suitable for adaptive and multigrid
// techniques"), the new corner set on the exact surface, round after round until the
// facets keep the order of their surfaces but near the surfaces' crossing. Where the
// surfaces meet at so small an angle, or pass so close, that only facets many times finer
// than the solid's own would follow them (a cylinder tangent to the rim of a torus, or
// reaching a millionth into it), the facets stay as they are, and the place is told
// (grazing contacts): refining them would multiply the model many times over for a crossing
// that the mesh cannot follow either.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exact/log.hpp"
#include "geom/analytic.hpp"
#include "geom/index/bvh.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/hash.hpp"
#include "platform/parallel.hpp"

namespace tolvex::geom::detail {

namespace {

using vec::add;
using vec::cross;
using vec::dot;
using vec::norm;
using vec::scale;
using vec::sub;
using vec::unit_or;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A crossing that the facets place within this fraction of their size of the surfaces'
// own stays as it is.
constexpr double kPlaced = 0.15;
// A crossing that only facets finer than this fraction of the solid's own would place is
// left as it stands: five halvings of their sides, some thirty times as many facets along
// the crossing, and more around it.
constexpr double kDepth = 1.0 / 32.0;
// Nor are facets refined below this fraction, whatever they place.
constexpr double kFinest = 1.0 / 128.0;
// Steps of the walk onto the surfaces' crossing; tangent surfaces, along which it halves
// the distance at each step, take a few dozen to come within the rounding.
constexpr int kWalkSteps = 64;
// How close to both surfaces the walk onto their crossing ends, as a share of the scene's
// extent: along surfaces that touch, the gap falls as the square of the distance to the
// contact, and the rounding of the step grows as the angle falls.
constexpr double kOnBoth = 1e-9;
// The sine below which two surfaces count as parallel at a point.
constexpr double kParallel = 1e-9;
// Rounds of bisection, each halving at most the sag of the facets it splits.
constexpr int kRounds = 14;
// Facets whose sags add up to less than this fraction of the scene's extent are not split:
// the weld and the mesh's tolerances are far finer than the faces such facets could tell
// apart.
constexpr double kSagFloor = 1e-7;
// The most facets the refinement adds to a scene, over its facets at the start.
constexpr double kGrowth = 16.0;

Vec3 unit(const Vec3& v) { return unit_or(v, Vec3{0.0, 0.0, 0.0}); }

// The larger principal curvature of a plane or an analytic curved kind at the foot of p,
// in magnitude; none where the foot is none.
std::optional<double> max_curvature(const SurfaceKind& kind, const Vec3& p) {
  if (kind.as<SurfaceKind::Plane>() != nullptr) return 0.0;
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    return c->radius > 0.0 ? std::optional<double>(1.0 / c->radius) : std::nullopt;
  }
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) {
    return s->radius > 0.0 ? std::optional<double>(1.0 / s->radius) : std::nullopt;
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    // Across the meridian: 1 / (r sqrt(1 + slope^2)) at the distance r from the axis.
    const std::optional<Vec3> f = surface_foot(kind, p);
    if (!f) return std::nullopt;
    const double r = norm(about_axis(*f, c->origin, c->axis).radial);
    if (!(r > 0.0)) return std::nullopt;
    return 1.0 / (r * std::sqrt(1.0 + c->slope * c->slope));
  }
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    // Round the tube 1 / minor; along it the normal's share across the axis over the
    // distance from the axis.
    const std::optional<Vec3> f = surface_foot(kind, p);
    const std::optional<Vec3> n = surface_normal(kind, p);
    if (!f || !n || !(t->minor_radius > 0.0)) return std::nullopt;
    const Vec3 radial = about_axis(*f, t->origin, t->axis).radial;
    const double r = norm(radial);
    if (!(r > 0.0)) return std::nullopt;
    return std::fmax(1.0 / t->minor_radius, std::fabs(dot(*n, radial)) / (r * r));
  }
  return std::nullopt;
}

bool analytic_curved(const SurfaceKind& kind) {
  const SurfaceKind::Tag tag = kind.tag();
  return tag == SurfaceKind::kCylinder || tag == SurfaceKind::kSphere || tag == SurfaceKind::kCone ||
         tag == SurfaceKind::kTorus;
}

// Whether two kinds describe one surface within tol: two solids flush on one surface
// share their facets elsewhere, and their facets pass each other at no angle everywhere.
bool same_surface(const SurfaceKind& x, const SurfaceKind& y, double tol) {
  if (x.tag() != y.tag()) return false;
  const auto parallel = [](const Vec3& u, const Vec3& v) { return norm(cross(unit(u), unit(v))) <= 1e-9; };
  const auto on_axis = [&](const Vec3& q, const Vec3& origin, const Vec3& axis) {
    return norm(about_axis(q, origin, axis).radial) <= tol;
  };
  if (const auto* p = x.as<SurfaceKind::Plane>()) {
    const auto* q = y.as<SurfaceKind::Plane>();
    return parallel(p->normal, q->normal) && std::fabs(dot(unit(p->normal), sub(q->origin, p->origin))) <= tol;
  }
  if (const auto* c = x.as<SurfaceKind::Cylinder>()) {
    const auto* d = y.as<SurfaceKind::Cylinder>();
    return std::fabs(c->radius - d->radius) <= tol && parallel(c->axis, d->axis) &&
           on_axis(d->origin, c->origin, c->axis);
  }
  if (const auto* s = x.as<SurfaceKind::Sphere>()) {
    const auto* u = y.as<SurfaceKind::Sphere>();
    return std::fabs(s->radius - u->radius) <= tol && vec::dist(s->origin, u->origin) <= tol;
  }
  if (const auto* c = x.as<SurfaceKind::Cone>()) {
    const auto* d = y.as<SurfaceKind::Cone>();
    return vec::dist(c->origin, d->origin) <= tol && dot(unit(c->axis), unit(d->axis)) > 0.0 &&
           parallel(c->axis, d->axis) && std::fabs(c->slope - d->slope) <= 1e-9 * std::fmax(1.0, c->slope);
  }
  if (const auto* t = x.as<SurfaceKind::Torus>()) {
    const auto* u = y.as<SurfaceKind::Torus>();
    return vec::dist(t->origin, u->origin) <= tol && parallel(t->axis, u->axis) &&
           std::fabs(t->major_radius - u->major_radius) <= tol && std::fabs(t->minor_radius - u->minor_radius) <= tol;
  }
  return false;
}

// The closest points' distance of the segments p0 p1 and q0 q1 (Ericson 2005, Real-Time
// Collision Detection, 5.1.9).
double segment_distance(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
  const Vec3 d1 = sub(p1, p0), d2 = sub(q1, q0), r = sub(p0, q0);
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
  double s = 0.0, t = 0.0;
  if (a <= 0.0 && e <= 0.0) return norm(r);
  if (a <= 0.0) {
    t = std::clamp(f / e, 0.0, 1.0);
  } else {
    const double c = dot(d1, r);
    if (e <= 0.0) {
      s = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = dot(d1, d2);
      const double denom = a * e - b * b;
      s = denom > 0.0 ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
      t = (b * s + f) / e;
      if (t < 0.0) {
        t = 0.0;
        s = std::clamp(-c / a, 0.0, 1.0);
      } else if (t > 1.0) {
        t = 1.0;
        s = std::clamp((b - c) / a, 0.0, 1.0);
      }
    }
  }
  return norm(sub(add(p0, scale(d1, s)), add(q0, scale(d2, t))));
}

using Corners = std::array<Vec3, 3>;

double longest_side(const Corners& c) {
  return std::sqrt(std::fmax(std::fmax(vec::dist2(c[0], c[1]), vec::dist2(c[1], c[2])), vec::dist2(c[2], c[0])));
}

// Whether the segment p q passes through the closed triangle, in doubles: the measure
// only decides where facets are refined, never what the arrangement makes of them.
bool segment_through(const Vec3& p, const Vec3& q, const Corners& t) {
  const Vec3 n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
  const double dp = dot(n, sub(p, t[0])), dq = dot(n, sub(q, t[0]));
  if ((dp > 0.0 && dq > 0.0) || (dp < 0.0 && dq < 0.0) || dp == dq) return false;
  const Vec3 x = add(p, scale(sub(q, p), dp / (dp - dq)));
  for (int k = 0; k < 3; ++k) {
    if (dot(n, cross(sub(t[(k + 1) % 3], t[k]), sub(x, t[k]))) < 0.0) return false;
  }
  return true;
}

double tri_distance(const Corners& a, const Corners& b) {
  for (int k = 0; k < 3; ++k) {
    if (segment_through(a[k], a[(k + 1) % 3], b) || segment_through(b[k], b[(k + 1) % 3], a)) return 0.0;
  }
  double d = kMax;
  for (int k = 0; k < 3; ++k) {
    d = std::fmin(d, vec::dist(a[k], closest_on_triangle(a[k], b[0], b[1], b[2])));
    d = std::fmin(d, vec::dist(b[k], closest_on_triangle(b[k], a[0], a[1], a[2])));
    for (int l = 0; l < 3; ++l) d = std::fmin(d, segment_distance(a[k], a[(k + 1) % 3], b[l], b[(l + 1) % 3]));
  }
  return d;
}

std::uint64_t edge_key(std::uint32_t u, std::uint32_t v) {
  if (u > v) std::swap(u, v);
  return (std::uint64_t{u} << 32) | v;
}

// One solid as an indexed triangle mesh that can be bisected in place: a split triangle
// keeps its slot for its first half and appends its second, so the slots of the flat
// faces, which are never split, keep their places.
class Body {
 public:
  explicit Body(const Faceted& solid) : solid_(&solid) {
    std::unordered_map<std::array<std::uint64_t, 3>, std::uint32_t, WordsHash> ids;
    const auto id_of = [&](const Vec3& p) {
      const std::array<std::uint64_t, 3> key{bits_key(p[0]), bits_key(p[1]), bits_key(p[2])};
      const auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(verts_.size()));
      if (fresh) verts_.push_back(p);
      return it->second;
    };
    std::vector<bool> in_flat(solid.tris.size(), false);
    for (const FlatFacet& flat : solid.flats) {
      for (std::size_t i = flat.first; i < flat.end && i < in_flat.size(); ++i) in_flat[i] = true;
    }
    const std::size_t n = solid.tris.size();
    tris_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const csg::Tri& t = solid.tris[i];
      tris_.push_back({id_of(t.a), id_of(t.b), id_of(t.c)});
      const std::uint32_t s = i < solid.tri_surface.size() ? solid.tri_surface[i] : kNone;
      surface_.push_back(s);
      curved_.push_back(!in_flat[i] && s < solid.surfaces.size() && analytic_curved(solid.surfaces[s]));
    }
    for (std::uint32_t t = 0; t < tris_.size(); ++t) {
      for (int k = 0; k < 3; ++k) attach(edge_key(tris_[t][k], tris_[t][(k + 1) % 3]), t);
    }
    for (const auto& f : solid.features) {
      const auto a = ids.find({bits_key(f[0][0]), bits_key(f[0][1]), bits_key(f[0][2])});
      const auto b = ids.find({bits_key(f[1][0]), bits_key(f[1][1]), bits_key(f[1][2])});
      if (a != ids.end() && b != ids.end()) {
        if (auto it = edges_.find(edge_key(a->second, b->second)); it != edges_.end()) it->second.fixed = true;
      }
    }
    sag_.assign(tris_.size(), 0.0);
    for (std::uint32_t t = 0; t < tris_.size(); ++t) sag_[t] = measure_sag(t);
    for (std::uint32_t t = 0; t < tris_.size(); ++t) start_.push_back(longest_side(corners(t)));
    original_ = tris_.size();
  }

  std::size_t size() const { return tris_.size(); }
  std::size_t added() const { return tris_.size() - original_; }
  bool curved(std::uint32_t t) const { return curved_[t]; }
  double sag(std::uint32_t t) const { return sag_[t]; }
  // The longest side of the solid's own facet that t comes from.
  double start(std::uint32_t t) const { return start_[t]; }
  std::uint32_t surface(std::uint32_t t) const { return surface_[t]; }
  const SurfaceKind* kind(std::uint32_t t) const {
    return surface_[t] < solid_->surfaces.size() ? &solid_->surfaces[surface_[t]] : nullptr;
  }
  Corners corners(std::uint32_t t) const { return {verts_[tris_[t][0]], verts_[tris_[t][1]], verts_[tris_[t][2]]}; }
  const std::array<std::uint32_t, 3>& tri(std::uint32_t t) const { return tris_[t]; }

  // Splits t once on its longest edge that may be split, after the neighbours whose
  // longest such edge is longer (so that the mesh stays conforming and its angles
  // bounded); whether anything was split.
  bool bisect(std::uint32_t t) {
    bool split = false;
    std::vector<std::uint32_t> stack{t};
    while (!stack.empty()) {
      const std::uint32_t s = stack.back();
      const std::optional<std::uint64_t> e = longest(s);
      if (!e) {
        stack.pop_back();
        continue;
      }
      const Edge& edge = edges_.at(*e);
      const std::uint32_t other = edge.tris[0] == s ? edge.tris[1] : edge.tris[0];
      if (longest(other) != e) {
        // Each triangle pushed has a longer longest edge than the one below it, so the
        // chain ends; the bound only guards against a broken record.
        if (stack.size() > tris_.size()) break;
        stack.push_back(other);
        continue;
      }
      // An edge that cannot be split is held from now on, and t tries its next one.
      if (split_edge(*e)) {
        split = true;
        stack.pop_back();
      }
    }
    return split;
  }

  // The solid with its triangles as they now stand.
  Faceted faceted() const {
    Faceted out = *solid_;
    out.tris.resize(tris_.size());
    out.tri_surface.resize(tris_.size());
    for (std::size_t t = 0; t < tris_.size(); ++t) {
      out.tris[t] = csg::Tri{verts_[tris_[t][0]], verts_[tris_[t][1]], verts_[tris_[t][2]]};
      out.tri_surface[t] = surface_[t];
    }
    return out;
  }

 private:
  struct Edge {
    std::array<std::uint32_t, 2> tris{kNone, kNone};
    bool fixed = false;  // a feature, or on more than two triangles
  };

  void attach(std::uint64_t key, std::uint32_t t) {
    Edge& e = edges_[key];
    if (e.tris[0] == kNone) {
      e.tris[0] = t;
    } else if (e.tris[1] == kNone) {
      e.tris[1] = t;
    } else {
      e.fixed = true;
    }
  }
  void replace(std::uint64_t key, std::uint32_t from, std::uint32_t to) {
    Edge& e = edges_.at(key);
    for (std::uint32_t& x : e.tris) {
      if (x == from) {
        x = to;
        return;
      }
    }
  }

  // Whether the edge may be split: two triangles of one curved surface on it, and no
  // feature along it.
  bool splittable(std::uint64_t key) const {
    const auto it = edges_.find(key);
    if (it == edges_.end() || it->second.fixed) return false;
    const auto [a, b] = it->second.tris;
    return a != kNone && b != kNone && curved_[a] && curved_[b] && surface_[a] == surface_[b];
  }

  // The longest edge of t that may be split, ties broken by the edge's key.
  std::optional<std::uint64_t> longest(std::uint32_t t) const {
    std::optional<std::uint64_t> best;
    double best_len = -1.0;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = tris_[t][k], v = tris_[t][(k + 1) % 3];
      const std::uint64_t key = edge_key(u, v);
      if (!splittable(key)) continue;
      const double len = vec::dist2(verts_[u], verts_[v]);
      if (len > best_len || (len == best_len && key > *best)) {
        best = key;
        best_len = len;
      }
    }
    return best;
  }

  // Splits the edge at the foot of its midpoint on the surface, unless that turns a half
  // of one of its triangles over (a sliver across a tightly curved surface), which
  // would leave the solid crossing itself; then the edge is held and nothing changes.
  // Whether it was split.
  bool split_edge(std::uint64_t key) {
    const std::uint32_t u = static_cast<std::uint32_t>(key >> 32), v = static_cast<std::uint32_t>(key);
    Edge& held = edges_.at(key);
    const Edge edge = held;
    const Vec3 mid = scale(add(verts_[u], verts_[v]), 0.5);
    const SurfaceKind* k = kind(edge.tris[0]);
    const std::optional<Vec3> on = k != nullptr ? surface_foot(*k, mid) : std::nullopt;
    const Vec3 at = on.value_or(mid);
    for (const std::uint32_t t : edge.tris) {
      const Corners c = corners(t);
      const Vec3 n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
      for (int i = 0; i < 3; ++i) {
        if (edge_key(tris_[t][i], tris_[t][(i + 1) % 3]) != key) continue;
        const Vec3& a = c[i];
        const Vec3& b = c[(i + 1) % 3];
        const Vec3& d = c[(i + 2) % 3];
        if (!(dot(n, cross(sub(at, a), sub(d, a))) > 0.0) || !(dot(n, cross(sub(b, at), sub(d, at))) > 0.0)) {
          held.fixed = true;
          return false;
        }
      }
    }
    const auto m = static_cast<std::uint32_t>(verts_.size());
    verts_.push_back(at);
    edges_.erase(key);
    for (const std::uint32_t t : edge.tris) {
      auto& tri = tris_[t];
      int i = 0;
      while (edge_key(tri[i], tri[(i + 1) % 3]) != key) ++i;
      const std::uint32_t a = tri[i], b = tri[(i + 1) % 3], c = tri[(i + 2) % 3];
      const auto second = static_cast<std::uint32_t>(tris_.size());
      tris_[t] = {a, m, c};
      tris_.push_back({m, b, c});
      surface_.push_back(surface_[t]);
      curved_.push_back(curved_[t]);
      sag_.push_back(0.0);
      start_.push_back(start_[t]);
      attach(edge_key(a, m), t);
      attach(edge_key(m, b), second);
      attach(edge_key(m, c), t);
      attach(edge_key(m, c), second);
      replace(edge_key(b, c), t, second);
      sag_[t] = measure_sag(t);
      sag_[second] = measure_sag(second);
    }
    return true;
  }

  // How far the triangle stands off its exact surface, at its edges' midpoints and its
  // centroid; 0 for a triangle that is not split.
  double measure_sag(std::uint32_t t) const {
    if (!curved_[t]) return 0.0;
    const SurfaceKind* k = kind(t);
    const Corners c = corners(t);
    double sag = 0.0;
    const std::array<Vec3, 4> samples{scale(add(c[0], c[1]), 0.5), scale(add(c[1], c[2]), 0.5),
                                      scale(add(c[2], c[0]), 0.5), vec::centroid(c[0], c[1], c[2])};
    for (const Vec3& p : samples) {
      const std::optional<Vec3> f = surface_foot(*k, p);
      if (!f) return 0.0;
      sag = std::fmax(sag, vec::dist(p, *f));
    }
    return sag;
  }

  const Faceted* solid_;
  std::vector<Vec3> verts_;
  std::vector<std::array<std::uint32_t, 3>> tris_;
  std::vector<std::uint32_t> surface_;
  std::vector<bool> curved_;
  std::vector<double> sag_;
  std::vector<double> start_;
  std::unordered_map<std::uint64_t, Edge> edges_;
  std::size_t original_ = 0;
};

Box box_of(const Corners& c, double pad) {
  Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
  for (const Vec3& p : c) vec::grow(b.min, b.max, p);
  for (int k = 0; k < 3; ++k) {
    b.min[k] -= pad;
    b.max[k] += pad;
  }
  return b;
}

bool overlap(const std::array<double, 3>& lo0, const std::array<double, 3>& hi0, const Box& b) {
  for (int k = 0; k < 3; ++k) {
    if (lo0[k] > b.max[k] || b.min[k] > hi0[k]) return false;
  }
  return true;
}

struct Unit {
  Vec3 normal{};
  double longest = 0.0;
};

Unit unit_of(const Corners& c) {
  Unit u;
  u.normal = unit(cross(sub(c[1], c[0]), sub(c[2], c[0])));
  u.longest = longest_side(c);
  return u;
}

// Whether the kind has a foot and a normal to measure facets against.
bool measurable(const SurfaceKind& kind) { return kind.as<SurfaceKind::Plane>() != nullptr || analytic_curved(kind); }

// Appends c to the list unless it lies within half its reach of one there.
void keep_apart(const GrazingContact& c, std::vector<GrazingContact>& list) {
  for (const GrazingContact& k : list) {
    if (vec::dist(k.at, c.at) <= 0.5 * c.reach) return;
  }
  list.push_back(c);
}

// The two surfaces at a point: its signed distances from each (positive on the side of
// its normal) and their normals at its feet.
struct Local {
  double a = 0.0;
  double b = 0.0;
  Vec3 na{};
  Vec3 nb{};
  double cosine = 0.0;
};

std::optional<Local> local(const SurfaceKind& ka, const SurfaceKind& kb, const Vec3& p) {
  const std::optional<Vec3> fa = surface_foot(ka, p);
  const std::optional<Vec3> fb = surface_foot(kb, p);
  const std::optional<Vec3> na = surface_normal(ka, p);
  const std::optional<Vec3> nb = surface_normal(kb, p);
  if (!fa || !fb || !na || !nb) return std::nullopt;
  return Local{dot(sub(p, *fa), *na), dot(sub(p, *fb), *nb), *na, *nb, dot(*na, *nb)};
}

// The step from a point to the nearest point of the line where the two tangent planes at
// its feet cross; none where they are parallel.
std::optional<Vec3> step_to_crossing(const Local& l) {
  const double den = 1.0 - l.cosine * l.cosine;
  if (!(den > 0.0)) return std::nullopt;
  const double s = (l.a - l.b * l.cosine) / den;
  const double t = (l.b - l.a * l.cosine) / den;
  return add(scale(l.na, -s), scale(l.nb, -t));
}

// How far a point lies from where the surfaces cross, to first order: from the line where
// their tangent planes at its feet cross (infinite where those are parallel).
double from_crossing(const Local& l) {
  const std::optional<Vec3> step = step_to_crossing(l);
  return step ? norm(*step) : kMax;
}

struct Crossing {
  Vec3 at{};
  double sine = 0.0;  // of the angle between the surfaces there
};

// The point of the surfaces' crossing that Newton's iteration (each step to the nearest
// point of the tangent planes' crossing) reaches from p, within eps of both surfaces; none
// where it strays further than `reach` from p or does not come that close. Along surfaces
// that touch without crossing it halves the distance to the contact at each step, where
// the angle tends to nothing.
std::optional<Crossing> walk_to_crossing(const SurfaceKind& ka, const SurfaceKind& kb, const Vec3& p, double reach,
                                         double eps) {
  Vec3 x = p;
  for (int k = 0; k < kWalkSteps; ++k) {
    const std::optional<Local> l = local(ka, kb, x);
    if (!l) return std::nullopt;
    if (std::fabs(l->a) <= eps && std::fabs(l->b) <= eps) {
      return Crossing{x, std::sqrt(std::fmax(1.0 - l->cosine * l->cosine, 0.0))};
    }
    const double sine = std::sqrt(std::fmax(1.0 - l->cosine * l->cosine, 0.0));
    // Where the surfaces are parallel to within rounding, the tangent planes give no step:
    // the surfaces touch there when those planes coincide.
    if (sine <= kParallel) {
      if (std::fabs(l->a - l->b * l->cosine) <= eps) return Crossing{sub(x, scale(l->na, l->a)), sine};
      return std::nullopt;
    }
    const std::optional<Vec3> step = step_to_crossing(*l);
    if (!step) return std::nullopt;
    x = add(x, *step);
    if (!(vec::dist(x, p) <= reach)) return std::nullopt;
  }
  return std::nullopt;
}

// Whether the foot of p on the plane of t lies in t.
bool over(const Vec3& p, const Corners& t, const Vec3& n) {
  for (int k = 0; k < 3; ++k) {
    if (dot(n, cross(sub(t[(k + 1) % 3], t[k]), sub(p, t[k]))) < 0.0) return false;
  }
  return true;
}

// Corners, midpoints of the sides and centroid.
std::array<Vec3, 7> samples_of(const Corners& c) {
  return {c[0], c[1], c[2], scale(add(c[0], c[1]), 0.5), scale(add(c[1], c[2]), 0.5), scale(add(c[2], c[0]), 0.5),
          vec::centroid(c[0], c[1], c[2])};
}

// One facet of each of two solids, within their sags of each other.
struct Pair {
  Corners ca, cb;
  const SurfaceKind* ka;
  const SurfaceKind* kb;
  double sag;                   // the two facets' sags added
  double longest_a, longest_b;  // longest sides
  double start;                 // the shorter of the longest sides of the solids' facets they come from
};

struct Verdict {
  bool split = false;
  std::optional<GrazingContact> unplaced;  // solids left to the caller
};

// Whether a pair of facets of analytic surfaces is to be split. Facets that cross are
// split where their sags, over the sine of the angle between them, place the crossing
// further than kPlaced of their size from the surfaces'. Facets that do not cross are
// split only where they stand in another order than their surfaces, further than that
// from where those cross: a point of the one on the other side of the other facet than
// its foot on its own surface lies of the other surface. Facets that keep the order of
// their surfaces, as those of a wall that another solid swallows a little further on, are
// right as they are.
//
// Where the facets that would place the crossing are finer than kDepth of the solids' own,
// the pair stays as it is, unplaced, at the point where the surfaces cross or come
// closest. Where the surfaces cross at an angle whose sine is s, facets of size l of
// surfaces of curvatures k1 and k2 stray (k1 + k2) l^2 / 8 from them and place the crossing
// that over s away: within kPlaced l for l below 8 kPlaced s / (k1 + k2). Where they do
// not cross, facets keep the order of surfaces g apart once (k1 + k2) l^2 / 8 falls below g.
Verdict judge(const Pair& p, double eps) {
  const SurfaceKind& ka = *p.ka;
  const SurfaceKind& kb = *p.kb;
  const double shorter = std::fmin(p.longest_a, p.longest_b);
  const double tol = kPlaced * shorter;
  const Vec3 na = cross(sub(p.ca[1], p.ca[0]), sub(p.ca[2], p.ca[0]));
  const Vec3 nb = cross(sub(p.cb[1], p.cb[0]), sub(p.cb[2], p.cb[0]));
  // The point that tells the pair wrong, furthest from the surfaces' crossing, and how far
  // apart the surfaces stand there.
  std::optional<Vec3> worst;
  double worst_gap = 0.0;
  double most = -1.0;
  const auto weigh = [&](const Vec3& x, double gap) {
    const std::optional<Local> l = local(ka, kb, x);
    if (!l) return;
    const double d = from_crossing(*l);
    if (d > most) {
      most = d;
      worst = x;
      worst_gap = gap;
    }
  };
  // Where the facets cross.
  for (int side = 0; side < 2; ++side) {
    const Corners& e = side == 0 ? p.ca : p.cb;
    const Corners& f = side == 0 ? p.cb : p.ca;
    const Vec3& n = side == 0 ? nb : na;
    for (int k = 0; k < 3; ++k) {
      const Vec3& u = e[k];
      const Vec3& v = e[(k + 1) % 3];
      if (!segment_through(u, v, f)) continue;
      const double du = dot(n, sub(u, f[0]));
      const double dv = dot(n, sub(v, f[0]));
      const Vec3 x = add(u, scale(sub(v, u), du / (du - dv)));
      const std::optional<Local> l = local(ka, kb, x);
      if (l) weigh(x, std::fabs(l->a - l->b * l->cosine));
    }
  }
  if (worst) {
    const double sine = norm(cross(unit(na), unit(nb)));
    if (p.sag <= tol * sine) return {};
  } else {
    // Where a point of one facet stands on the other side of the other facet than its foot
    // on its own surface does of the other surface, within their sags of it.
    most = tol;
    for (int side = 0; side < 2; ++side) {
      const Corners& e = side == 0 ? p.ca : p.cb;
      const Corners& f = side == 0 ? p.cb : p.ca;
      const Vec3& n = side == 0 ? nb : na;
      const SurfaceKind& own = side == 0 ? ka : kb;
      const SurfaceKind& other = side == 0 ? kb : ka;
      for (const Vec3& x : samples_of(e)) {
        if (!over(x, f, n)) continue;
        const std::optional<Vec3> q = surface_foot(own, x);
        const std::optional<Vec3> g = q ? surface_foot(other, *q) : std::nullopt;
        if (!g) continue;
        // Only within the sags of the other facet can they confuse the order.
        const double facets = dot(n, sub(x, f[0]));
        if (!(std::fabs(facets) <= p.sag * norm(n))) continue;
        const double surfaces = dot(n, sub(*q, *g));
        if (!((facets > 0.0 && surfaces < 0.0) || (facets < 0.0 && surfaces > 0.0))) continue;
        weigh(*q, vec::dist(*q, *g));
      }
    }
    if (!worst) return {};
  }
  Verdict out;
  // The walk from the worst point, or where that meets the surfaces parallel (at the rim of
  // a torus, beside a cylinder a hair wider), from the facets' corners and centroids.
  const double reach = 4.0 * std::fmax(p.longest_a, p.longest_b);
  std::optional<Crossing> crossing = walk_to_crossing(ka, kb, *worst, reach, eps);
  for (const Corners* c : {&p.ca, &p.cb}) {
    for (const Vec3& x : samples_of(*c)) {
      if (!crossing) crossing = walk_to_crossing(ka, kb, x, reach, eps);
    }
  }
  const Vec3 at = crossing ? crossing->at : *worst;
  const std::optional<double> k1 = max_curvature(ka, at);
  const std::optional<double> k2 = max_curvature(kb, at);
  double fine = kMax;
  if (k1 && k2 && *k1 + *k2 > 0.0) {
    const double k = *k1 + *k2;
    if (crossing) {
      fine = 8.0 * kPlaced * crossing->sine / k;
    } else {
      // No crossing found from here: surfaces g apart, where facets stop crossing once
      // they stray less than g, or nearly parallel ones g into each other, which cross at
      // a sine of at most sqrt(2 g k) close by.
      fine = std::fmax(std::sqrt(8.0 * worst_gap / k), 8.0 * kPlaced * std::sqrt(2.0 * worst_gap * k) / k);
    }
  }
  if (fine < kDepth * p.start || shorter <= kFinest * p.start) {
    GrazingContact c;
    c.at = at;
    c.met = crossing.has_value();
    c.degrees = crossing ? std::asin(std::fmin(crossing->sine, 1.0)) * 180.0 / std::numbers::pi : 0.0;
    c.reach = shorter;
    out.unplaced = c;
    return out;
  }
  out.split = true;
  return out;
}

}  // namespace

std::optional<Scene> refined_grazing(const Scene& scene, std::vector<GrazingContact>* unplaced,
                                     bool across_regions) {
  const std::size_t n = scene.solids.size();
  // Pairs of solids of one region (not voids) with curved faces whose boxes meet; with
  // across_regions, of any two regions.
  Vec3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
  std::vector<bool> has_curved(n, false);
  std::vector<Box> boxes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Faceted& f = scene.solids[i];
    for (const SurfaceKind& k : f.surfaces) has_curved[i] = has_curved[i] || analytic_curved(k);
    Box b{{kMax, kMax, kMax}, {-kMax, -kMax, -kMax}};
    for (const csg::Tri& t : f.tris) {
      for (const Vec3* p : {&t.a, &t.b, &t.c}) {
        vec::grow(b.min, b.max, *p);
        vec::grow(lo, hi, *p);
      }
    }
    boxes[i] = b;
  }
  const double extent = std::fmax(std::fmax(hi[0] - lo[0], hi[1] - lo[1]), hi[2] - lo[2]);
  if (!(extent > 0.0)) return std::nullopt;
  // Solids whose boxes lie further apart than a hundredth of the scene are left alone:
  // facets sag that far only on solids of a handful of segments.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) {
      if (scene.regions[i] == 0 || scene.regions[j] == 0) continue;
      if (scene.regions[i] != scene.regions[j] && !across_regions) continue;
      if (!has_curved[i] && !has_curved[j]) continue;
      Box other = boxes[j];
      for (int k = 0; k < 3; ++k) {
        other.min[k] -= 0.01 * extent;
        other.max[k] += 0.01 * extent;
      }
      if (overlap(boxes[i].min, boxes[i].max, other)) pairs.emplace_back(i, j);
    }
  }
  if (pairs.empty()) return std::nullopt;

  std::vector<std::optional<Body>> bodies(n);
  for (const auto& [i, j] : pairs) {
    for (const std::uint32_t s : {i, j}) {
      if (!bodies[s]) bodies[s].emplace(scene.solids[s]);
    }
  }
  std::size_t start = 0;
  for (const auto& b : bodies) start += b ? b->size() : 0;
  const double floor = kSagFloor * extent;
  const double budget = kGrowth * static_cast<double>(start);
  const double tol = snap_tolerance(lo, hi);
  const double on = kOnBoth * extent;

  bool changed = false;
  // The places left unplaced at the last round's look, which tells the facets as they end.
  std::vector<GrazingContact> contacts;
  for (int round = 0; round < kRounds; ++round) {
    contacts.clear();
    // The triangles to split this round, per solid, each with its corners as marked: one
    // that a neighbour's split has changed since is split already.
    std::vector<std::vector<std::uint32_t>> marks(n);
    for (const auto& [i, j] : pairs) {
      const Body& a = *bodies[i];
      const Body& b = *bodies[j];
      std::vector<Box> tboxes(b.size());
      std::vector<std::array<double, 3>> centres(b.size());
      for (std::uint32_t t = 0; t < b.size(); ++t) {
        const Corners c = b.corners(t);
        tboxes[t] = box_of(c, b.sag(t));
        centres[t] = vec::centroid(c[0], c[1], c[2]);
      }
      const Bvh tree = Bvh::build(std::move(tboxes), centres);
      // Per triangle of a: whether it and which triangles of b take a split, and the
      // places left unplaced, decided in parallel and gathered in order.
      struct Found {
        bool split = false;
        std::vector<std::uint32_t> others;
        std::vector<GrazingContact> unplaced;
      };
      const auto found = parallel_map(a.size(), [&](std::size_t ti) {
        Found out;
        const auto t = static_cast<std::uint32_t>(ti);
        const Corners ca = a.corners(t);
        std::vector<std::uint32_t> near;
        tree.meeting(box_of(ca, a.sag(t)), near);
        if (near.empty()) return out;
        const Unit ua = unit_of(ca);
        for (const std::uint32_t u : near) {
          const double sag = a.sag(t) + b.sag(u);
          if (!(sag > floor)) continue;
          const SurfaceKind* ka = a.kind(t);
          const SurfaceKind* kb = b.kind(u);
          if (ka != nullptr && kb != nullptr && same_surface(*ka, *kb, tol)) continue;
          const Corners cb = b.corners(u);
          const Unit ub = unit_of(cb);
          if (tri_distance(ca, cb) > sag) continue;
          if (ka != nullptr && kb != nullptr && measurable(*ka) && measurable(*kb)) {
            const Verdict v =
                judge(Pair{ca, cb, ka, kb, sag, ua.longest, ub.longest, std::fmin(a.start(t), b.start(u))}, on);
            if (v.unplaced && scene.regions[i] == scene.regions[j]) {
              GrazingContact c = *v.unplaced;
              c.solid = i;
              c.other = j;
              c.region = scene.regions[i];
              out.unplaced.push_back(c);
            }
            if (!v.split) continue;
          } else {
            // Surfaces without a foot to measure against: the facets' own angle tells how
            // far their sags place the crossing.
            const double sine = norm(cross(ua.normal, ub.normal));
            if (sag <= kPlaced * std::fmin(ua.longest, ub.longest) * sine) continue;
          }
          if (a.curved(t) && a.sag(t) >= 0.25 * sag) out.split = true;
          if (b.curved(u) && b.sag(u) >= 0.25 * sag) out.others.push_back(u);
        }
        return out;
      });
      for (std::uint32_t t = 0; t < found.size(); ++t) {
        if (found[t].split) marks[i].push_back(t);
        marks[j].insert(marks[j].end(), found[t].others.begin(), found[t].others.end());
        for (const GrazingContact& c : found[t].unplaced) keep_apart(c, contacts);
      }
    }
    bool split = false;
    for (std::size_t s = 0; s < n; ++s) {
      if (marks[s].empty()) continue;
      std::sort(marks[s].begin(), marks[s].end());
      marks[s].erase(std::unique(marks[s].begin(), marks[s].end()), marks[s].end());
      Body& body = *bodies[s];
      std::vector<std::array<std::uint32_t, 3>> as_marked;
      as_marked.reserve(marks[s].size());
      for (const std::uint32_t t : marks[s]) as_marked.push_back(body.tri(t));
      for (std::size_t k = 0; k < marks[s].size(); ++k) {
        if (body.tri(marks[s][k]) != as_marked[k]) continue;
        split = body.bisect(marks[s][k]) || split;
      }
    }
    if (!split) break;
    changed = true;
    std::size_t now = 0;
    for (const auto& b : bodies) now += b ? b->added() : 0;
    if (static_cast<double>(now) > budget) break;
  }
  if (unplaced != nullptr) unplaced->insert(unplaced->end(), contacts.begin(), contacts.end());
  if (!changed) return std::nullopt;

  Scene out = scene;
  std::size_t added = 0;
  for (std::size_t s = 0; s < n; ++s) {
    if (!bodies[s] || bodies[s]->added() == 0) continue;
    added += bodies[s]->added();
    out.solids[s] = bodies[s]->faceted();
  }
  exact::log::stat("assemble.grazing_facets", static_cast<double>(added));
  return out;
}

}  // namespace tolvex::geom::detail
