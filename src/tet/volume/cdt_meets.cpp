// The exact contact tests of the constrained tetrahedralization: does a segment meet a
// triangle, does a point lie strictly inside a tetrahedron. Only orientation signs are
// used, never a tolerance; a contact at a vertex that segment and triangle share is no
// contact, so elements that share vertices are not reported as meeting.

#include <algorithm>
#include <cmath>

#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/predicates.hpp"
#include "tet/predicates_internal.hpp"
#include "tet/volume/cdt.hpp"

namespace tolvex::tet::volume {
namespace {

using predicates::orient_inline;

inline int sign_of(double v) { return (v > 0) - (v < 0); }

struct P2 {
  double v[2];
};

inline int orient2(const P2& a, const P2& b, const P2& c) { return sign_of(tolvex::orient2d(a.v, b.v, c.v)); }

// Whether r lies in the closed box spanned by a and b.
inline bool in_box2(const P2& r, const P2& a, const P2& b) {
  for (int k = 0; k < 2; ++k) {
    if (r.v[k] < std::min(a.v[k], b.v[k]) || r.v[k] > std::max(a.v[k], b.v[k])) return false;
  }
  return true;
}

constexpr std::uint32_t kNoVertex = 0xFFFFFFFFu;

// The segment lies in the plane of the triangle: decided in the coordinate plane that
// drops the axis of the largest normal component.
bool coplanar_meets(const Point& P, const Point& Q, const Point& T0, const Point& T1, const Point& T2,
                    std::uint32_t p, std::uint32_t q, const FaceIds& t, std::uint32_t shared) {
  const Point u{T1[0] - T0[0], T1[1] - T0[1], T1[2] - T0[2]};
  const Point w{T2[0] - T0[0], T2[1] - T0[1], T2[2] - T0[2]};
  const double nx = std::fabs(u[1] * w[2] - u[2] * w[1]);
  const double ny = std::fabs(u[2] * w[0] - u[0] * w[2]);
  const double nz = std::fabs(u[0] * w[1] - u[1] * w[0]);
  int i0, i1;  // the kept coordinates, in cyclic order
  if (nx >= ny && nx >= nz) {
    i0 = 1, i1 = 2;
  } else if (ny >= nz) {
    i0 = 2, i1 = 0;
  } else {
    i0 = 0, i1 = 1;
  }
  auto proj = [&](const Point& x) { return P2{{x[i0], x[i1]}}; };
  const P2 p2 = proj(P), q2 = proj(Q);
  const P2 tv[3] = {proj(T0), proj(T1), proj(T2)};
  const int o = orient2(tv[0], tv[1], tv[2]);

  auto inside = [&](const P2& x) {
    return orient2(tv[0], tv[1], x) * o >= 0 && orient2(tv[1], tv[2], x) * o >= 0 && orient2(tv[2], tv[0], x) * o >= 0;
  };
  if (p != shared && inside(p2)) return true;
  if (q != shared && inside(q2)) return true;

  for (int e = 0; e < 3; ++e) {
    const int i = e, j = (e + 1) % 3;
    const P2& ti = tv[i];
    const P2& tj = tv[j];
    const int s1 = orient2(p2, q2, ti), s2 = orient2(p2, q2, tj);
    const int s3 = orient2(ti, tj, p2), s4 = orient2(ti, tj, q2);
    if (s1 * s2 < 0 && s3 * s4 < 0) return true;
    if (s3 == 0 && in_box2(p2, ti, tj) && p != shared) return true;
    if (s4 == 0 && in_box2(q2, ti, tj) && q != shared) return true;
    if (s1 == 0 && in_box2(ti, p2, q2) && t[i] != shared) return true;
    if (s2 == 0 && in_box2(tj, p2, q2) && t[j] != shared) return true;
  }
  if (shared == kNoVertex) return false;
  // The segment leaves the shared corner: it meets the triangle when it points into the
  // interior of the corner's angle.
  const int s = shared == t[0] ? 0 : shared == t[1] ? 1 : 2;
  const P2& S = tv[s];
  const P2& next = tv[(s + 1) % 3];
  const P2& prev = tv[(s + 2) % 3];
  const P2& R = shared == p ? q2 : p2;
  return orient2(S, next, R) * o > 0 && orient2(prev, S, R) * o > 0;
}

}  // namespace

bool seg_meets_tri(std::span<const Point> points, std::uint32_t p, std::uint32_t q, const FaceIds& t) {
  const std::size_t n = points.size();
  if (p >= n || q >= n || t[0] >= n || t[1] >= n || t[2] >= n) {
    throw tolvex::InternalError(tolvex::format("cdt: segment ({}, {}) or triangle {:?} beyond {} points", p, q,
                                               std::vector<std::uint32_t>(t.begin(), t.end()), n));
  }
  const bool p_in = p == t[0] || p == t[1] || p == t[2];
  const bool q_in = q == t[0] || q == t[1] || q == t[2];
  if (p_in && q_in) return false;
  const std::uint32_t shared = p_in ? p : q_in ? q : kNoVertex;
  const Point& P = points[p];
  const Point& Q = points[q];
  const Point& T0 = points[t[0]];
  const Point& T1 = points[t[1]];
  const Point& T2 = points[t[2]];
  for (int k = 0; k < 3; ++k) {
    const double smax = std::max(P[k], Q[k]), smin = std::min(P[k], Q[k]);
    const double tmin = std::min({T0[k], T1[k], T2[k]}), tmax = std::max({T0[k], T1[k], T2[k]});
    if (smax < tmin || tmax < smin) return false;
  }
  const int sp = orient_inline(T0, T1, T2, P);
  const int sq = orient_inline(T0, T1, T2, Q);
  if (sp == 0 && sq == 0) return coplanar_meets(P, Q, T0, T1, T2, p, q, t, shared);
  if (sp == sq) return false;
  if (sp == 0 && p == shared) return false;
  if (sq == 0 && q == shared) return false;
  const int o1 = orient_inline(P, Q, T0, T1);
  const int o2 = orient_inline(P, Q, T1, T2);
  const int o3 = orient_inline(P, Q, T2, T0);
  const bool pos = o1 > 0 || o2 > 0 || o3 > 0;
  const bool neg = o1 < 0 || o2 < 0 || o3 < 0;
  return !(pos && neg);
}

bool strictly_inside(const std::array<Point, 4>& t, const Point& x) {
  return orient_inline(t[0], t[1], t[2], x) > 0 && orient_inline(t[0], t[3], t[1], x) > 0 &&
         orient_inline(t[0], t[2], t[3], x) > 0 && orient_inline(t[1], t[3], t[2], x) > 0;
}

}  // namespace tolvex::tet::volume
