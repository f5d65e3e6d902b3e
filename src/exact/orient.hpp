#pragma once
// Exact orientation in space and in axis projections, on points of any kinds. Every test
// runs a cascade: the adaptive-precision predicate when all points are explicit,
// otherwise a floating-point or interval filter, and only when that cannot decide, exact
// expansion arithmetic. The answer is always the exact sign; none means that an implicit
// point involved has weight exactly zero.

#include <array>
#include <optional>

#include "exact/expansion.hpp"
#include "exact/interval.hpp"
#include "exact/point.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact {

// A query point prepared once for many orient3d_explicit tests. The caller fills point,
// explicit_coords, box and hom (or calls prepare) and leaves exact empty: it is filled on
// first use, a plain lazy cache, so one Prepared3 serves one thread at a time.
struct Prepared3 {
  Point3 point;
  // Present exactly when the point is explicit.
  std::optional<Vec3> explicit_coords;
  // Present when the weight is one by construction: the point intervals of an explicit
  // point, the interval x, y, z of a TriParam point.
  std::optional<std::array<Interval, 3>> box;
  // The interval homogeneous form (x, y, z, w).
  std::array<Interval, 4> hom;
  mutable std::optional<std::array<Expansion, 4>> exact;

  // Fills every field but exact from the point.
  static Prepared3 prepare(Point3 point);
  // The exact homogeneous form, computed on first use.
  const std::array<Expansion, 4>& exact_form() const;
};

// The sign of the 3x3 determinant with rows a - d, b - d, c - d: Positive when d lies
// below the plane through a, b, c seen counterclockwise from above.
std::optional<Sign> orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d);

// orient3d(a, b, c, q) for explicit a, b, c and a prepared query q.
std::optional<Sign> orient3d_explicit(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q);

// The orientation of a, b, c seen with the axis dropped (the remaining coordinates in
// cyclic order): Positive when they turn counterclockwise seen from the + side of it.
std::optional<Sign> orient2d(const Point3& a, const Point3& b, const Point3& c, Axis axis);

// The projected in-circle test: Positive when d lies inside the circle through
// counterclockwise a, b, c.
std::optional<Sign> incircle2d(const Point3& a, const Point3& b, const Point3& c, const Point3& d, Axis axis);

}  // namespace tolvex::exact
