/*
 * Measures, in doubles, where a point stands against a plane or an analytic curved surface.
 * about_axis splits the point's offset from an axis origin into a height along the unit axis and a
 * radial remainder, and the cylinder, cone and torus branches of all three queries build on it.
 * surface_foot projects the point onto the surface, surface_normal gives the unit normal at that
 * foot, and surface_offset gives the signed distance along that normal. Each query tries the
 * SurfaceKind against each kind in turn, and returns none for other kinds or where it would divide
 * by a zero length.
 */
#include "geom/analytic.hpp"

#include <cmath>

#include "geom/vec.hpp"

namespace tolvex::geom {

using vec::add;
using vec::dot;
using vec::norm;
using vec::scale;
using vec::sub;

namespace {

// The zero vector is the fallback, so a degenerate axis or normal comes back as zero, and the
// plane branches catch it with dot(n, n) == 0.
Vec3 unit(const Vec3& v) { return vec::unit_or(v, Vec3{0.0, 0.0, 0.0}); }

}  // namespace

// Example: p = (3, 4, 5), origin 0 and axis (0, 0, 2) give the unit axis (0, 0, 1), height 5 and
// radial (3, 4, 0). With a zero axis the height is 0 and radial is the whole offset.
AboutAxis about_axis(const Vec3& p, const Vec3& origin, const Vec3& axis) {
  const Vec3 a = unit(axis);
  const Vec3 w = sub(p, origin);
  const double h = dot(w, a);
  return {a, h, sub(w, scale(a, h))};
}

std::optional<Vec3> surface_foot(const SurfaceKind& kind, const Vec3& p) {
  if (const auto* f = kind.as<SurfaceKind::Plane>()) {
    const Vec3 n = unit(f->normal);
    if (dot(n, n) == 0.0) return std::nullopt;
    // Subtracts the signed distance along the unit normal; for the plane z = 0 with normal (0, 0,
    // 1), p = (1, 2, 3) has its foot at (1, 2, 0).
    return sub(p, scale(n, dot(sub(p, f->origin), n)));
  }
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    const auto [a, h, radial] = about_axis(p, c->origin, c->axis);
    const double r = norm(radial);
    // The negated comparisons also turn away NaN. A zero r means p lies on the axis, where every
    // direction is equally near.
    if (!(r > 0.0) || !(c->radius > 0.0)) return std::nullopt;
    // Example: radius 2 about the z axis, p = (3, 4, 7): h = 7, r = 5, and the foot is (1.2, 1.6,
    // 7).
    return add(add(c->origin, scale(a, h)), scale(radial, c->radius / r));
  }
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) {
    const Vec3 w = sub(p, s->origin);
    const double r = norm(w);
    if (!(r > 0.0) || !(s->radius > 0.0)) return std::nullopt;
    return add(s->origin, scale(w, s->radius / r));
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    const auto [a, z, radial] = about_axis(p, c->origin, c->axis);
    const double r = norm(radial);
    if (!(r > 0.0) || !(c->slope > 0.0)) return std::nullopt;
    // The meridian line (slope t, t) from the apex, t >= 0; the apex itself is no foot a
    // refinement can use.
    const double len = std::sqrt(c->slope * c->slope + 1.0);
    // t is the distance from the apex along the unit meridian direction (slope, 1) / len, and
    // along is the height of that foot. Example: slope 1, r = 2, z = 0 gives len √2, t = √2 and
    // along = 1, so the foot has height 1 and offset 1.
    const double t = (r * c->slope + z) / len;
    if (!(t > 0.0)) return std::nullopt;
    const double along = t / len;
    return add(add(c->origin, scale(a, along)), scale(radial, along * c->slope / r));
  }
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    // The tube's centre circle point nearest p lies at the major radius in p's radial direction.
    // The foot is the minor radius from it, towards p. Example: major 3, minor 1, p = (5, 0, 0)
    // about z: the centre point is (3, 0, 0) and the foot is (4, 0, 0).
    const Vec3 radial = about_axis(p, t->origin, t->axis).radial;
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

std::optional<Vec3> surface_normal(const SurfaceKind& kind, const Vec3& p) {
  if (const auto* f = kind.as<SurfaceKind::Plane>()) {
    const Vec3 n = unit(f->normal);
    if (dot(n, n) == 0.0) return std::nullopt;
    return n;
  }
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    const Vec3 radial = about_axis(p, c->origin, c->axis).radial;
    if (!(norm(radial) > 0.0)) return std::nullopt;
    return unit(radial);
  }
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) {
    const Vec3 w = sub(p, s->origin);
    if (!(norm(w) > 0.0)) return std::nullopt;
    return unit(w);
  }
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    const Vec3 radial = about_axis(p, c->origin, c->axis).radial;
    if (!(norm(radial) > 0.0)) return std::nullopt;
    // In the meridian half-plane this is the outward wall normal (-slope, 1) / len written with
    // the unit radial and the axis; for slope 1 it leans 45° back from the radial direction.
    return unit(sub(unit(radial), scale(unit(c->axis), c->slope)));
  }
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    const Vec3 radial = about_axis(p, t->origin, t->axis).radial;
    const double r = norm(radial);
    if (!(r > 0.0)) return std::nullopt;
    // This is the same tube centre point that surface_foot uses, so the normal points from the
    // centre circle towards p.
    const Vec3 q = sub(p, add(t->origin, scale(radial, t->major_radius / r)));
    if (!(norm(q) > 0.0)) return std::nullopt;
    return unit(q);
  }
  return std::nullopt;
}

std::optional<double> surface_offset(const SurfaceKind& kind, const Vec3& p) {
  if (const auto* f = kind.as<SurfaceKind::Plane>()) {
    const Vec3 n = unit(f->normal);
    if (dot(n, n) == 0.0) return std::nullopt;
    return dot(sub(p, f->origin), n);
  }
  if (const auto* c = kind.as<SurfaceKind::Cylinder>()) {
    // A zero axis is refused here, because about_axis would then return the whole offset as radial
    // and the result would measure nothing about an axis.
    if (dot(c->axis, c->axis) == 0.0) return std::nullopt;
    return norm(about_axis(p, c->origin, c->axis).radial) - c->radius;
  }
  // There is no degenerate check here; a point at the centre gives −radius.
  if (const auto* s = kind.as<SurfaceKind::Sphere>()) return vec::dist(p, s->origin) - s->radius;
  if (const auto* c = kind.as<SurfaceKind::Cone>()) {
    if (dot(c->axis, c->axis) == 0.0 || !(c->slope > 0.0) || !std::isfinite(c->slope)) return std::nullopt;
    // In the meridian half-plane (height z, offset r) the wall is the ray r = slope z from
    // the apex, its outward normal (-slope, 1) / len.
    const auto [a, z, radial] = about_axis(p, c->origin, c->axis);
    const double r = norm(radial);
    const double len = std::sqrt(c->slope * c->slope + 1.0);
    // If p's projection falls at or behind the apex on the meridian ray, the apex is its nearest
    // point. Example: slope 1, z = −1, r = 0 gives (0 − 1)/√2 < 0, so the offset is 1.
    if (!((r * c->slope + z) / len > 0.0)) return vec::dist(p, c->origin);
    // Otherwise this is the signed distance to the wall line: slope 1, r = 2, z = 0 gives 2/√2 ≈
    // 1.414, the distance from (2, 0) to its foot (1, 1).
    return (r - c->slope * z) / len;
  }
  if (const auto* t = kind.as<SurfaceKind::Torus>()) {
    if (dot(t->axis, t->axis) == 0.0) return std::nullopt;
    // In the meridian half-plane the wall is the circle of the minor radius about the point
    // at the major radius; a point on the axis lies as far from every point of that circle.
    const auto [a, z, radial] = about_axis(p, t->origin, t->axis);
    // Example: major 3, minor 1, p = (5, 0, 0) about z: hypot(2, 0) − 1 = 1.
    return std::hypot(norm(radial) - t->major_radius, z) - t->minor_radius;
  }
  return std::nullopt;
}

}  // namespace tolvex::geom
