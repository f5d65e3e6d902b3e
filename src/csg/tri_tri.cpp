#include "csg/tri_tri.hpp"

#include <optional>

#include "exact/proj.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u) {
  // A corner of t lies in t's plane: Zero without the adaptive test, which is at its
  // slowest on exactly such degenerate input.
  // Likewise a point sharing a coordinate that all of t's corners share: the four points
  // lie in one axis plane (faces of boxes, planar scenes), so the determinant is exactly 0.
  bool flat[3];
  for (int k = 0; k < 3; ++k) flat[k] = t.a[k] == t.b[k] && t.a[k] == t.c[k];
  auto side = [&](const Vec3& q) {
    if (q == t.a || q == t.b || q == t.c) return Sign::Zero;
    for (int k = 0; k < 3; ++k) {
      if (flat[k] && q[k] == t.a[k]) return Sign::Zero;
    }
    return exact::sign_of(tolvex::orient3d(t.a.data(), t.b.data(), t.c.data(), q.data()));
  };
  return {side(u.a), side(u.b), side(u.c)};
}

namespace {

bool all_same_strict(const std::array<Sign, 3>& s) {
  return (s[0] == Sign::Negative && s[1] == Sign::Negative && s[2] == Sign::Negative) ||
         (s[0] == Sign::Positive && s[1] == Sign::Positive && s[2] == Sign::Positive);
}

}  // namespace

void boundary_candidates(const Tri& t, const std::array<Sign, 3>& signs, const Tri& u, std::vector<Point3>& out) {
  const auto [axis, s] = u.projection_axis();
  const Vec3* v[3] = {&t.a, &t.b, &t.c};
  for (int k = 0; k < 3; ++k) {
    if (signs[k] != Sign::Zero) continue;
    Point3 p(*v[k]);
    if (u.contains_coplanar(p, axis, s)) out.push_back(std::move(p));
  }
  // A crossing point is tested against three edges: its interval form and box are worked
  // out once, not once per edge.
  std::optional<std::array<exact::Projected, 3>> corners;
  for (int k = 0; k < 3; ++k) {
    const int l = (k + 1) % 3;
    if (signs[k] == Sign::Zero || signs[l] == Sign::Zero || signs[k] == signs[l]) continue;
    if (!corners) {
      corners.emplace(std::array<exact::Projected, 3>{exact::Projected(Point3(u.a), axis),
                                                      exact::Projected(Point3(u.b), axis),
                                                      exact::Projected(Point3(u.c), axis)});
    }
    exact::Projected p(Point3(Point3::Lpi{*v[k], *v[l], u.a, u.b, u.c}), axis);
    bool inside = true;
    for (int e = 0; e < 3 && inside; ++e) {
      const auto o = exact::orient2d((*corners)[e], (*corners)[(e + 1) % 3], p);
      if (!o) throw InternalError("valid point");
      inside = *o == Sign::Zero || *o == s;
    }
    if (inside) out.push_back(std::move(p.point));
  }
}

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2) { return tri_tri_intersection(t1, t2, plane_signs(t1, t2)); }

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1) {
  if (s1[0] == Sign::Zero && s1[1] == Sign::Zero && s1[2] == Sign::Zero) return TriTriIsect::coplanar();
  if (all_same_strict(s1)) return TriTriIsect::none();
  const std::array<Sign, 3> s2 = plane_signs(t2, t1);
  if (all_same_strict(s2)) return TriTriIsect::none();

  std::vector<Point3> cand;
  cand.reserve(6);
  boundary_candidates(t2, s1, t1, cand);
  boundary_candidates(t1, s2, t2, cand);

  std::vector<Point3> kept;
  kept.reserve(2);
  for (Point3& p : cand) {
    bool dup = false;
    for (const Point3& q : kept) {
      if (Point3::coincides(q, p)) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(std::move(p));
  }
  switch (kept.size()) {
    case 0:
      return TriTriIsect::none();
    case 1:
      return TriTriIsect::point(std::move(kept[0]));
    case 2:
      return TriTriIsect::segment(std::move(kept[0]), std::move(kept[1]));
    default:
      break;
  }
  throw InternalError(tolvex::format(
      "internal error: entered unreachable code: non-coplanar tri-tri intersection produced {} distinct "
      "candidate points",
      kept.size()));
}

}  // namespace tolvex::csg
