#pragma once
// The exact intersection of two triangles in space: where they cut each other, as exact
// points (vertices of either triangle or edge-plane crossings), or the report that they
// are coplanar (their overlap is the caller's business).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "csg/tri.hpp"
#include "exact/proj.hpp"

namespace tolvex::csg {

// orient2d_dropped, called rather than expanded, so that the comparisons below stay small
// enough to expand where they are used.
Sign orient2d_dropped_out_of_line(const Vec3& p, const Vec3& q, const Vec3& r, Axis axis);

// orient2d_dropped(p, q, r, axis), answered by comparisons when the line p q is parallel
// to a kept axis: the determinant then factors into two coordinate differences, whose
// signs the doubles give exactly (the faces of boxes have two such edges of three).
inline Sign orient2d_dropped_axis_aware(const Vec3& p, const Vec3& q, const Vec3& r, Axis axis) {
  const auto [u, v] = exact::kept_axes(axis);
  // The sign of x - y, exact on doubles.
  auto diff = [](double x, double y) { return x < y ? Sign::Negative : x > y ? Sign::Positive : Sign::Zero; };
  // (p_u - r_u)(q_v - r_v) - (p_v - r_v)(q_u - r_u) with p_u = q_u is (p_u - r_u)(q_v - p_v);
  // with p_v = q_v it is (p_v - r_v)(p_u - q_u).
  if (p[u] == q[u]) return diff(p[u], r[u]) * diff(q[v], p[v]);
  if (p[v] == q[v]) return diff(p[v], r[v]) * diff(p[u], q[u]);
  return orient2d_dropped_out_of_line(p, q, r, axis);
}

struct TriTriIsect {
  enum class Kind : std::uint8_t { None, Point, Segment, Coplanar };
  Kind kind = Kind::None;
  // Point: a; Segment: a then b, in the order found.
  Point3 a, b;

  static TriTriIsect none() { return {}; }
  static TriTriIsect coplanar() { return {Kind::Coplanar, {}, {}}; }
  static TriTriIsect point(Point3 p) { return {Kind::Point, std::move(p), {}}; }
  static TriTriIsect segment(Point3 p, Point3 q) { return {Kind::Segment, std::move(p), std::move(q)}; }
};

// The sign of orient3d(t.a, t.b, t.c, q); a corner of t, and a point sharing a coordinate
// that all of t's corners share, are answered Zero without the adaptive test.
Sign plane_side(const Tri& t, const Vec3& q);

// plane_side(t, q) for q = u.a, u.b, u.c.
std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u);
// The same with t's projection_axis() at hand where given: a t whose corners share the
// coordinate of its projection axis (the faces of boxes) is answered by comparisons.
std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u, const std::optional<std::pair<Axis, Sign>>& proj_t);

// Appends the points of t's boundary that lie in u: t's vertices on u's plane inside u,
// then the crossings of t's edges that pass strictly through u's plane, inside u.
void boundary_candidates(const Tri& t, const std::array<Sign, 3>& signs, const Tri& u, std::vector<Point3>& out);

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2);
// The same with plane_signs(t1, t2) already at hand.
TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1);
// The same with t1's and t2's projection_axis() at hand where given (else worked out when
// needed), for callers that test one triangle against many.
TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1,
                                 const std::optional<std::pair<Axis, Sign>>& proj1,
                                 const std::optional<std::pair<Axis, Sign>>& proj2);

}  // namespace tolvex::csg
