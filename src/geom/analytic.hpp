#pragma once
// Points against the plane and the analytic curved surface kinds (cylinder, sphere, cone,
// torus): a point's height and offset about an axis, its foot on the surface, the
// surface's normal there and how far off the surface it lies. Measured in doubles, for
// refinements and tolerances; no decision that must be exact goes through them.

#include <optional>

#include "geom/faceted.hpp"

namespace tolvex::geom {

// A point against an axis through `origin`: the unit axis, the point's height along it
// from the origin and its offset across it.
struct AboutAxis {
  Vec3 axis{};
  double height = 0.0;
  Vec3 radial{};
};

AboutAxis about_axis(const Vec3& p, const Vec3& origin, const Vec3& axis);

// The foot of p on the surface of a plane or an analytic curved kind; none for other kinds
// and where the foot is not unique (a point on the axis, a cone's apex).
std::optional<Vec3> surface_foot(const SurfaceKind& kind, const Vec3& p);

// The unit normal of a plane or an analytic curved kind at the foot of p, pointing away
// from its axis or centre (a plane's as given); none where the foot is none.
std::optional<Vec3> surface_normal(const SurfaceKind& kind, const Vec3& p);

// How far p lies off the surface of a plane, cylinder, sphere, cone or torus, along the
// normal of surface_normal (negative towards the axis or centre, or behind a plane); none
// for other kinds. A point on a cylinder's axis or a sphere's centre lies the radius inside;
// a point beyond a cone's apex (the apex itself included) lies as far off as from the apex;
// a point on a torus's axis lies as far off as from its tube's centre circle, less the
// minor radius.
std::optional<double> surface_offset(const SurfaceKind& kind, const Vec3& p);

}  // namespace tolvex::geom
