// A ring of one solid's corners lying on another solid's cylinder or cone, where the two
// touch tangentially along a circle about its axis (a torus resting on a cone, a torus
// round a rod of its inner radius), taken by the cylinder or cone as a row of its own. The
// ring's corners lie on the exact surface, but its facets are chords between its rows that
// sag inside it, so the ring pokes through them between their columns while its own chords
// dip inside them at each column: the two facetings cross in a dozen thin lenses around
// the circle, faces the solids do not have and that no mesh of their walls can follow.
// Given the ring's corners as a row of its own, the band of the wall that the circle
// crosses is faceted anew between its rows and the ring, every corner on its surface, and
// the two walls meet along the ring's chords exactly, each facet on its own side of them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "geom/analytic.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"

namespace tolvex::geom::detail {

namespace {

using vec::cross;
using vec::dot;
using vec::scale;
using vec::sub;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kMax = std::numeric_limits<double>::max();

// The axis of a cylinder or cone wall: a point on it and its direction.
std::optional<std::pair<Vec3, Vec3>> axis_of(const SurfaceKind& k) {
  if (const auto* c = k.as<SurfaceKind::Cylinder>()) return std::pair{c->origin, c->axis};
  if (const auto* c = k.as<SurfaceKind::Cone>()) return std::pair{c->origin, c->axis};
  return std::nullopt;
}

bool analytic_curved(const SurfaceKind& k) {
  switch (k.tag()) {
    case SurfaceKind::kCylinder:
    case SurfaceKind::kSphere:
    case SurfaceKind::kCone:
    case SurfaceKind::kTorus: return true;
    default: return false;
  }
}

// Where points lie about an axis: height along it and angle about it.
struct Frame2 {
  Vec3 origin{};
  Vec3 axis{};  // unit
  Vec3 e1{};
  Vec3 e2{};
  double height(const Vec3& p) const { return dot(sub(p, origin), axis); }
  double angle(const Vec3& p) const {
    const Vec3 w = sub(p, origin);
    const double a = std::atan2(dot(w, e2), dot(w, e1));
    return a < 0.0 ? a + kTwoPi : a;
  }
  Vec3 radial(const Vec3& p) const {
    const Vec3 w = sub(p, origin);
    return sub(w, scale(axis, dot(w, axis)));
  }
};

// Heights and angles about the axis of a cylinder or cone.
std::optional<Frame2> frame_of(const SurfaceKind& k) {
  const std::optional<std::pair<Vec3, Vec3>> ax = axis_of(k);
  if (!ax) return std::nullopt;
  Frame2 frame;
  frame.origin = ax->first;
  frame.axis = vec::unit_or(ax->second, {0.0, 0.0, 0.0});
  if (dot(frame.axis, frame.axis) == 0.0) return std::nullopt;
  frame.e1 = reference_direction(frame.axis);
  if (dot(frame.e1, frame.e1) == 0.0) return std::nullopt;
  frame.e2 = cross(frame.axis, frame.e1);
  return frame;
}

// Corners are one where their coordinates' bit patterns are.
struct VecLess {
  bool operator()(const Vec3& a, const Vec3& b) const {
    for (int d = 0; d < 3; ++d) {
      const std::uint64_t x = tolvex::bits_key(a[d]), y = tolvex::bits_key(b[d]);
      if (x != y) return x < y;
    }
    return false;
  }
};

struct PairLess {
  bool operator()(const std::pair<Vec3, Vec3>& a, const std::pair<Vec3, Vec3>& b) const {
    const VecLess less;
    if (less(a.first, b.first)) return true;
    if (less(b.first, a.first)) return false;
    return less(a.second, b.second);
  }
};

// The triangles of a body on one surface: their indices and box.
struct Wall {
  std::uint32_t surface = 0;
  std::vector<std::uint32_t> tris;
  Vec3 lo{}, hi{};
};

std::vector<Wall> curved_walls(const Faceted& f) {
  std::map<std::uint32_t, Wall> by;
  for (std::size_t k = 0; k < f.tris.size(); ++k) {
    const std::uint32_t s = checked(f.tri_surface, k);
    if (s >= f.surfaces.size() || !analytic_curved(f.surfaces[s])) continue;
    const csg::Tri& t = f.tris[k];
    auto [it, fresh] = by.try_emplace(s);
    Wall& w = it->second;
    if (fresh) {
      w.surface = s;
      w.lo = w.hi = t.a;
    }
    w.tris.push_back(static_cast<std::uint32_t>(k));
    for (const Vec3* p : {&t.a, &t.b, &t.c}) vec::grow(w.lo, w.hi, *p);
  }
  std::vector<Wall> out;
  out.reserve(by.size());
  for (auto& [s, w] : by) out.push_back(std::move(w));
  return out;
}

bool boxes_meet(const Wall& a, const Wall& b, double tol) {
  for (int d = 0; d < 3; ++d) {
    if (a.lo[d] > b.hi[d] + tol || b.lo[d] > a.hi[d] + tol) return false;
  }
  return true;
}

// The corners of wall `a` (of body fa) that lie on surface `on` within tol, when they form
// one closed ring of a's edges about the axis of `on` at one height, along which the two
// surfaces touch: their normals agree there, and every other corner of a next to the ring
// lies off `on` on one side. In the ring's order, ascending in angle.
std::optional<std::vector<Vec3>> touching_ring(const Faceted& fa, const Wall& a, const SurfaceKind& on,
                                               const Frame2& frame, double tol) {
  std::set<Vec3, VecLess> ring;
  for (const std::uint32_t k : a.tris) {
    const csg::Tri& t = fa.tris[k];
    for (const Vec3* p : {&t.a, &t.b, &t.c}) {
      const std::optional<double> off = surface_offset(on, *p);
      if (off && std::fabs(*off) <= tol) ring.insert(*p);
    }
  }
  if (ring.size() < 3) return std::nullopt;
  const SurfaceKind& own = fa.surfaces[a.surface];
  std::map<Vec3, std::set<Vec3, VecLess>, VecLess> links;
  int side = 0;
  for (const std::uint32_t k : a.tris) {
    const csg::Tri& t = fa.tris[k];
    const std::array<const Vec3*, 3> c{&t.a, &t.b, &t.c};
    for (std::size_t i = 0; i < 3; ++i) {
      const Vec3& p = *c[i];
      const Vec3& q = *c[(i + 1) % 3];
      const bool pin = ring.contains(p), qin = ring.contains(q);
      if (pin && qin) {
        links[p].insert(q);
        links[q].insert(p);
      } else if (pin != qin) {
        const std::optional<double> off = surface_offset(on, pin ? q : p);
        if (!off) return std::nullopt;
        const int s = *off > tol ? 1 : *off < -tol ? -1 : 0;
        if (s == 0 || (side != 0 && s != side)) return std::nullopt;
        side = s;
      }
    }
  }
  const double h0 = frame.height(*ring.begin());
  for (const Vec3& p : ring) {
    if (std::fabs(frame.height(p) - h0) > tol) return std::nullopt;
    const auto it = links.find(p);
    if (it == links.end() || it->second.size() != 2) return std::nullopt;
    const std::optional<Vec3> na = surface_normal(own, p), nb = surface_normal(on, p);
    if (!na || !nb || std::fabs(dot(*na, *nb)) < 1.0 - 1e-9) return std::nullopt;
  }
  // One cycle through every corner of the ring, turning about the axis in angle order.
  std::vector<Vec3> order(ring.begin(), ring.end());
  std::sort(order.begin(), order.end(), [&](const Vec3& p, const Vec3& q) { return frame.angle(p) < frame.angle(q); });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Vec3& next = order[(i + 1) % order.size()];
    if (!links[order[i]].contains(next)) return std::nullopt;
  }
  return order;
}

// Where a ball sits in a bore of its radius, the points at its centre's height on the
// bore's columns (its edges along the axis): they lie on both exact surfaces and on the
// bore's facets, its cross-section there. The bore's own row where it has one at that
// height. In ascending angle; none where the ball does not touch the bore all round there.
std::optional<std::vector<Vec3>> seat_ring(const Faceted& fb, const Wall& wb, const SurfaceKind& ball,
                                           const Frame2& frame, double tol) {
  const auto* bore = fb.surfaces[wb.surface].as<SurfaceKind::Cylinder>();
  const auto* sphere = ball.as<SurfaceKind::Sphere>();
  if (bore == nullptr || sphere == nullptr) return std::nullopt;
  if (std::fabs(bore->radius - sphere->radius) > tol || vec::norm(frame.radial(sphere->origin)) > tol) return std::nullopt;
  const double h0 = frame.height(sphere->origin);
  std::set<Vec3, VecLess> ring;
  std::set<std::pair<Vec3, Vec3>, PairLess> seen;
  const VecLess less;
  bool row = false;
  for (const std::uint32_t k : wb.tris) {
    const csg::Tri& t = fb.tris[k];
    const std::array<const Vec3*, 3> c{&t.a, &t.b, &t.c};
    for (std::size_t i = 0; i < 3; ++i) {
      const Vec3& p = *c[i];
      const Vec3& q = *c[(i + 1) % 3];
      const double hp = frame.height(p) - h0, hq = frame.height(q) - h0;
      if (std::fabs(hp) <= tol) row = true;
      if (!(hp < -tol && hq > tol) && !(hq < -tol && hp > tol)) continue;
      if (!seen.insert(less(p, q) ? std::pair{p, q} : std::pair{q, p}).second) continue;
      const Vec3 rp = frame.radial(p), rq = frame.radial(q);
      // Only the columns: a facet's diagonal crosses the height between them.
      if (vec::norm(sub(rp, rq)) > tol) continue;
      ring.insert(vec::add(p, scale(sub(q, p), hp / (hp - hq))));
    }
  }
  if (row) return touching_ring(fb, wb, ball, frame, tol);
  if (ring.size() < 3) return std::nullopt;
  std::vector<Vec3> order(ring.begin(), ring.end());
  for (const Vec3& p : order) {
    const std::optional<double> off = surface_offset(ball, p);
    if (!off || std::fabs(*off) > tol) return std::nullopt;
  }
  std::sort(order.begin(), order.end(), [&](const Vec3& p, const Vec3& q) { return frame.angle(p) < frame.angle(q); });
  return order;
}

// Triangles (p[i], p[i+1], q[j]) and (p[i], q[j], q[j+1]) joining two closed rows, each in
// ascending angle, walking both once round in angle order.
std::vector<csg::Tri> zipped(const std::vector<Vec3>& p, const std::vector<Vec3>& q, const Frame2& frame) {
  const double a0 = frame.angle(p.front());
  const auto rel = [&](const Vec3& x) {
    double a = frame.angle(x) - a0;
    if (a < 0.0) a += kTwoPi;
    return a;
  };
  std::size_t j0 = 0;
  for (std::size_t j = 1; j < q.size(); ++j) {
    if (rel(q[j]) < rel(q[j0])) j0 = j;
  }
  const std::size_t n = p.size(), m = q.size();
  const auto pa = [&](std::size_t i) { return i == n ? kTwoPi : rel(p[i]); };
  const auto qa = [&](std::size_t j) { return j == m ? rel(q[j0]) + kTwoPi : rel(q[(j0 + j) % m]); };
  std::vector<csg::Tri> out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const Vec3& pi = p[i % n];
    const Vec3& qj = q[(j0 + j) % m];
    if (j == m || (i < n && pa(i + 1) < qa(j + 1))) {
      out.push_back({pi, p[(i + 1) % n], qj});
      ++i;
    } else {
      out.push_back({pi, qj, q[(j0 + j + 1) % m]});
      ++j;
    }
  }
  return out;
}

// Body b's wall `w` on a cylinder or cone with the ring as a row of its own: the triangles
// the ring's circle crosses go, and the band is faceted anew between the rows below and
// above it and the ring. None where the band is not one row of triangles about the axis
// between two closed rows (or a row and the apex), or has a corner on the ring's circle.
//
// With `inside` (the ring's corners are another wall's row, which this wall meets from
// within), the band also takes every triangle with a corner on the circle or further from
// the axis than the ring's chords: such a corner would poke through the other wall's facets.
std::optional<Faceted> with_ring(const Faceted& fb, const Wall& w, const std::vector<Vec3>& ring,
                                 const Frame2& frame, double tol, bool inside = false) {
  const double h0 = frame.height(ring.front());
  double inradius = kMax;
  for (std::size_t j = 0; j < ring.size(); ++j) {
    const Vec3 mid = scale(vec::add(ring[j], ring[(j + 1) % ring.size()]), 0.5);
    inradius = std::fmin(inradius, vec::norm(frame.radial(mid)));
  }
  const auto pressing = [&](const Vec3& p) {
    return std::fabs(frame.height(p) - h0) <= tol || vec::norm(frame.radial(p)) >= inradius - tol;
  };
  std::vector<std::uint32_t> band;
  for (const std::uint32_t k : w.tris) {
    const csg::Tri& t = fb.tris[k];
    double lo = kMax, hi = -kMax;
    bool pressed = false;
    for (const Vec3* p : {&t.a, &t.b, &t.c}) {
      const double h = frame.height(*p) - h0;
      if (inside && pressing(*p)) {
        pressed = true;
      } else if (std::fabs(h) <= tol) {
        return std::nullopt;
      }
      lo = std::fmin(lo, h);
      hi = std::fmax(hi, h);
    }
    if (pressed || (lo < 0.0 && hi > 0.0)) band.push_back(k);
  }
  if (band.empty()) return std::nullopt;
  // Where the wall's facets hold the ring already (columns at the ring's angles, so that
  // each of its corners and chords lies on them), the two facetings agree along it.
  const auto on_band = [&](const Vec3& q) {
    for (const std::uint32_t k : band) {
      const csg::Tri& t = fb.tris[k];
      if (vec::dist(q, closest_on_triangle(q, t.a, t.b, t.c)) <= tol) return true;
    }
    return false;
  };
  bool agree = true;
  for (std::size_t j = 0; j < ring.size() && agree; ++j) {
    const Vec3 mid = scale(vec::add(ring[j], ring[(j + 1) % ring.size()]), 0.5);
    agree = on_band(ring[j]) && on_band(mid);
  }
  if (agree) return std::nullopt;
  // The band's rows: its corners on either side, and the edges it holds once, each with
  // both ends on one side.
  std::set<Vec3, VecLess> below, above;
  const VecLess less;
  std::map<std::pair<Vec3, Vec3>, int, PairLess> uses;
  double winding = 0.0;
  for (const std::uint32_t k : band) {
    const csg::Tri& t = fb.tris[k];
    const std::array<const Vec3*, 3> c{&t.a, &t.b, &t.c};
    for (std::size_t i = 0; i < 3; ++i) {
      // A pressing corner has all its triangles in the band: it is no corner of a row.
      if (!(inside && pressing(*c[i]))) (frame.height(*c[i]) < h0 ? below : above).insert(*c[i]);
      const Vec3& p = *c[i];
      const Vec3& q = *c[(i + 1) % 3];
      ++uses[less(p, q) ? std::pair{p, q} : std::pair{q, p}];
    }
    const Vec3 n = cross(sub(t.b, t.a), sub(t.c, t.a));
    const double s = dot(n, frame.radial(vec::centroid(t.a, t.b, t.c)));
    if (winding != 0.0 && (s > 0.0) != (winding > 0.0)) return std::nullopt;
    winding = s;
  }
  if (winding == 0.0) return std::nullopt;
  const auto row = [&](const std::set<Vec3, VecLess>& side) -> std::optional<std::vector<Vec3>> {
    std::vector<Vec3> r(side.begin(), side.end());
    if (r.size() == 1) return r;
    std::sort(r.begin(), r.end(), [&](const Vec3& p, const Vec3& q) { return frame.angle(p) < frame.angle(q); });
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Vec3& p = r[i];
      const Vec3& q = r[(i + 1) % r.size()];
      const auto it = uses.find(less(p, q) ? std::pair{p, q} : std::pair{q, p});
      if (it == uses.end() || it->second != 1) return std::nullopt;
    }
    return r;
  };
  const std::optional<std::vector<Vec3>> lower = row(below), upper = row(above);
  if (!lower || !upper || (lower->size() == 1 && upper->size() == 1)) return std::nullopt;
  std::vector<csg::Tri> fresh;
  for (const std::vector<Vec3>* r : {&*lower, &*upper}) {
    if (r->size() == 1) {
      for (std::size_t j = 0; j < ring.size(); ++j) fresh.push_back({r->front(), ring[j], ring[(j + 1) % ring.size()]});
    } else {
      const std::vector<csg::Tri> z = zipped(*r, ring, frame);
      fresh.insert(fresh.end(), z.begin(), z.end());
    }
  }
  for (csg::Tri& t : fresh) {
    const Vec3 n = cross(sub(t.b, t.a), sub(t.c, t.a));
    const double s = dot(n, frame.radial(vec::centroid(t.a, t.b, t.c)));
    if (s == 0.0) return std::nullopt;
    if ((s > 0.0) != (winding > 0.0)) std::swap(t.b, t.c);
  }
  // The band's triangles leave the list; flat facets after them move up by as many.
  std::vector<char> gone(fb.tris.size(), 0);
  for (const std::uint32_t k : band) gone[k] = 1;
  std::vector<std::size_t> before(fb.tris.size() + 1, 0);
  for (std::size_t k = 0; k < fb.tris.size(); ++k) before[k + 1] = before[k] + (gone[k] ? 1 : 0);
  Faceted out = fb;
  out.tris.clear();
  out.tri_surface.clear();
  for (std::size_t k = 0; k < fb.tris.size(); ++k) {
    if (gone[k]) continue;
    out.tris.push_back(fb.tris[k]);
    out.tri_surface.push_back(fb.tri_surface[k]);
  }
  for (FlatFacet& flat : out.flats) {
    flat.first -= before[flat.first];
    flat.end -= before[flat.end];
  }
  for (const csg::Tri& t : fresh) out.push_tri(t, w.surface);
  return out;
}

}  // namespace

std::optional<Scene> tangent_rings(const Scene& scene) {
  const std::size_t n = scene.solids.size();
  if (n < 2) return std::nullopt;
  const bool any_axis = std::any_of(scene.solids.begin(), scene.solids.end(), [](const Faceted& f) {
    return std::any_of(f.surfaces.begin(), f.surfaces.end(),
                       [](const SurfaceKind& k) { return axis_of(k).has_value(); });
  });
  if (!any_axis) return std::nullopt;
  const auto [lo, hi] = corner_box(scene);
  if (!(lo[0] <= hi[0])) return std::nullopt;
  // Corners on an exact surface lie on it to the rounding of their coordinates.
  const double tol = 1e3 * snap_tolerance(lo, hi);
  std::vector<std::vector<Wall>> walls(n);
  for (std::size_t b = 0; b < n; ++b) walls[b] = curved_walls(scene.solids[b]);
  std::optional<Scene> out;
  // A ball seated in a bore has no ring of corners where it touches the bore: the bore's
  // cross-section there is given to the ball as a ring, which the bore then holds already.
  for (std::size_t b = 0; b < n; ++b) {
    for (const Wall& wb : walls[b]) {
      const std::optional<Frame2> frame = frame_of(scene.solids[b].surfaces[wb.surface]);
      if (!frame) continue;
      for (std::size_t a = 0; a < n; ++a) {
        if (a == b || scene.regions[a] == scene.regions[b]) continue;
        for (std::size_t wi = 0; wi < walls[a].size(); ++wi) {
          const Faceted& fa = out ? out->solids[a] : scene.solids[a];
          const Wall& wa = walls[a][wi];
          const SurfaceKind& ball = fa.surfaces[wa.surface];
          if (ball.tag() != SurfaceKind::kSphere || !boxes_meet(wa, wb, tol)) continue;
          const std::optional<std::vector<Vec3>> ring = seat_ring(scene.solids[b], wb, ball, *frame, tol);
          if (!ring) continue;
          std::optional<Faceted> taken = with_ring(fa, wa, *ring, *frame, tol, true);
          if (!taken) continue;
          if (!out) out = scene;
          out->solids[a] = std::move(*taken);
          walls[a] = curved_walls(out->solids[a]);
        }
      }
    }
  }
  for (std::size_t b = 0; b < n; ++b) {
    for (std::size_t wi = 0; wi < walls[b].size(); ++wi) {
      const Faceted& fb = out ? out->solids[b] : scene.solids[b];
      const Wall& wb = walls[b][wi];
      const SurfaceKind& on = fb.surfaces[wb.surface];
      const std::optional<Frame2> maybe = frame_of(on);
      if (!maybe) continue;
      const Frame2& frame = *maybe;
      std::optional<Faceted> taken;
      for (std::size_t a = 0; a < n && !taken; ++a) {
        // Solids of one region make one body there: no wall lies between them.
        if (a == b || scene.regions[a] == scene.regions[b]) continue;
        const Faceted& fa = out ? out->solids[a] : scene.solids[a];
        for (const Wall& wa : walls[a]) {
          if (!boxes_meet(wa, wb, tol)) continue;
          const std::optional<std::vector<Vec3>> ring = touching_ring(fa, wa, on, frame, tol);
          if (!ring) continue;
          taken = with_ring(fb, wb, *ring, frame, tol);
          if (taken) break;
        }
      }
      if (!taken) continue;
      if (!out) out = scene;
      out->solids[b] = std::move(*taken);
      // The wall's triangles moved: the walls of the body are read anew, and the wall,
      // now holding the ring as a row, takes no other ring at that height.
      walls[b] = curved_walls(out->solids[b]);
    }
  }
  return out;
}

}  // namespace tolvex::geom::detail
