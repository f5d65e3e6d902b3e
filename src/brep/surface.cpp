/*
 * Turns a geometric surface kind into a carrier surface and answers point queries on it.
 * `from_kind` normalises axes and makes references perpendicular to them, or fits a plane frame
 * from sample points, and checks that shared curves and surfaces are present. `eval_uv`, `normal`
 * and `project_uv` share one parametrisation per kind, and `project_uv` inverts `eval_uv`;
 * `closest` and `closest_near` return a foot point and normal, the latter reusing a seed parameter
 * for kinds searched iteratively. Discrete and tube carriers have no parametrisation: their uv
 * simply holds x and y. `project_onto_both` alternates `closest` calls on two surfaces to reach a
 * point on both.
 */
#include "brep/surface.hpp"

#include <cmath>
#include <numbers>

#include "brep/vec_internal.hpp"
#include "geom/index/discrete.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs_surface.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::brep {

using namespace vec;  // NOLINT

namespace {

// Inherits each lambda's call operator, so std::visit picks the lambda by the alternative's type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// e made perpendicular to the unit axis a, or a direction through the auxiliary axis when
// e runs along a.
V3 orthogonal_reference(const V3& a, const V3& e) {
  // Removes e's component along a; e = a leaves r = 0 and takes the fallback below.
  const V3 r = axpy(e, a, -dot(a, e));
  // 1e-24 in squared length is a length of 1e-12.
  if (norm2(r) > 1e-24) return unit_or_same(r);
  return unit_or_same(cross(a, auxiliary_axis(a)));
}

// The angle of the radial part q about the axis, from e towards w, in (-pi, pi]; 0 for q = 0.
double angle_of(const V3& q, const V3& e, const V3& w) {
  // Negated so a NaN radial part also gives 0.
  if (!(norm2(q) > 0.0)) return 0.0;
  const double u = std::atan2(dot(w, q), dot(e, q));
  // atan2 yields -pi for a negative-zero sine part; folding it to pi keeps the interval half-open.
  return u == -std::numbers::pi ? std::numbers::pi : u;
}

// Height along the axis and radial part of p about the axis through o.
struct Axial {
  double h;
  V3 q;
};
Axial axial(const V3& p, const V3& o, const V3& a) {
  const V3 d = sub(p, o);
  const double h = dot(d, a);
  // With a of unit length, q = d − h a is perpendicular to the axis.
  return {h, axpy(d, a, -h)};
}

V3 radial(double u, const V3& e, const V3& w) {
  const double c = std::cos(u);
  const double s = std::sin(u);
  // With e and w orthonormal this is the unit radial direction at angle u; u = pi/2 gives w.
  return {c * e[0] + s * w[0], c * e[1] + s * w[1], c * e[2] + s * w[2]};
}

template <class T>
const T& shared(const std::shared_ptr<const T>& p, const char* what) {
  // The reference is returned so callers can check presence alone and discard it.
  if (!p) throw InternalError(what);
  return *p;
}

Surface plane_carrier(const geom::SurfaceKind& kind, std::span<const V3> points) {
  V3 n{0.0, 0.0, 1.0};
  V3 o{0.0, 0.0, 0.0};
  bool have = false;
  if (const auto* pl = kind.as<geom::SurfaceKind::Plane>()) {
    const double l = norm(pl->normal);
    // A zero, infinite or NaN normal falls through to fitting the points.
    if (std::isfinite(l) && l > 0.0) {
      n = scale(pl->normal, 1.0 / l);
      o = pl->origin;
      have = true;
    }
  }
  if (!have) {
    // If the fit also fails, the default frame (z normal through the origin) stays.
    const geom::SurfaceKind fit = geom::SurfaceKind::plane_of(points);
    const auto* pl = fit.as<geom::SurfaceKind::Plane>();
    const double l = pl != nullptr ? norm(pl->normal) : 0.0;
    if (std::isfinite(l) && l > 0.0) {
      n = scale(pl->normal, 1.0 / l);
      o = pl->origin;
    }
  }
  V3 origin = o;
  if (!points.empty()) {
    V3 c{0.0, 0.0, 0.0};
    for (const V3& p : points) c = add(c, p);
    c = scale(c, 1.0 / static_cast<double>(points.size()));
    // The points' centroid dropped onto the plane; n = (0,0,1), o = 0 and centroid (1,2,3) give
    // (1,2,0).
    origin = axpy(c, n, -dot(sub(c, o), n));
  }
  // An offset counts when it is over 1e-10 of the points' own extent, so that a plane
  // takes the same frame at any scale.
  const double span = geom::vec::longest_side(points, 0.0);
  // Squared, so it is compared with norm2: a span of 1000 makes offsets above 1e-7 count.
  const double least = 1e-20 * span * span;
  V3 u{};
  bool found = false;
  // The first point lying off the origin sets u, so u depends on point order.
  for (const V3& p : points) {
    const V3 on = axpy(p, n, -dot(sub(p, o), n));
    const V3 off = sub(on, origin);
    if (norm2(off) > least) {
      u = unit_or_same(off);
      found = true;
      break;
    }
  }
  // With no points, or all at the origin, u comes from the auxiliary axis instead.
  if (!found) u = unit_or_same(cross(n, auxiliary_axis(n)));
  // u lies in the plane, so (u, n×u, n) is a right-handed orthonormal frame.
  return Surface::Plane{origin, u, cross(n, u), n};
}

// The speed below which a plane curve counts as standing still: 1e-15 of its mean speed,
// so that the same curve drawn at another scale stands still at the same places.
double still_speed(const geom::NurbsCurve<2>& c) { return 1e-15 * c.mean_speed(); }

// |x'y'' - y'x''| / s^3 of a plane curve's derivatives, 0 where its speed s is 0 or below
// `still`.
double plane_curvature(const std::array<double, 2>& d1, const std::array<double, 2>& d2, double still) {
  const double s = std::hypot(d1[0], d1[1]);
  // The zero test covers a curve whose mean speed, and so `still`, is 0.
  if (s < still || s == 0.0) return 0.0;
  // For x = 2cos t, y = 2sin t at t = 0: d1 = (0,2), d2 = (-2,0), giving 4/8 = 1/2.
  return std::fabs(d1[0] * d2[1] - d1[1] * d2[0]) / (s * s * s);
}

}  // namespace

std::string_view Surface::name() const {
  static constexpr std::string_view kNames[] = {"plane",    "cylinder", "sphere", "cone",     "torus",
                                                "extruded", "revolved", "nurbs",  "discrete", "tube"};
  // The names must follow the order of the variant's alternatives, as index() picks the entry.
  return kNames[kind.index()];
}

Surface Surface::from_kind(const geom::SurfaceKind& kind, std::span<const V3> points) {
  using K = geom::SurfaceKind;
  return std::visit(
      Overload{
          [&](const K::Plane&) { return plane_carrier(kind, points); },
          [&](const K::Facets&) { return plane_carrier(kind, points); },
          [](const K::Discrete& k) -> Surface {
            shared(k.surface, "discrete surface kind without its surface");
            return Discrete{k.surface};
          },
          [](const K::Cylinder& k) -> Surface {
            const V3 a = unit_or_same(k.axis);
            return Cylinder{k.origin, a, orthogonal_reference(a, k.reference), k.radius};
          },
          [](const K::Sphere& k) -> Surface {
            const V3 a = unit_or_same(k.axis);
            return Sphere{k.origin, orthogonal_reference(a, k.reference), a, k.radius};
          },
          [](const K::Cone& k) -> Surface {
            const V3 a = unit_or_same(k.axis);
            // tan(half_angle) gives back the slope, the radius gained per unit of v in eval_uv;
            // slope 1 gives pi/4.
            return Cone{k.origin, a, orthogonal_reference(a, k.reference), std::atan(k.slope)};
          },
          [](const K::Torus& k) -> Surface {
            const V3 a = unit_or_same(k.axis);
            return Torus{k.origin, a, orthogonal_reference(a, k.reference), k.major_radius, k.minor_radius};
          },
          [](const K::Extrusion& k) -> Surface {
            shared(k.profile, "extrusion kind without its profile");
            return Extrusion{k.origin, unit_or_same(k.u), unit_or_same(k.v), unit_or_same(k.h), k.profile};
          },
          [](const K::Tube& k) -> Surface {
            shared(k.path, "tube kind without its path");
            return Tube{k.radius, k.path};
          },
          [](const K::Revolution& k) -> Surface {
            shared(k.profile, "revolution kind without its meridian");
            return Revolution{k.origin, unit_or_same(k.axis), unit_or_same(k.reference), k.profile};
          },
          [](const K::Nurbs& k) -> Surface {
            shared(k.surface, "nurbs kind without its surface");
            return Nurbs{k.surface};
          },
      },
      kind.kind);
}

V3 Surface::eval_uv(Uv uv) const {
  const double u = uv[0];
  const double v = uv[1];
  return std::visit(
      Overload{
          [&](const Plane& s) { return axpy(axpy(s.origin, s.u, u), s.v, v); },
          [&](const Cylinder& s) {
            // u is the angle about the axis, v the height along it.
            return axpy(axpy(s.origin, s.axis, v), radial(u, s.reference, cross(s.axis, s.reference)), s.radius);
          },
          [&](const Sphere& s) {
            const V3 r = radial(u, s.reference, cross(s.axis, s.reference));
            // v is a latitude: v = 0 lies on the equator, v = pi/2 at the pole along the axis.
            return axpy(s.centre, add(scale(s.axis, std::sin(v)), scale(r, std::cos(v))), s.radius);
          },
          [&](const Cone& s) {
            // v is the height above the apex, not the slant length: half angle pi/4 and v = 2 give
            // radius 2.
            return axpy(axpy(s.apex, s.axis, v), radial(u, s.reference, cross(s.axis, s.reference)),
                        v * std::tan(s.half_angle));
          },
          [&](const Torus& s) {
            const V3 r = radial(u, s.reference, cross(s.axis, s.reference));
            // v turns about the tube circle, 0 on the outer equator, reaching radius R + r there.
            return axpy(axpy(s.centre, r, s.major_radius + s.minor_radius * std::cos(v)), s.axis,
                        s.minor_radius * std::sin(v));
          },
          [&](const Extrusion& s) {
            const auto xy = s.profile->eval(u);
            // The profile is drawn in the (u, v) frame vectors and swept along the direction by v.
            return axpy(axpy(axpy(s.origin, s.u, xy[0]), s.v, xy[1]), s.direction, v);
          },
          [&](const Revolution& s) {
            const auto xy = s.meridian->eval(v);
            // The meridian gives (radius, height) at v, turned about the axis by u.
            return axpy(axpy(s.origin, s.axis, xy[1]), radial(u, s.reference, cross(s.axis, s.reference)), xy[0]);
          },
          [&](const Nurbs& s) { return s.surface->eval(u, v); },
          [&](const Discrete&) { return V3{u, v, 0.0}; },
          [&](const Tube&) { return V3{u, v, 0.0}; },
      },
      kind);
}

V3 Surface::normal(Uv uv) const {
  const double u = uv[0];
  const double v = uv[1];
  return std::visit(
      Overload{
          [&](const Plane& s) { return s.normal; },
          [&](const Cylinder& s) { return radial(u, s.reference, cross(s.axis, s.reference)); },
          [&](const Sphere& s) { return unit_or_same(sub(eval_uv(uv), s.centre)); },
          [&](const Cone& s) {
            const double a = s.half_angle;
            return unit_or_same(
                sub(scale(radial(u, s.reference, cross(s.axis, s.reference)), std::cos(a)), scale(s.axis, std::sin(a))));
          },
          [&](const Torus& s) {
            const V3 r = radial(u, s.reference, cross(s.axis, s.reference));
            // Points from the major-circle point under u to the surface point.
            return unit_or_same(sub(eval_uv(uv), axpy(s.centre, r, s.major_radius)));
          },
          [&](const Extrusion& s) {
            const auto d = s.profile->ders2(u);
            const V3 t = add(scale(s.u, d.d1[0]), scale(s.v, d.d1[1]));
            // The profile tangent crossed with the sweep direction.
            return unit_or_same(cross(t, s.direction));
          },
          [&](const Revolution& s) {
            const auto d = s.meridian->ders2(v);
            const V3 r = radial(u, s.reference, cross(s.axis, s.reference));
            // The meridian tangent (r′, z′) turned by a right angle: z′ radially minus r′ along
            // the axis.
            return unit_or_same(sub(scale(r, d.d1[1]), scale(s.axis, d.d1[0])));
          },
          [&](const Nurbs& s) { return s.surface->normal(u, v); },
          [&](const Discrete&) { return V3{0.0, 0.0, 1.0}; },
          [&](const Tube&) { return V3{0.0, 0.0, 1.0}; },
      },
      kind);
}

Uv Surface::project_uv(const V3& p) const {
  return std::visit(
      Overload{
          [&](const Plane& s) {
            const V3 d = sub(p, s.origin);
            return Uv{dot(d, s.u), dot(d, s.v)};
          },
          [&](const Cylinder& s) {
            const Axial ax = axial(p, s.origin, s.axis);
            // Inverts eval_uv: angle about the axis and height along it.
            return Uv{angle_of(ax.q, s.reference, cross(s.axis, s.reference)), ax.h};
          },
          [&](const Sphere& s) {
            const V3 d = unit_or_same(sub(p, s.centre));
            // The dot is clamped because rounding can push it just outside asin's domain.
            const double lat = std::asin(std::fmin(std::fmax(dot(s.axis, d), -1.0), 1.0));
            return Uv{angle_of(d, s.reference, cross(s.axis, s.reference)), lat};
          },
          [&](const Cone& s) {
            const Axial ax = axial(p, s.apex, s.axis);
            const double c = std::cos(s.half_angle);
            // The slant to the foot point on the generator is turned back into eval_uv's height:
            // half angle pi/4, height 1 and radius 1 give slant √2 and v = 1; points behind the
            // apex clamp to 0.
            const double slant = std::fmax(ax.h * c + norm(ax.q) * std::sin(s.half_angle), 0.0);
            return Uv{angle_of(ax.q, s.reference, cross(s.axis, s.reference)), c * slant};
          },
          [&](const Torus& s) {
            const Axial ax = axial(p, s.centre, s.axis);
            return Uv{angle_of(ax.q, s.reference, cross(s.axis, s.reference)),
                      std::atan2(ax.h, norm(ax.q) - s.major_radius)};
          },
          [&](const Extrusion& s) {
            const V3 d = sub(p, s.origin);
            return Uv{s.profile->closest_param({dot(d, s.u), dot(d, s.v)}), dot(d, s.direction)};
          },
          [&](const Revolution& s) {
            const Axial ax = axial(p, s.origin, s.axis);
            return Uv{angle_of(ax.q, s.reference, cross(s.axis, s.reference)),
                      s.meridian->closest_param({norm(ax.q), ax.h})};
          },
          [&](const Nurbs& s) { return s.surface->closest_param(p); },
          [&](const Discrete&) { return Uv{p[0], p[1]}; },
          [&](const Tube&) { return Uv{p[0], p[1]}; },
      },
      kind);
}

std::pair<V3, V3> Surface::closest(const V3& p) const {
  using R = std::pair<V3, V3>;
  return std::visit(
      Overload{
          [&](const Plane& s) -> R {
            const V3 d = sub(p, s.origin);
            return {axpy(axpy(s.origin, s.u, dot(d, s.u)), s.v, dot(d, s.v)), s.normal};
          },
          [&](const Cylinder& s) -> R {
            const V3 foot = axpy(s.origin, s.axis, dot(sub(p, s.origin), s.axis));
            // s.reference is the fallback direction for a point on the axis.
            const V3 n = unit_or(sub(p, foot), s.reference);
            return {axpy(foot, n, s.radius), n};
          },
          [&](const Sphere& s) -> R {
            const V3 n = unit_or(sub(p, s.centre), s.reference);
            return {axpy(s.centre, n, s.radius), n};
          },
          [&](const Cone& s) -> R {
            const Axial ax = axial(p, s.apex, s.axis);
            const V3 rho = unit_or(ax.q, s.reference);
            const double c = std::cos(s.half_angle);
            const double sn = std::sin(s.half_angle);
            // A slant distance of 0 puts points behind the apex onto the apex.
            const double slant = std::fmax(norm(ax.q) * sn + ax.h * c, 0.0);
            // The foot lies slant along the generator; the normal is the generator turned a right
            // angle away from the axis.
            return {axpy(s.apex, add(scale(s.axis, c), scale(rho, sn)), slant), sub(scale(rho, c), scale(s.axis, sn))};
          },
          [&](const Torus& s) -> R {
            const Axial ax = axial(p, s.centre, s.axis);
            const V3 rho = unit_or(ax.q, s.reference);
            const V3 m = axpy(s.centre, rho, s.major_radius);
            // The nearest point on the major circle m, then the minor radius from m towards p.
            const V3 n = unit_or(sub(p, m), rho);
            return {axpy(m, n, s.minor_radius), n};
          },
          [&](const Extrusion&) -> R {
            // These kinds have no closed form, so they go through their parameter search.
            const Uv uv = project_uv(p);
            return {eval_uv(uv), normal(uv)};
          },
          [&](const Revolution&) -> R {
            const Uv uv = project_uv(p);
            return {eval_uv(uv), normal(uv)};
          },
          [&](const Nurbs&) -> R {
            const Uv uv = project_uv(p);
            return {eval_uv(uv), normal(uv)};
          },
          [&](const Discrete& s) -> R {
            const auto hit = s.surface->closest_facet(p);
            return {hit.point, hit.normal};
          },
          [&](const Tube& s) -> R {
            // The nearest point on the path, then one radius outward; z is the fallback for a
            // point on the path.
            const V3 c = s.path->closest_with_segment(p).point;
            const V3 n = unit_or(sub(p, c), V3{0.0, 0.0, 1.0});
            return {axpy(c, n, s.radius), n};
          },
      },
      kind);
}

Surface::Near Surface::closest_near(const V3& p, Uv seed, bool with_normal) const {
  return std::visit(
      Overload{
          [&](const Extrusion& s) -> Near {
            const V3 d = sub(p, s.origin);
            // Only the profile's parameter is searched from the seed; the height is exact.
            const Uv uv{s.profile->closest_param_near({dot(d, s.u), dot(d, s.v)}, seed[0]), dot(d, s.direction)};
            return {eval_uv(uv), normal(uv), uv};
          },
          [&](const Revolution& s) -> Near {
            const Axial ax = axial(p, s.origin, s.axis);
            const Uv uv{angle_of(ax.q, s.reference, cross(s.axis, s.reference)),
                        s.meridian->closest_param_near({norm(ax.q), ax.h}, seed[1])};
            return {eval_uv(uv), normal(uv), uv};
          },
          [&](const Nurbs& s) -> Near {
            std::array<double, 2> start = seed;
            // S at the answer is the last point the search evaluated (or the seed's), so it
            // is not evaluated again.
            V3 at = s.surface->eval(seed[0], seed[1]);
            const double d0 = dist2(p, at);
            // The search starts at the seed with its squared distance d0 and leaves its last
            // evaluated point in at.
            const geom::UvDist r = s.surface->descend(start, p, d0, &at);
            const Uv uv{r.u, r.v};
            // The normal costs extra, so callers that skip it get a zero vector.
            return {at, with_normal ? normal(uv) : V3{}, uv};
          },
          [&](const Tube& s) -> Near {
            // The seed's u names a path segment; truncation towards zero, NaN and negatives read as 0.
            const double t = std::trunc(seed[0]);
            const std::size_t hint = t > 0.0 ? saturating_cast<std::size_t>(t) : 0;
            geom::TubePath::Hit hit = s.path->closest_near(p, hint);
            // A local answer more than two radii from p is taken as the wrong stretch of path:
            // with radius 0.5, a hit 1.2 away triggers the global search.
            if (dist(p, hit.point) > 2.0 * s.radius) hit = s.path->closest_with_segment(p);
            const V3 n = unit_or(sub(p, hit.point), V3{0.0, 0.0, 1.0});
            // The segment is returned in u so the caller can pass it back as the next seed.
            return {axpy(hit.point, n, s.radius), n, Uv{static_cast<double>(hit.segment), 0.0}};
          },
          [&](const auto&) -> Near {
            const auto [q, n] = closest(p);
            // Kinds with a closed form ignore the seed and hand it back unchanged.
            return {q, n, seed};
          },
      },
      kind);
}

std::optional<std::pair<double, double>> Surface::principal_curvatures(const V3& p) const {
  using R = std::optional<std::pair<double, double>>;
  return std::visit(
      Overload{
          [&](const Plane&) -> R { return std::pair{0.0, 0.0}; },
          [&](const Cylinder& s) -> R { return std::pair{1.0 / s.radius, 0.0}; },
          [&](const Tube& s) -> R { return std::pair{1.0 / s.radius, 0.0}; },
          [&](const Sphere& s) -> R { return std::pair{1.0 / s.radius, 1.0 / s.radius}; },
          [&](const Cone& s) -> R {
            // rho is the radius at the point's height: half angle pi/4 and v = 1 give rho 1 and
            // curvature 0.707; at or behind the apex there is none.
            const double rho = project_uv(p)[1] * std::tan(s.half_angle);
            if (!(rho > 0.0)) return std::nullopt;
            return std::pair{std::cos(s.half_angle) / rho, 0.0};
          },
          [&](const Torus& s) -> R {
            const double v = project_uv(p)[1];
            const double k1 = 1.0 / s.minor_radius;
            const double k2 = std::fabs(std::cos(v) / (s.major_radius + s.minor_radius * std::cos(v)));
            // Ordered larger first: R = 3, r = 1, v = 0 give (1, 0.25).
            return std::pair{std::fmax(k1, k2), std::fmin(k1, k2)};
          },
          [&](const Extrusion& s) -> R {
            const auto d = s.profile->ders2(project_uv(p)[0]);
            // The profile's curvature across, none along the straight sweep.
            return std::pair{plane_curvature(d.d1, d.d2, still_speed(*s.profile)), 0.0};
          },
          [&](const Revolution& s) -> R {
            const auto d = s.meridian->ders2(project_uv(p)[1]);
            const double rho = d.point[0];
            const double speed = std::hypot(d.d1[0], d.d1[1]);
            const double km = plane_curvature(d.d1, d.d2, still_speed(*s.meridian));
            // Off the axis by more than 1e-12 parameter units of travel, at any scale.
            const double kp = speed > 0.0 && rho > 1e-12 * speed ? std::fabs(d.d1[1] / speed) / rho : km;
            return std::pair{std::fmax(km, kp), std::fmin(km, kp)};
          },
          [&](const Nurbs& s) -> R {
            const auto uv = s.surface->closest_param(p);
            // Curvatures at the closest parameter; the surface may return none.
            return s.surface->principal_curvatures(uv[0], uv[1]);
          },
          [&](const Discrete&) -> R { return std::nullopt; },
      },
      kind);
}

V3 project_onto_both(const Surface& a, const Surface& b, const V3& q0, double tol, int rounds) {
  V3 q = q0;
  for (int round = 0; round < rounds; ++round) {
    const auto [pa, na] = a.closest(q);
    const auto [pb, nb] = b.closest(q);
    // c is the cosine between the normals and g its squared sine; 1e-6 is an angle of about 0.001
    // radians.
    const double c = dot(na, nb);
    const double g = 1.0 - c * c;
    V3 next;
    if (g > 1e-6) {
      // The point of the line where both tangent planes meet that is nearest q.
      const double da = dot(na, sub(pa, q));
      const double db = dot(nb, sub(pb, q));
      // Solves α + cβ = da and cα + β = db, putting q + α·na + β·nb on both tangent planes with
      // the smallest step.
      const double alpha = (da - c * db) / g;
      const double beta = (db - c * da) / g;
      next = add(add(q, scale(na, alpha)), scale(nb, beta));
    } else {
      // Nearly tangent surfaces have no usable line; settle on b next to a's point.
      next = b.closest(pa).first;
    }
    // Convergence is judged on this step, yet the step is still taken before stopping.
    const bool done = norm(sub(next, q)) < tol;
    q = next;
    if (done) break;
  }
  // The last iterate is returned even without convergence; rounds ≤ 0 returns q0.
  return q;
}

}  // namespace tolvex::brep
