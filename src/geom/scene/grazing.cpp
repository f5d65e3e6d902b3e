// Curved faces of two solids of one region that pass each other at a grazing angle,
// refined towards their exact surfaces before the arrangement. A solid's facets stand off
// its surface by their sag, and where two surfaces meet at a few degrees the facets' crossing
// lies that sag over the sine of the angle away from the surfaces' own: a cylinder
// reaching a thousandth into the inner rim of a torus crosses the torus' facets in two
// dozen small loops around its facet edges instead of two circles, and the band of the
// torus that the cylinder swallows stays on the boundary a hair inside its wall. The
// model then has faces the solids do not have, which no mesh of the exact surfaces can
// follow. Here the facets that pass within their sag of the other solid's facets, at an
// angle too small for the sag to place their crossing within a fraction of their size,
// are bisected on their longest edge (Rivara 1984, "Algorithms for refining triangular
// grids suitable for adaptive and multigrid techniques"), the new corner set on the exact
// surface, round after round until the facets are apart by more than their sag or cross
// where their exact surfaces do.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exact/log.hpp"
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

constexpr double kMax = std::numeric_limits<double>::max();
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A crossing that the sag places within this fraction of the facets' size stays as it is.
constexpr double kPlaced = 0.15;
// Rounds of bisection, each halving at most the sag of the facets it splits.
constexpr int kRounds = 14;
// Facets whose sags add up to less than this fraction of the scene's extent are not split:
// the weld and the mesh's tolerances are far finer than the faces such facets could tell
// apart.
constexpr double kSagFloor = 1e-7;
// The most facets the refinement adds to a scene, over its facets at the start.
constexpr double kGrowth = 16.0;

Vec3 unit(const Vec3& v) {
  const double l = norm(v);
  return l > 0.0 ? scale(v, 1.0 / l) : Vec3{0.0, 0.0, 0.0};
}

// The foot of p on the surface of an analytic curved kind; none for other kinds and where
// the foot is not unique (a point on the axis).
std::optional<Vec3> foot(const SurfaceKind& kind, const Vec3& p) {
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    const Vec3 a = unit(c->axis);
    const Vec3 w = sub(p, c->origin);
    const double h = dot(w, a);
    const Vec3 radial = sub(w, scale(a, h));
    const double r = norm(radial);
    if (!(r > 0.0) || !(c->radius > 0.0)) return std::nullopt;
    return add(add(c->origin, scale(a, h)), scale(radial, c->radius / r));
  }
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) {
    const Vec3 w = sub(p, s->origin);
    const double r = norm(w);
    if (!(r > 0.0) || !(s->radius > 0.0)) return std::nullopt;
    return add(s->origin, scale(w, s->radius / r));
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    const Vec3 a = unit(c->axis);
    const Vec3 w = sub(p, c->origin);
    const double z = dot(w, a);
    const Vec3 radial = sub(w, scale(a, z));
    const double r = norm(radial);
    if (!(r > 0.0) || !(c->slope > 0.0)) return std::nullopt;
    // The meridian line (slope t, t) from the apex, t >= 0; the apex itself is no foot a
    // refinement can use.
    const double len = std::sqrt(c->slope * c->slope + 1.0);
    const double t = (r * c->slope + z) / len;
    if (!(t > 0.0)) return std::nullopt;
    const double along = t / len;
    return add(add(c->origin, scale(a, along)), scale(radial, along * c->slope / r));
  }
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    const Vec3 a = unit(t->axis);
    const Vec3 w = sub(p, t->origin);
    const Vec3 radial = sub(w, scale(a, dot(w, a)));
    const double r = norm(radial);
    if (!(r > 0.0)) return std::nullopt;
    const Vec3 centre = add(t->origin, scale(radial, t->major_radius / r));
    const Vec3 q = sub(p, centre);
    const double l = norm(q);
    if (!(l > 0.0) || !(t->minor_radius > 0.0)) return std::nullopt;
    return add(centre, scale(q, t->minor_radius / l));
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
    const Vec3 a = unit(axis);
    const Vec3 w = sub(q, origin);
    return norm(sub(w, scale(a, dot(w, a)))) <= tol;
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
    original_ = tris_.size();
  }

  std::size_t size() const { return tris_.size(); }
  std::size_t added() const { return tris_.size() - original_; }
  bool curved(std::uint32_t t) const { return curved_[t]; }
  double sag(std::uint32_t t) const { return sag_[t]; }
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
    const std::optional<Vec3> on = k != nullptr ? foot(*k, mid) : std::nullopt;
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
      const std::optional<Vec3> f = foot(*k, p);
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

// The triangles of `b` whose padded boxes meet the box q, through the hierarchy.
void meeting(const Bvh& tree, const Box& q, std::vector<std::uint32_t>& out) {
  out.clear();
  const auto& nodes = tree.nodes();
  if (nodes.empty()) return;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const Bvh::Node& n = nodes[stack.back()];
    stack.pop_back();
    if (!overlap(n.min, n.max, q)) continue;
    if (n.count > 0) {
      for (std::uint32_t k = n.start; k < n.start + n.count; ++k) {
        const std::uint32_t item = tree.perm()[k];
        if (overlap(tree.boxes()[item].min, tree.boxes()[item].max, q)) out.push_back(item);
      }
      continue;
    }
    stack.push_back(n.right);
    stack.push_back(n.left);
  }
}

struct Unit {
  Vec3 normal{};
  double longest = 0.0;
};

Unit unit_of(const Corners& c) {
  Unit u;
  u.normal = unit(cross(sub(c[1], c[0]), sub(c[2], c[0])));
  u.longest = std::sqrt(std::fmax(std::fmax(vec::dist2(c[0], c[1]), vec::dist2(c[1], c[2])), vec::dist2(c[2], c[0])));
  return u;
}

}  // namespace

std::optional<Scene> refined_grazing(const Scene& scene) {
  const std::size_t n = scene.solids.size();
  // Pairs of solids of one region (not voids) with curved faces whose boxes meet.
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
      if (scene.regions[i] == 0 || scene.regions[i] != scene.regions[j]) continue;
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

  bool changed = false;
  for (int round = 0; round < kRounds; ++round) {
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
      // Per triangle of a: whether it and which triangles of b take a split, decided in
      // parallel and gathered in order.
      const auto found = parallel_map(a.size(), [&](std::size_t ti) {
        std::pair<bool, std::vector<std::uint32_t>> out{false, {}};
        const auto t = static_cast<std::uint32_t>(ti);
        const Corners ca = a.corners(t);
        std::vector<std::uint32_t> near;
        meeting(tree, box_of(ca, a.sag(t)), near);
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
          const double sine = norm(cross(ua.normal, ub.normal));
          if (sag <= kPlaced * std::fmin(ua.longest, ub.longest) * sine) continue;
          if (tri_distance(ca, cb) > sag) continue;
          if (a.curved(t) && a.sag(t) >= 0.25 * sag) out.first = true;
          if (b.curved(u) && b.sag(u) >= 0.25 * sag) out.second.push_back(u);
        }
        return out;
      });
      for (std::uint32_t t = 0; t < found.size(); ++t) {
        if (found[t].first) marks[i].push_back(t);
        marks[j].insert(marks[j].end(), found[t].second.begin(), found[t].second.end());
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
