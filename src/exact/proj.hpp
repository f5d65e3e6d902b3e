#pragma once
// Points prepared once for many exact tests in one axis projection (the constrained
// triangulation of a facet tests the same points many times): the filters read ready
// boxes and interval forms, and each point's exact form is computed at most once. The
// signs are those of orient2d / incircle2d on the plain points.

#include <array>
#include <optional>

#include "exact/expansion.hpp"
#include "exact/interval.hpp"
#include "exact/point.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact {

// A point seen with one axis dropped. The exact form is a plain lazy cache: a Projected
// serves one thread at a time.
struct Projected {
  Point3 point;
  Axis axis = Axis::Z;
  // Present exactly when the point is explicit: its (u, v).
  std::optional<std::array<double, 2>> explicit_uv;
  // ([u, u], [v, v]) for an explicit point; (U / W, V / W) for an implicit point whose W
  // interval lies strictly on one side of zero; else absent.
  std::optional<std::array<Interval, 2>> box;
  // The interval projected homogeneous form (U, V, W).
  std::array<Interval, 3> hom;
  mutable std::optional<std::array<Expansion, 3>> exact_cache;

  Projected(Point3 p, Axis axis);
  // The exact projected homogeneous form (U, V, W), computed on first use.
  const std::array<Expansion, 3>& exact() const;
};

// Whether two points of one plane, in an axis projection that keeps that plane's points
// apart (its normal has a non-zero component along the axis), are one point: then their
// projections coincide exactly when the points do. Both weights non-zero.
bool coincide_in_plane(const Projected& a, const Projected& b);

// The projected orientation of three points of one axis.
std::optional<Sign> orient2d(const Projected& a, const Projected& b, const Projected& c);
// The in-circle sign when a filter decides it; none when undecided.
std::optional<Sign> incircle2d_filtered(const Projected& a, const Projected& b, const Projected& c,
                                        const Projected& d);
// The exact in-circle sign; none when a point has weight zero.
std::optional<Sign> incircle2d(const Projected& a, const Projected& b, const Projected& c, const Projected& d);

}  // namespace tolvex::exact
