#pragma once
// The exact intersection of two triangles in space: where they cut each other, as exact
// points (vertices of either triangle or edge-plane crossings), or the report that they
// are coplanar (their overlap is the caller's business).

#include <array>
#include <cstdint>
#include <vector>

#include "csg/tri.hpp"

namespace tolvex::csg {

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

// orient3d(t.a, t.b, t.c, q) for q = u.a, u.b, u.c.
std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u);

// Appends the points of t's boundary that lie in u: t's vertices on u's plane inside u,
// then the crossings of t's edges that pass strictly through u's plane, inside u.
void boundary_candidates(const Tri& t, const std::array<Sign, 3>& signs, const Tri& u, std::vector<Point3>& out);

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2);
// The same with plane_signs(t1, t2) already at hand.
TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1);

}  // namespace tolvex::csg
