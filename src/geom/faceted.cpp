/*
 * Keeps a solid as a flat list of triangles, each tagged with an index into a list of surface
 * descriptions, together with flat facets that each own a contiguous range of those triangles,
 * feature edges, edge curves and a frame. Builders append a surface first and then its triangles,
 * which keeps tri_surface parallel to tris. Every affine change (turn, move, scale, mirror) goes
 * through transformed, which maps points, directions, plane normals and curves; scaled and
 * mirrored then adjust radii, surface kinds and winding. boolean runs the exact boolean on the
 * triangles and rounds its points to doubles. When rounding leaves the surface open or
 * self-crossing, it welds and repairs the mesh or reports why it cannot.
 */
#include "geom/faceted.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "csg/boolean.hpp"
#include "csg/selfcheck.hpp"
#include "exact/range.hpp"
#include "geom/index/discrete.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "geom/index/tube.hpp"
#include "geom/index/weld.hpp"
#include "geom/scene/tjunction.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "platform/hash.hpp"

namespace tolvex::geom {

using csg::PlanarFacet;
using csg::Tri;

// A unit vector square to the axis. It crosses the axis with x, or with y when the axis lies
// within about 26° of x, so the cross product never nears zero. Example: axis (0,0,2) normalises
// to (0,0,1), and its cross with (1,0,0) gives (0,1,0). A zero axis yields the zero vector.
Vec3 reference_direction(const Vec3& axis) {
  const double l2 = vec::dot(axis, axis);
  const Vec3 a = l2 > 0.0 ? vec::scale(axis, 1.0 / std::sqrt(l2)) : axis;
  const Vec3 w = std::fabs(a[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
  const Vec3 r = vec::cross(a, w);
  const double r2 = vec::dot(r, r);
  return r2 > 0.0 ? vec::scale(r, 1.0 / std::sqrt(r2)) : r;
}

// The origin is the centroid of the points. The Newell normal is twice the enclosed area and
// follows the ring's winding by the right-hand rule. Example: the square
// (0,0,0),(1,0,0),(1,1,0),(0,1,0) gives normal (0,0,2). An empty span gives origin and normal
// zero, because k is forced to 1 so nothing divides by zero.
SurfaceKind SurfaceKind::plane_of(std::span<const Vec3> points) {
  const std::size_t n = points.size();
  const double k = static_cast<double>(n > 0 ? n : 1);
  Vec3 sum{0.0, 0.0, 0.0};
  for (const Vec3& p : points) sum = vec::add(sum, p);
  const Vec3 origin{sum[0] / k, sum[1] / k, sum[2] / k};
  // Newell (1972): the area vector of a closed ring, exact for planar rings and a
  // least-squares normal for nearly planar ones.
  Vec3 normal{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& a = points[i];
    const Vec3& b = points[(i + 1) % n];
    normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
    normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
    normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return Plane{origin, normal};
}

// The tolerance is relative: 1e-9 times the largest coordinate offset of any point from the
// centroid. Points spread 5 units from it may therefore stray 5e-9 from the plane. Empty input,
// coincident or collinear points (zero normal), or any point farther away give Facets instead of a
// Plane.
SurfaceKind SurfaceKind::plane_or_facets(std::span<const Vec3> points) {
  SurfaceKind p = plane_of(points);
  const Plane& pl = std::get<Plane>(p.kind);
  double m = 0.0;
  for (const Vec3& q : points) {
    for (int i = 0; i < 3; ++i) m = std::fmax(m, std::fabs(q[i] - pl.origin[i]));
  }
  // When all points coincide, m and tol are 0, but the zero normal already forces Facets.
  const double tol = 1e-9 * m;
  const double n2 = vec::dot(pl.normal, pl.normal);
  if (points.empty() || !(n2 > 0.0)) return Facets{};
  const double len = std::sqrt(n2);
  for (const Vec3& q : points) {
    // The normal is not unit length, so the dot product is divided by its length to give a true
    // distance.
    const double d = std::fabs(vec::dot(pl.normal, vec::sub(q, pl.origin))) / len;
    if (!(d <= tol)) return Facets{};  // also refuses NaN distances
  }
  return p;
}

// The reference direction is derived from the axis, and the axis itself is stored unnormalised.
SurfaceKind SurfaceKind::cylinder(const Vec3& origin, const Vec3& axis, double radius) {
  return Cylinder{origin, axis, reference_direction(axis), radius};
}

// The origin and the unit normal. There is nothing for a non-plane kind, or for a normal whose
// length is zero, NaN or infinite.
std::optional<std::pair<Vec3, Vec3>> SurfaceKind::plane() const {
  const Plane* p = as<Plane>();
  if (p == nullptr) return std::nullopt;
  const double l = vec::norm(p->normal);
  if (!(l > 0.0) || !std::isfinite(l)) return std::nullopt;
  return std::pair{p->origin, vec::scale(p->normal, 1.0 / l)};
}

// The summed cross products give the triangles' total area vector, twice their area. The facet's
// polygon is wound to agree with it, so the polygon and its triangles face the same way. The flat
// then records the half-open range [first, end) of the triangles just appended.
void Faceted::push_flat(PlanarFacet facet, std::span<const Tri> triangles, std::uint32_t s) {
  Vec3 n{0.0, 0.0, 0.0};
  for (const Tri& t : triangles) n = vec::add(n, vec::cross(vec::sub(t.b, t.a), vec::sub(t.c, t.a)));
  PlanarFacet wound = facet.wound_about(n);
  const std::size_t first = tris.size();
  for (const Tri& t : triangles) push_tri(t, s);
  flats.push_back(FlatFacet{std::move(wound), first, tris.size(), s});
}

// Returns the new surface's index, which is the value push_tri and push_flat expect as s.
std::uint32_t Faceted::push_surface(SurfaceKind kind) {
  surfaces.push_back(std::move(kind));
  return static_cast<std::uint32_t>(surfaces.size() - 1);
}

// Both vectors grow together, so index i of tri_surface always names the surface of tris[i].
void Faceted::push_tri(const Tri& t, std::uint32_t s) {
  tris.push_back(t);
  tri_surface.push_back(s);
}

namespace {

// A loop mapped point by point, a point kept only when it differs from the one kept
// before it, and trailing copies of the first point removed.
std::vector<Vec3> cleaned_loop(const std::vector<Vec3>& loop, const std::function<Vec3(const Vec3&)>& f) {
  // Only neighbouring copies collapse. Example: A,B,B,C,A maps (identically) to A,B,C,A, and the
  // trailing A then goes, leaving A,B,C.
  std::vector<Vec3> out;
  out.reserve(loop.size());
  for (const Vec3& p : loop) {
    const Vec3 q = f(p);
    if (out.empty() || out.back() != q) out.push_back(q);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

}  // namespace

// Maps every stored point through f. Surfaces are copied unchanged. Triangles that f makes
// degenerate are dropped, and new_index records where each surviving triangle landed, so flats can
// be renumbered.
Faceted Faceted::with_points(const std::function<Vec3(const Vec3&)>& f) const {
  Faceted out;
  out.points.reserve(points.size());
  for (const Vec3& p : points) out.points.push_back(f(p));
  out.surfaces = surfaces;
  out.features.reserve(features.size());
  for (const auto& [a, b] : features) out.features.push_back({f(a), f(b)});
  out.curves.reserve(curves.size());
  for (const EdgeCurve& c : curves) {
    EdgeCurve m{c.kind, {}};
    m.polyline.reserve(c.polyline.size());
    for (const Vec3& p : c.polyline) m.polyline.push_back(f(p));
    out.curves.push_back(std::move(m));
  }
  out.frame = frame;

  constexpr std::size_t kDropped = static_cast<std::size_t>(-1);
  std::vector<std::size_t> new_index(tris.size(), kDropped);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const Tri t{f(tris[i].a), f(tris[i].b), f(tris[i].c)};
    if (t.is_degenerate()) continue;
    new_index[i] = out.tris.size();
    // at() throws if tri_surface is shorter than tris, rather than reading past it.
    out.push_tri(t, tri_surface.at(i));
  }

  for (const FlatFacet& ff : flats) {
    // A flat with an empty range starts as not kept. Otherwise it survives only if none of its
    // triangles were dropped and they still sit back to back in out.tris.
    bool kept = ff.first < ff.end;
    for (std::size_t i = ff.first; kept && i < ff.end; ++i) {
      if (new_index.at(i) == kDropped) kept = false;
      else if (i > ff.first && new_index[i] != new_index[i - 1] + 1) kept = false;
    }
    if (!kept) continue;
    std::vector<Vec3> outer = cleaned_loop(ff.polygon.outer(), f);
    // A loop that f collapses to fewer than three distinct points encloses nothing, so the whole
    // flat goes. Holes that collapse are dropped one by one instead.
    if (outer.size() < 3) continue;
    std::vector<std::vector<Vec3>> holes;
    for (const auto& h : ff.polygon.holes()) {
      std::vector<Vec3> hole = cleaned_loop(h, f);
      if (hole.size() > 2) holes.push_back(std::move(hole));
    }
    // The new range runs from the first triangle's new index to one past the last's, which the
    // contiguity check guarantees is the same length as before.
    out.flats.push_back(FlatFacet{PlanarFacet::with_holes(std::move(outer), std::move(holes)),
                                  new_index[ff.first], new_index[ff.end - 1] + 1, ff.surface});
  }
  return out;
}

namespace {

// point applies the full map for positions; linear leaves out the translation, for directions and
// axes.
struct Affine {
  Mat3 m;
  Vec3 t;
  Vec3 point(const Vec3& p) const { return vec::add(vec::mul(m, p), t); }
  Vec3 linear(const Vec3& w) const { return vec::mul(m, w); }
};

// Entry (i, j) is (-1)^(i+j) times the minor without row i and column j: det(M)·M^-T,
// the map that keeps a plane normal square to the mapped plane.
Mat3 cofactor(const Mat3& m) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // r0 and r1 are the two rows other than i, in increasing order. For i = 1 they are 0 and 2;
      // for i = 0, 1 and 2; for i = 2, 0 and 1. Columns are chosen the same way from j.
      const int r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2;
      const int c0 = j == 0 ? 1 : 0, c1 = j == 2 ? 1 : 2;
      const double minor = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
      c[i][j] = ((i + j) % 2 == 0) ? minor : -minor;
    }
  }
  return c;
}

// A zero vector comes back unchanged instead of becoming NaN.
Vec3 unit_or_same(const Vec3& w) {
  const double l2 = vec::dot(w, w);
  return l2 > 0.0 ? vec::scale(w, 1.0 / std::sqrt(l2)) : w;
}

// Positions go through point and directions through linear. Reference directions are renormalised,
// while axes stay as mapped, except the sphere's. Radii, slopes and profiles are left alone here;
// scaled fixes them for uniform scales. Shared surface data is rebuilt from mapped points rather
// than altered, so the source Faceted keeps its own.
SurfaceKind map_kind(const SurfaceKind& kind, const Affine& a, const Mat3& cof) {
  using K = SurfaceKind;
  return std::visit(
      [&](const auto& k) -> SurfaceKind {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Plane>) {
          // The cofactor matrix maps u×v to (Mu)×(Mv), so the mapped normal stays square to the
          // mapped plane without inverting M.
          return K::Plane{a.point(k.origin), vec::mul(cof, k.normal)};
        } else if constexpr (std::is_same_v<T, K::Facets>) {
          return k;
        } else if constexpr (std::is_same_v<T, K::Discrete>) {
          std::vector<Vec3> pts;
          pts.reserve(k.surface->points().size());
          for (const Vec3& p : k.surface->points()) pts.push_back(a.point(p));
          return K::Discrete{std::make_shared<const DiscreteSurface>(std::move(pts), k.surface->triangles())};
        } else if constexpr (std::is_same_v<T, K::Cylinder>) {
          return K::Cylinder{a.point(k.origin), a.linear(k.axis), unit_or_same(a.linear(k.reference)), k.radius};
        } else if constexpr (std::is_same_v<T, K::Cone>) {
          return K::Cone{a.point(k.origin), a.linear(k.axis), unit_or_same(a.linear(k.reference)), k.slope};
        } else if constexpr (std::is_same_v<T, K::Torus>) {
          return K::Torus{a.point(k.origin), a.linear(k.axis), unit_or_same(a.linear(k.reference)),
                          k.major_radius, k.minor_radius};
        } else if constexpr (std::is_same_v<T, K::Sphere>) {
          return K::Sphere{a.point(k.origin), unit_or_same(a.linear(k.axis)), unit_or_same(a.linear(k.reference)),
                           k.radius};
        } else if constexpr (std::is_same_v<T, K::Extrusion>) {
          // The extrusion's frame vectors u, v and h move linearly, and its profile pointer is
          // shared as it was.
          return K::Extrusion{a.point(k.origin), a.linear(k.u), a.linear(k.v), a.linear(k.h), k.profile};
        } else if constexpr (std::is_same_v<T, K::Tube>) {
          std::vector<Vec3> nodes;
          nodes.reserve(k.path->nodes().size());
          for (const Vec3& p : k.path->nodes()) nodes.push_back(a.point(p));
          // Only the path's nodes move; the tube's radius is copied unchanged.
          return K::Tube{k.radius, std::make_shared<const TubePath>(std::move(nodes))};
        } else if constexpr (std::is_same_v<T, K::Revolution>) {
          return K::Revolution{a.point(k.origin), a.linear(k.axis), a.linear(k.reference), k.profile};
        } else {
          static_assert(std::is_same_v<T, K::Nurbs>);
          // Rational B-splines are affine invariant, so mapping the control points alone maps the
          // surface exactly; degrees, knots, counts and weights are reused.
          const NurbsSurface& s = *k.surface;
          std::vector<Vec3> controls;
          controls.reserve(s.controls().size());
          for (const Vec3& p : s.controls()) controls.push_back(a.point(p));
          // Only the control points change, so the constructor cannot refuse; make()
          // stops with its message should it ever do.
          return K::Nurbs{std::make_shared<const NurbsSurface>(
              NurbsSurface::make(s.degrees(), s.knots(), s.counts(), std::move(controls), s.weights()))};
        }
      },
      kind.kind);
}

// The same mapping for edge curves: centres and points via point, axes, directions and references
// via linear, radii unchanged.
EdgeCurve::Kind map_curve(const EdgeCurve::Kind& kind, const Affine& a) {
  using C = EdgeCurve;
  return std::visit(
      [&](const auto& k) -> EdgeCurve::Kind {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, C::Line>) {
          return C::Line{a.point(k.point), a.linear(k.direction)};
        } else if constexpr (std::is_same_v<T, C::Circle>) {
          return C::Circle{a.point(k.centre), a.linear(k.axis), a.linear(k.reference), k.radius};
        } else if constexpr (std::is_same_v<T, C::Ellipse>) {
          return C::Ellipse{a.point(k.centre), a.linear(k.axis), a.linear(k.reference), k.major_radius,
                            k.minor_radius};
        } else {
          static_assert(std::is_same_v<T, C::Spline>);
          const NurbsCurve<3>& c = *k.curve;
          std::vector<Vec3> controls;
          controls.reserve(c.controls().size());
          for (const Vec3& p : c.controls()) controls.push_back(a.point(p));
          // A spline whose rebuild fails stops with InternalError carrying the curve's error text.
          auto made = NurbsCurve<3>::try_from_parts(c.degree(), c.knots(), std::move(controls), c.weights());
          if (!made) throw InternalError(std::string(made.error().text()));
          return C::Spline{std::make_shared<const NurbsCurve<3>>(std::move(*made))};
        }
      },
      kind);
}

// Applies the full affine map (translation included) to each point in order.
std::vector<Vec3> map_loop(const std::vector<Vec3>& loop, const Affine& a) {
  std::vector<Vec3> out;
  out.reserve(loop.size());
  for (const Vec3& p : loop) out.push_back(a.point(p));
  return out;
}

// Every triangle and every flat polygon turned round, ranges and surfaces kept.
void reverse_orientation(Faceted& s) {
  // Swapping two corners reverses the cyclic order, so the triangle faces the other way.
  for (Tri& t : s.tris) std::swap(t.b, t.c);
  for (FlatFacet& f : s.flats) f.polygon = f.polygon.reversed();
}

}  // namespace

// Triangles map one to one, so tri_surface and every flat's [first, end) range carry over
// unchanged until the collapse check below.
Faceted Faceted::transformed(const Mat3& m, const Vec3& t) const {
  const Affine a{m, t};
  const Mat3 cof = cofactor(m);
  Faceted out;
  out.points = map_loop(points, a);
  out.tris.reserve(tris.size());
  for (const Tri& tr : tris) out.tris.push_back(Tri{a.point(tr.a), a.point(tr.b), a.point(tr.c)});
  out.tri_surface = tri_surface;
  out.surfaces.reserve(surfaces.size());
  for (const SurfaceKind& k : surfaces) out.surfaces.push_back(map_kind(k, a, cof));
  out.flats.reserve(flats.size());
  for (const FlatFacet& f : flats) {
    std::vector<std::vector<Vec3>> holes;
    holes.reserve(f.polygon.holes().size());
    for (const auto& h : f.polygon.holes()) holes.push_back(map_loop(h, a));
    out.flats.push_back(FlatFacet{PlanarFacet::with_holes(map_loop(f.polygon.outer(), a), std::move(holes)), f.first,
                                  f.end, f.surface});
  }
  out.features.reserve(features.size());
  for (const auto& [p, q] : features) out.features.push_back({a.point(p), a.point(q)});
  out.curves.reserve(curves.size());
  for (const EdgeCurve& c : curves) out.curves.push_back(EdgeCurve{map_curve(c.kind, a), map_loop(c.polyline, a)});
  // The new transform is composed onto the existing frame through then.
  out.frame = frame.then(m, t);
  // A boolean's rounding can leave corners a unit in the last place apart, and a turn or a
  // move can lay them onto one double: the triangle between them has lost its area, and
  // every exact test that needs its plane would stop on it. Such triangles go as the
  // snap's point map drops the ones it collapses; most maps collapse none.
  const bool collapsed = std::ranges::any_of(out.tris, [](const Tri& tr) { return tr.is_degenerate(); });
  // The identity map through with_points drops exactly the degenerate triangles and renumbers the
  // flats to match.
  if (collapsed) return out.with_points([](const Vec3& p) { return p; });
  return out;
}

// Scales by a, b and c along x, y and z about centre. A zero factor is refused, since it would
// flatten the body.
std::expected<Faceted, Error> Faceted::scaled(const Vec3& factors, const Vec3& centre) const {
  const auto [a, b, c] = factors;
  if (a == 0.0 || b == 0.0 || c == 0.0) return std::unexpected(Error::invalid("scale factors must be nonzero"));
  const Mat3 m{{{a, 0.0, 0.0}, {0.0, b, 0.0}, {0.0, 0.0, c}}};
  // The translation keeps centre fixed. Example: a = 2 with centre x = 1 maps x = 1 to 2·1 + (1 −
  // 2)·1 = 1.
  const Vec3 t{(1.0 - a) * centre[0], (1.0 - b) * centre[1], (1.0 - c) * centre[2]};
  Faceted s = transformed(m, t);
  using K = SurfaceKind;
  // Under a uniform scale, radii grow by |f|. A negative uniform factor is a point reflection, and
  // its radii must stay positive.
  if (a == b && c == b) {
    const double f = std::fabs(a);
    for (SurfaceKind& kind : s.surfaces) {
      if (auto* cy = kind.as<K::Cylinder>()) cy->radius *= f;
      else if (auto* sp = kind.as<K::Sphere>()) sp->radius *= f;
      else if (auto* to = kind.as<K::Torus>()) {
        to->major_radius *= f;
        to->minor_radius *= f;
      } else if (kind.as<K::Extrusion>()) {
        kind = K::Facets{};
      } else if (auto* tu = kind.as<K::Tube>()) {
        tu->radius *= f;
      } else if (auto* rv = kind.as<K::Revolution>()) {
        // The revolution profile's 2D control points are scaled by f. Its axis and reference,
        // which transformed stretched by a, are made unit again.
        const NurbsCurve<2>& old = *rv->profile;
        std::vector<std::array<double, 2>> controls;
        controls.reserve(old.controls().size());
        for (const auto& p : old.controls()) controls.push_back({p[0] * f, p[1] * f});
        auto made = NurbsCurve<2>::try_from_parts(old.degree(), old.knots(), std::move(controls), old.weights());
        if (!made) throw InternalError(std::string(made.error().text()));
        rv->profile = std::make_shared<const NurbsCurve<2>>(std::move(*made));
        rv->axis = unit_or_same(rv->axis);
        rv->reference = unit_or_same(rv->reference);
      }
    }
    // The B-rep takes a matched circle's or ellipse's radii as they stand, so they follow
    // the scale like the centres and polylines do.
    for (EdgeCurve& curve : s.curves) {
      if (auto* ci = std::get_if<EdgeCurve::Circle>(&curve.kind)) ci->radius *= f;
      else if (auto* el = std::get_if<EdgeCurve::Ellipse>(&curve.kind)) {
        el->major_radius *= f;
        el->minor_radius *= f;
      }
    }
  } else {
    for (SurfaceKind& kind : s.surfaces) {
      const auto tag = kind.tag();
      // Every kind whose tag lies from kCylinder to kRevolution becomes plain facets, since its
      // radii no longer describe the stretched shape.
      if (tag >= K::kCylinder && tag <= K::kRevolution) kind = K::Facets{};
    }
    // A circle or ellipse under a non-uniform scale is no longer the curve its record
    // describes; the B-rep recovers such an edge from its surfaces instead.
    std::erase_if(s.curves, [](const EdgeCurve& curve) {
      return std::holds_alternative<EdgeCurve::Circle>(curve.kind) ||
             std::holds_alternative<EdgeCurve::Ellipse>(curve.kind);
    });
  }
  // A negative product of factors is a negative determinant, that is, a mirror, which would turn
  // every face inward. Example: (−1,1,1) reverses the winding; (−1,−1,1) is a half turn about z
  // and does not.
  if (a * b * c < 0.0) reverse_orientation(s);
  return s;
}

// Turns by angle in radians about the line through centre along axis, counterclockwise when the
// axis points at the viewer. A zero or NaN axis is refused.
std::expected<Faceted, Error> Faceted::rotated(const Vec3& centre, const Vec3& axis, double angle) const {
  const double l2 = vec::dot(axis, axis);
  if (!(l2 > 0.0)) return std::unexpected(Error::invalid("rotation axis must be nonzero"));
  const Vec3 k = vec::scale(axis, 1.0 / std::sqrt(l2));
  const double c = std::cos(angle), s = std::sin(angle), m = 1.0 - c;
  // Rodrigues' rotation formula as a matrix.
  const Mat3 r{{{c + m * k[0] * k[0], m * k[0] * k[1] - s * k[2], m * k[0] * k[2] + s * k[1]},
                {m * k[0] * k[1] + s * k[2], c + m * k[1] * k[1], m * k[1] * k[2] - s * k[0]},
                {m * k[0] * k[2] - s * k[1], m * k[1] * k[2] + s * k[0], c + m * k[2] * k[2]}}};
  // The translation centre − R·centre keeps every point of the axis line fixed.
  return transformed(r, vec::sub(centre, vec::mul(r, centre)));
}

// h = I − 2nnᵀ reflects across the plane through the origin with unit normal n. The translation
// point − h·point moves that plane onto the one through point.
std::expected<Faceted, Error> Faceted::mirrored(const Vec3& normal, const Vec3& point) const {
  const double l2 = vec::dot(normal, normal);
  if (!(l2 > 0.0)) return std::unexpected(Error::invalid("mirror normal must be nonzero"));
  const Vec3 n = vec::scale(normal, 1.0 / std::sqrt(l2));
  Mat3 h{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) h[i][j] = (i == j ? 1.0 : 0.0) - 2.0 * n[i] * n[j];
  }
  Faceted s = transformed(h, vec::sub(point, vec::mul(h, point)));
  // A reflection always has determinant −1, so the winding is always reversed.
  reverse_orientation(s);
  return s;
}

namespace {

using Tri3 = std::array<std::uint32_t, 3>;

// A rounded mesh over its vertices; origin[k] is the result triangle of the exact boolean
// that triangle k comes from.
struct RoundedMesh {
  // The welded vertex positions that tris index into.
  std::vector<Vec3> vertices;
  std::vector<Tri3> tris;
  // Parallel to tris: each entry is the index of the boolean's result triangle that the mesh
  // triangle came from.
  std::vector<std::uint32_t> origin;
};

// Why the rounded mesh is not a closed surface without improper contacts, with the first
// triangle concerned; nothing when it is. Closed: every edge is run as often one way as
// the other (two solids that touch along an edge give it four triangles, and that is no
// hole).
std::optional<std::pair<std::string, std::uint32_t>> unsound(const RoundedMesh& m) {
  struct Run {
    std::array<std::uint32_t, 2> edge;
    std::uint32_t tri;
    auto operator<=>(const Run&) const = default;
  };
  std::vector<Run> runs;
  runs.reserve(m.tris.size() * 3);
  for (std::size_t k = 0; k < m.tris.size(); ++k) {
    const Tri3& t = m.tris[k];
    // Every triangle contributes its three directed edges, so a closed mesh has each edge run as
    // often in both directions.
    for (int i = 0; i < 3; ++i) runs.push_back({{t[i], t[(i + 1) % 3]}, static_cast<std::uint32_t>(k)});
  }
  std::sort(runs.begin(), runs.end());
  const auto count = [&](const std::array<std::uint32_t, 2>& e) {
    // Tri 0 is the smallest key, so lower_bound lands on the first run of edge e.
    const auto lo = std::lower_bound(runs.begin(), runs.end(), Run{e, 0});
    auto hi = lo;
    while (hi != runs.end() && hi->edge == e) ++hi;
    return hi - lo;
  };
  std::optional<std::uint32_t> open;
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t j = i;
    while (j < runs.size() && runs[j].edge == runs[i].edge) ++j;
    const std::array<std::uint32_t, 2>& e = runs[i].edge;
    // Example: (3,7) run twice and (7,3) twice is closed, as where two solids touch. (3,7) once
    // and (7,3) never is open. Runs are sorted, so runs[i].tri is the group's lowest triangle, and
    // open keeps the lowest over all failing groups.
    if (count({e[1], e[0]}) != static_cast<std::ptrdiff_t>(j - i)) open = open ? std::min(*open, runs[i].tri) : runs[i].tri;
    i = j;
  }
  if (open) return std::pair{std::string("the result is not closed once rounded to doubles"), *open};
  // Closure passes, so only pairs of triangles that meet improperly can remain. The first pair's
  // first triangle is reported.
  const auto pairs = csg::improper_pairs(m.vertices, m.tris);
  if (!pairs.empty()) {
    return std::pair{
        tolvex::format("{} pairs of the result's triangles meet improperly once rounded to doubles", pairs.size()),
        pairs.front()[0]};
  }
  return std::nullopt;
}

// Drops each pair of triangles over the same three vertices wound opposite ways (two
// faces the rounding laid onto each other, whose contributions cancel); whether any went.
bool drop_cancelling_pairs(RoundedMesh& m) {
  const std::size_t n = m.tris.size();
  std::vector<std::pair<Tri3, std::uint32_t>> keyed;
  keyed.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    Tri3 t = m.tris[k];
    std::sort(t.begin(), t.end());
    keyed.emplace_back(t, static_cast<std::uint32_t>(k));
  }
  std::sort(keyed.begin(), keyed.end());
  // Whether triangle k runs its sorted corners in cyclic order.
  const auto ascending = [&](std::uint32_t k) {
    const Tri3& t = m.tris[k];
    // For sorted corners x < y < z, the rotations of (x,y,z) have exactly two rises among the
    // three neighbouring comparisons, and the reversed rotations have one. Example: (2,5,9) has 2,
    // and (2,9,5) has 1.
    return (t[0] < t[1]) + (t[1] < t[2]) + (t[2] < t[0]) == 2;
  };
  std::vector<bool> drop(n, false);
  bool any = false;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i;
    std::vector<std::uint32_t> up, down;
    for (; j < keyed.size() && keyed[j].first == keyed[i].first; ++j) {
      (ascending(keyed[j].second) ? up : down).push_back(keyed[j].second);
    }
    // Copies are cancelled up to the smaller count. Example: three triangles one way and one the
    // other lose one pair, and two stay.
    for (std::size_t p = 0; p < std::min(up.size(), down.size()); ++p) {
      drop[up[p]] = drop[down[p]] = true;
      any = true;
    }
    i = j;
  }
  if (!any) return false;
  // Survivors are compacted in place in their original order, with origin kept parallel to tris.
  std::size_t w = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (drop[k]) continue;
    m.tris[w] = m.tris[k];
    m.origin[w] = m.origin[k];
    ++w;
  }
  m.tris.resize(w);
  m.origin.resize(w);
  return true;
}

// The rounded result repaired as the scene assembly repairs its rounded complex: points
// closer than 10⁻¹² of the box diagonal welded (the exact input corners claiming their
// places first), triangles the weld collapses dropped, faces laid onto each other with
// opposite windings dropped in pairs, and T-junctions split, until a round changes
// nothing.
std::expected<RoundedMesh, std::string> repaired(const csg::BooleanResult& r, std::span<const Vec3> pts) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Vec3 lo{kMax, kMax, kMax};
  Vec3 hi{-kMax, -kMax, -kMax};
  for (const Vec3& p : pts) vec::grow(lo, hi, p);
  const double diag = pts.empty() ? 1.0 : vec::norm(vec::sub(hi, lo));
  // The floor at the smallest normal double keeps the tolerance positive when all points coincide.
  // Example: a box diagonal of 100 gives a weld tolerance of 1e-10.
  const double tol = std::fmax(diag, std::numeric_limits<double>::min()) * 1e-12;

  RoundedMesh m;
  const std::vector<std::uint32_t> remap =
      weld_points(pts, tol, m.vertices, [&](std::size_t i) { return r.points[i].is_explicit(); });
  for (std::size_t k = 0; k < r.tris.size(); ++k) {
    const Tri3 t{remap[r.tris[k][0]], remap[r.tris[k][1]], remap[r.tris[k][2]]};
    // A triangle that the weld folds onto two or one vertex has no area and is dropped.
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    m.tris.push_back(t);
    m.origin.push_back(static_cast<std::uint32_t>(k));
  }
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const bool dropped = drop_cancelling_pairs(m);
    // prior is taken after the pair drop, so the comparison sees only what the T-junction repair
    // changed. dropped covers the rest.
    const std::vector<Tri3> prior = m.tris;
    if (auto t = repair_t_junctions(m.vertices, tol, m.tris, m.origin); !t) return std::unexpected(t.error().message);
    // The loop stops after at most eight rounds even if changes continue. The caller checks the
    // result for soundness.
    if (!dropped && m.tris == prior) break;
  }
  return m;
}

}  // namespace

// The output inherits a's points, features, curves and frame, and carries no flats. Its surfaces
// are a's followed by b's.
std::expected<Faceted, csg::ArrangeError> Faceted::boolean(const Faceted& a, const Faceted& b, std::uint8_t op) {
  auto r = csg::boolean(a.tris, b.tris, op);
  if (!r) return std::unexpected(std::move(r.error()));
  std::vector<Vec3> pts;
  pts.reserve(r->points.size());
  for (const exact::Point3& p : r->points) {
    const auto q = p.approx();
    // A point of the exact result that has no double approximation stops with InternalError.
    if (!q) throw InternalError("boolean vertices are valid points");
    pts.push_back(*q);
  }
  Faceted out;
  out.points = a.points;
  out.features = a.features;
  out.curves = a.curves;
  out.frame = a.frame;
  out.surfaces = a.surfaces;
  out.surfaces.insert(out.surfaces.end(), b.surfaces.begin(), b.surfaces.end());
  const std::size_t na = a.tris.size();
  const auto a_kinds = static_cast<std::uint32_t>(a.surfaces.size());
  // Result triangles name their source by one index over a's triangles followed by b's. b's
  // surface indices are shifted past a's surfaces. Example: with 10 triangles and 4 surfaces in a,
  // source 12 gets b.tri_surface[2] + 4.
  const auto surface_of = [&](std::size_t q) {
    if (q < na) {
      if (q >= a.tri_surface.size()) throw InternalError("a source triangle has a surface index");
      return a.tri_surface[q];
    }
    if (q - na >= b.tri_surface.size()) throw InternalError("a source triangle has a surface index");
    return b.tri_surface[q - na] + a_kinds;
  };

  // The plain rounding: each exact point to its nearest doubles, points that round alike
  // joined, triangles that lose their area dropped. Most results come through it whole.
  RoundedMesh plain;
  {
    std::unordered_map<std::array<std::uint64_t, 3>, std::uint32_t, tolvex::WordsHash> ids;
    std::vector<std::uint32_t> id_of(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Vec3& p = pts[i];
      // Adding +0.0 turns −0 into +0, so a coordinate of −0 and one of 0 share a key while other
      // values are matched bit for bit.
      const std::array<std::uint64_t, 3> key{std::bit_cast<std::uint64_t>(p[0] + 0.0),
                                             std::bit_cast<std::uint64_t>(p[1] + 0.0),
                                             std::bit_cast<std::uint64_t>(p[2] + 0.0)};
      const auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(plain.vertices.size()));
      if (fresh) plain.vertices.push_back(p);
      id_of[i] = it->second;
    }
    for (std::size_t i = 0; i < r->tris.size(); ++i) {
      const auto& t = r->tris[i];
      // Degeneracy is judged on the rounded doubles, so a triangle whose corners rounded onto one
      // line is dropped here.
      if (Tri{pts.at(t[0]), pts.at(t[1]), pts.at(t[2])}.is_degenerate()) continue;
      plain.tris.push_back({id_of[t[0]], id_of[t[1]], id_of[t[2]]});
      plain.origin.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (!unsound(plain)) {
    // Each point as it rounded, -0 and all.
    for (const std::uint32_t i : plain.origin) {
      const auto& t = r->tris[i];
      out.push_tri({pts[t[0]], pts[t[1]], pts[t[2]]}, surface_of(r->sources.at(i)));
    }
    return out;
  }
  {
    // The rounding broke the surface: mend it, or say that it cannot be mended rather
    // than hand on a surface that is open or runs through itself.
    auto m = repaired(*r, pts);
    // A failed T-junction repair is reported against source triangle 0, with its message appended.
    if (!m) {
      return std::unexpected(
          csg::ArrangeError{"the result rounded to doubles could not be repaired: " + m.error(), 0});
    }
    if (const auto why = unsound(*m)) {
      // A surface still unsound after repair is reported against the source triangle of the
      // offending rounded triangle.
      const std::size_t q = r->sources.at(m->origin.at(why->second));
      return std::unexpected(csg::ArrangeError{why->first, q});
    }
    for (std::size_t k = 0; k < m->tris.size(); ++k) {
      const Tri3& t = m->tris[k];
      out.push_tri({m->vertices[t[0]], m->vertices[t[1]], m->vertices[t[2]]}, surface_of(r->sources.at(m->origin[k])));
    }
  }
  return out;
}

// Feeds every point, triangle corner, flat polygon corner and feature end into one RangeCheck.
// Returns whatever problem it reports for subject, or nothing.
std::optional<std::string> range_problem(const Faceted& body, std::string_view subject) {
  exact::RangeCheck check;
  for (const Vec3& p : body.points) check.add(p);
  for (const Tri& t : body.tris) {
    check.add(t.a);
    check.add(t.b);
    check.add(t.c);
  }
  for (const FlatFacet& ff : body.flats) {
    for (const Vec3& p : ff.polygon.outer()) check.add(p);
    for (const auto& hole : ff.polygon.holes()) {
      for (const Vec3& p : hole) check.add(p);
    }
  }
  for (const auto& [a, b] : body.features) {
    check.add(a);
    check.add(b);
  }
  return check.problem(subject);
}

}  // namespace tolvex::geom
