#pragma once
// The parts of the in-sphere decision that the Delaunay code calls directly, so that its
// hot loop can evaluate the filtered determinant inline and pay for a call only on exact
// zeros.

#include <cmath>

#include "platform/predicates.hpp"
#include "tet/predicates.hpp"

namespace tolvex::tet::predicates {

// `orient`, inline for the point location walk.
inline int orient_inline(const Point& q0, const Point& q1, const Point& q2, const Point& q3) {
  for (int k = 0; k < 3; ++k) {
    if (q0[k] == q1[k] && q0[k] == q2[k] && q0[k] == q3[k]) return 0;
  }
  const double o = tolvex::orient3d(q0.data(), q1.data(), q2.data(), q3.data());
  return (o > 0) - (o < 0);
}

// `orient_inline`(a, b, c, d) from the differences a - d, b - d and c - d, for loops that
// orient many triples against one point d and so subtract each corner once: the first
// stage of orient3d itself runs on them, and what it cannot decide goes to
// `orient_inline` itself. That includes every case of the zero rule, which needs no test
// here: four points that share a coordinate make the three differences in it zero (a
// difference of two doubles is zero exactly when they are equal), so every product in the
// determinant has a zero factor and the determinant is zero (or NaN beside a non-finite
// coordinate), which no bound passes.
inline int orient_from_differences(const Point& ad, const Point& bd, const Point& cd, const Point& a, const Point& b,
                                   const Point& c, const Point& d) {
  const auto s = tolvex::predicates_detail::orient3d_stage_a(ad.data(), bd.data(), cd.data());
  if (s.decided) return (s.det > 0) - (s.det < 0);
  return orient_inline(a, b, c, d);
}

// The lifted in-sphere determinant and the orientation determinant of `orient`, in plain
// doubles and in the same order of operations as the filtered ones. Exact when every
// coordinate difference is an integer multiple of one power of two 2^g and below 2^(9+g)
// in magnitude (grid inputs such as lattices): every intermediate is then a multiple of
// 2^(5g) below 72 * 2^(45+5g) < 2^(53+5g), so no operation rounds and the sign is the
// exact one, with no filter or later stage to pay for.
inline double insphere_on_grid(const Point& a, const Point& b, const Point& c, const Point& d, const Point& e) {
  const double aex = a[0] - e[0], bex = b[0] - e[0], cex = c[0] - e[0], dex = d[0] - e[0];
  const double aey = a[1] - e[1], bey = b[1] - e[1], cey = c[1] - e[1], dey = d[1] - e[1];
  const double aez = a[2] - e[2], bez = b[2] - e[2], cez = c[2] - e[2], dez = d[2] - e[2];
  const double ab = aex * bey - bex * aey, bc = bex * cey - cex * bey, cd = cex * dey - dex * cey;
  const double da = dex * aey - aex * dey, ac = aex * cey - cex * aey, bd = bex * dey - dex * bey;
  const double abc = aez * bc - bez * ac + cez * ab;
  const double bcd = bez * cd - cez * bd + dez * bc;
  const double cda = cez * da + dez * ac + aez * cd;
  const double dab = dez * ab + aez * bd + bez * da;
  const double alift = aex * aex + aey * aey + aez * aez;
  const double blift = bex * bex + bey * bey + bez * bez;
  const double clift = cex * cex + cey * cey + cez * cez;
  const double dlift = dex * dex + dey * dey + dez * dez;
  return (dlift * abc - clift * dab) + (blift * cda - alift * bcd);
}

inline int orient_on_grid(const Point& q0, const Point& q1, const Point& q2, const Point& q3) {
  const double adx = q0[0] - q3[0], bdx = q1[0] - q3[0], cdx = q2[0] - q3[0];
  const double ady = q0[1] - q3[1], bdy = q1[1] - q3[1], cdy = q2[1] - q3[1];
  const double adz = q0[2] - q3[2], bdz = q1[2] - q3[2], cdz = q2[2] - q3[2];
  const double o = adz * (bdx * cdy - cdx * bdy) + bdz * (cdx * ady - adx * cdy) + cdz * (adx * bdy - bdx * ady);
  return (o > 0) - (o < 0);
}

// The symbolic rule alone: the decision for p exactly on the circumsphere of the positive
// tetrahedron (a, b, c, d).
bool inside_on_sphere(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p);
// The same with the orientations of `orient_on_grid`, for five points of such a grid with
// no coordinate -0.0 (so that plain comparisons rank them as the IEEE total order does).
bool inside_on_sphere_grid(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p);

}  // namespace tolvex::tet::predicates
