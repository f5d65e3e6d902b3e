#include "csg/tri_tri.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "exact/proj.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

Sign orient2d_dropped_out_of_line(const Vec3& p, const Vec3& q, const Vec3& r, Axis axis) {
  return orient2d_dropped(p, q, r, axis);
}

Sign plane_side(const Tri& t, const Vec3& q) {
  // A corner of t lies in t's plane: Zero without the adaptive test, which is at its
  // slowest on exactly such degenerate input.
  // Likewise a point sharing a coordinate that all of t's corners share: the four points
  // lie in one axis plane (faces of boxes, planar scenes), so the determinant is exactly 0.
  if (q == t.a || q == t.b || q == t.c) return Sign::Zero;
  for (int k = 0; k < 3; ++k) {
    if (q[k] == t.a[k] && t.a[k] == t.b[k] && t.a[k] == t.c[k]) return Sign::Zero;
  }
  // And where t has an edge along an axis, its plane holds every line along that axis
  // through a corner, and so any point of those lines (the walls of an extruded profile:
  // a corner of one quad straight above a corner of the next). Two equal corners count as
  // such an edge: the determinant of a t with two equal corners is 0 for any point.
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const auto over = [&](const Vec3& p, const Vec3& r) { return p[i] == r[i] && p[j] == r[j]; };
    if ((over(t.a, t.b) || over(t.b, t.c) || over(t.c, t.a)) && (over(q, t.a) || over(q, t.b) || over(q, t.c)))
      return Sign::Zero;
  }
  return exact::sign_of(tolvex::orient3d(t.a.data(), t.b.data(), t.c.data(), q.data()));
}

std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u) { return {plane_side(t, u.a), plane_side(t, u.b), plane_side(t, u.c)}; }

std::array<Sign, 3> plane_signs(const Tri& t, const Tri& u, const std::optional<std::pair<Axis, Sign>>& proj_t) {
  if (proj_t) {
    // t in the plane x_k = c, its corners in the order s seen from +x_k (the kept axes
    // follow k cyclically): orient3d is Positive below that plane (Shewchuk's convention),
    // so its sign is s times the side of c.
    const int k = static_cast<int>(proj_t->first);
    const double c = t.a[k];
    if (t.b[k] == c && t.c[k] == c) {
      const Sign s = proj_t->second;
      auto side = [&](const Vec3& q) { return q[k] < c ? s : q[k] > c ? exact::flip(s) : Sign::Zero; };
      return {side(u.a), side(u.b), side(u.c)};
    }
  }
  return plane_signs(t, u);
}

namespace {

bool all_same_strict(const std::array<Sign, 3>& s) {
  return (s[0] == Sign::Negative && s[1] == Sign::Negative && s[2] == Sign::Negative) ||
         (s[0] == Sign::Positive && s[1] == Sign::Positive && s[2] == Sign::Positive);
}

using Projection = std::optional<std::pair<Axis, Sign>>;

// The candidate points of one intersection, held in place: each triangle adds at most two
// (a corner in the other's plane excludes a crossing on both its edges), so six is ample.
// A corner is held by its address and made a point only when it is given out or compared
// with a point of another kind.
class Candidates {
 public:
  void push(Point3&& p) { at(nullptr).emplace(std::move(p)); }
  void push_corner(const Vec3& v) { at(&v); }
  std::size_t size() const { return n_; }
  bool coincide(std::size_t a, std::size_t b) const {
    if (corners_[a] && corners_[b]) return *corners_[a] == *corners_[b];
    if (corners_[a]) return Point3::coincides(Point3(*corners_[a]), *pts_[b]);
    if (corners_[b]) return Point3::coincides(*pts_[a], Point3(*corners_[b]));
    return Point3::coincides(*pts_[a], *pts_[b]);
  }
  Point3 take(std::size_t k) { return corners_[k] ? Point3(*corners_[k]) : std::move(*pts_[k]); }

 private:
  std::optional<Point3>& at(const Vec3* corner) {
    if (n_ == pts_.size()) throw InternalError("at most six tri-tri candidates");
    corners_[n_] = corner;
    return pts_[n_++];
  }

  std::array<const Vec3*, 6> corners_{};
  std::array<std::optional<Point3>, 6> pts_;
  std::size_t n_ = 0;
};

bool outside_box(const Vec3& p, const Tri& u) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < std::min({u.a[k], u.b[k], u.c[k]}) || p[k] > std::max({u.a[k], u.b[k], u.c[k]})) return true;
  }
  return false;
}

// The body of boundary_candidates, u's projection_axis() given or worked out when first
// needed: a corner in u's plane but off u's box is not in u (the closed triangle lies in
// its box), and on touching geometry most corners in the plane are such.
template <class Out>
void candidates_into(const Tri& t, const std::array<Sign, 3>& signs, const Tri& u, Projection proj, Out& out) {
  auto projection = [&]() -> const std::pair<Axis, Sign>& {
    if (!proj) proj = u.projection_axis();
    return *proj;
  };
  const Vec3* v[3] = {&t.a, &t.b, &t.c};
  for (int k = 0; k < 3; ++k) {
    if (signs[k] != Sign::Zero || outside_box(*v[k], u)) continue;
    const auto [axis, s] = projection();
    // A corner of u lies in the closed u (on touching geometry most corners in the plane
    // are shared ones).
    if (*v[k] == u.a || *v[k] == u.b || *v[k] == u.c || u.contains_coplanar(Point3(*v[k]), axis, s))
      out.push_corner(*v[k]);
  }
  auto crosses = [&](int k) {
    const Sign a = signs[k], b = signs[(k + 1) % 3];
    return a != Sign::Zero && b != Sign::Zero && a != b;
  };
  if (!crosses(0) && !crosses(1) && !crosses(2)) return;
  // The edge from p to q (p strictly on one side of u's plane, q on the other) meets the
  // plane at x = p + t (q - p), 0 < t < 1. For each edge (u_i, u_j) of u in its order,
  // orient3d(u_i, u_j, y, p) vanishes at y = p and is affine in y, so at x it has the sign
  // it has at q; in the plane it is zero on the edge's line and has p's side
  // (orient3d(u_i, u_j, u_k, p)) towards u's interior. So x lies in the closed u exactly
  // when no orient3d(u_i, u_j, q, p) has the side opposite to p's: three tests on the
  // corners' doubles, where the crossing point's interval form cost far more.
  const Vec3* w[3] = {&u.a, &u.b, &u.c};
  for (int k = 0; k < 3; ++k) {
    const int l = (k + 1) % 3;
    if (!crosses(k)) continue;
    const Sign away = exact::flip(signs[k]);
    bool inside = true;
    for (int e = 0; e < 3 && inside; ++e)
      inside = exact::sign_of(tolvex::orient3d(w[e]->data(), w[(e + 1) % 3]->data(), v[l]->data(), v[k]->data())) != away;
    if (inside) out.push(Point3(Point3::Lpi{*v[k], *v[l], u.a, u.b, u.c}));
  }
}

struct VectorOut {
  std::vector<Point3>& v;
  void push(Point3&& p) { v.push_back(std::move(p)); }
  void push_corner(const Vec3& c) { v.emplace_back(c); }
};

}  // namespace

void boundary_candidates(const Tri& t, const std::array<Sign, 3>& signs, const Tri& u, std::vector<Point3>& out) {
  // A degenerate or non-finite u stops here whatever the corners.
  VectorOut o{out};
  candidates_into(t, signs, u, u.projection_axis(), o);
}

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2) { return tri_tri_intersection(t1, t2, plane_signs(t1, t2)); }

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1) {
  return tri_tri_intersection(t1, t2, s1, std::nullopt, std::nullopt);
}

TriTriIsect tri_tri_intersection(const Tri& t1, const Tri& t2, const std::array<Sign, 3>& s1,
                                 const std::optional<std::pair<Axis, Sign>>& proj1,
                                 const std::optional<std::pair<Axis, Sign>>& proj2) {
  if (s1[0] == Sign::Zero && s1[1] == Sign::Zero && s1[2] == Sign::Zero) return TriTriIsect::coplanar();
  if (all_same_strict(s1)) return TriTriIsect::none();
  const std::array<Sign, 3> s2 = plane_signs(t2, t1, proj2);
  if (all_same_strict(s2)) return TriTriIsect::none();

  // Here t1 has a side (so is no degenerate triangle), and a degenerate t2, every corner
  // of t1 Zero against it, stops in its projection as the candidates' search would.
  if (!proj2 && s2[0] == Sign::Zero && s2[1] == Sign::Zero && s2[2] == Sign::Zero) (void)t2.projection_axis();
  Candidates cand;
  candidates_into(t2, s1, t1, proj1, cand);
  candidates_into(t1, s2, t2, proj2, cand);

  // The distinct candidates, first copies kept, by their places in cand.
  std::array<std::size_t, 6> kept{};
  std::size_t count = 0;
  for (std::size_t c = 0; c < cand.size(); ++c) {
    bool dup = false;
    for (std::size_t k = 0; k < count && !dup; ++k) dup = cand.coincide(kept[k], c);
    if (!dup) kept[count++] = c;
  }
  switch (count) {
    case 0:
      return TriTriIsect::none();
    case 1:
      return TriTriIsect::point(cand.take(kept[0]));
    case 2: {
      Point3 a = cand.take(kept[0]);
      return TriTriIsect::segment(std::move(a), cand.take(kept[1]));
    }
    default:
      break;
  }
  throw InternalError(tolvex::format(
      "internal error: entered unreachable code: non-coplanar tri-tri intersection produced {} distinct "
      "candidate points",
      count));
}

}  // namespace tolvex::csg
