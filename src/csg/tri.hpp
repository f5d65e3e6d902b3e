#pragma once
// The triangle of the mesh booleans: three explicit points, held by value. Its exact
// tests (zero area, projection axis, containment of a coplanar point) are decided by the
// exact predicates; doubles only rank the axes in which they are tried.

#include <string>
#include <utility>

#include "exact/geom.hpp"
#include "exact/point.hpp"
#include "exact/sign.hpp"
#include "platform/predicates.hpp"

namespace tolvex {
struct FormatSpec;
}

namespace tolvex::csg {

using exact::Axis;
using exact::Point3;
using exact::Sign;
using exact::Vec3;

struct Tri {
  Vec3 a, b, c;

  // True when the orientation is Zero with each axis dropped.
  bool is_degenerate() const;
  // The axis to drop when projecting to 2D and the (never Zero) orientation in it.
  // Throws InternalError on a zero-area triangle or a non-finite coordinate.
  std::pair<Axis, Sign> projection_axis() const;
  // Whether p, taken to lie in the triangle's plane, lies in the closed triangle; axis and
  // s are what projection_axis returned.
  bool contains_coplanar(const Point3& p, Axis axis, Sign s) const;

  friend bool operator==(const Tri&, const Tri&) = default;
};

// The orientation of a, b, c with the axis dropped (coordinates in cyclic order); the
// adaptive predicate on explicit doubles, so always decided. Inline: the pair tests of the
// arrangements and the side tests call it millions of times.
inline Sign orient2d_dropped(const Vec3& a, const Vec3& b, const Vec3& c, Axis axis) {
  const auto [u, v] = exact::kept_axes(axis);
  const double pa[2] = {a[u], a[v]};
  const double pb[2] = {b[u], b[v]};
  const double pc[2] = {c[u], c[v]};
  return exact::sign_of(tolvex::orient2d(pa, pb, pc));
}

// "[[x, y, z], [x, y, z], [x, y, z]]" with each coordinate in debug form.
std::string debug_text(const Tri& t);
// "[[x, y, z], ...]" of a list of points, coordinates in debug form.
std::string debug_points(const Vec3* pts, std::size_t n);

// "X", "Y", "Z" and "Negative", "Zero", "Positive".
const char* axis_name(Axis axis);
const char* sign_name(Sign s);

void format_value(std::string& out, const Tri& t, const tolvex::FormatSpec& spec);

}  // namespace tolvex::csg
