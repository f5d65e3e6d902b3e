#include "tet/predicates.hpp"

#include <cstdint>

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/predicates.hpp"
#include "tet/predicates_internal.hpp"

namespace tolvex::tet::predicates {
namespace {

// Simulation of simplicity for the lifted determinant (after Edelsbrunner and Mücke,
// 1990): the lifted coordinate of each point gets an infinitesimal whose size falls with
// the point's rank in decreasing lexicographic order (x first, then y, then z, in the IEEE
// total order; equal points rank in ascending number). The coefficient of point J's
// infinitesimal is the cofactor of its lifted entry, ± the orientation of the other four
// points, so the first non-vanishing cofactor in rank order decides. Usually the first or
// second term decides, so the ranks are selected one at a time instead of sorted.
bool inside_symbolic(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const Point* pts[5] = {&a, &b, &c, &d, &p};
  std::int64_t key[5][3];
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) key[i][k] = tolvex::total_key((*pts[i])[k]);
  }
  auto greater = [&](int i, int j) {
    if (key[i][0] != key[j][0]) return key[i][0] > key[j][0];
    if (key[i][1] != key[j][1]) return key[i][1] > key[j][1];
    return key[i][2] > key[j][2];
  };
  unsigned used = 0;
  for (int round = 0; round < 5; ++round) {
    // The greatest point not yet used; scanning in ascending number and replacing only on
    // strictly greater keeps equal points in ascending number order.
    int J = -1;
    for (int i = 0; i < 5; ++i) {
      if (used & (1u << i)) continue;
      if (J < 0 || greater(i, J)) J = i;
    }
    used |= 1u << J;
    const Point* q[4];
    int n = 0;
    for (int i = 0; i < 5; ++i) {
      if (i != J) q[n++] = pts[i];
    }
    const int o = orient(*q[0], *q[1], *q[2], *q[3]);
    if (o != 0) return (J % 2 == 1) ? o > 0 : o < 0;
  }
  throw tolvex::InternalError("internal error: entered unreachable code: a positive tet has a nonzero cofactor");
}

}  // namespace

int orient(const Point& q0, const Point& q1, const Point& q2, const Point& q3) {
  return orient_inline(q0, q1, q2, q3);
}

bool inside(const std::array<Point, 4>& tet, const Point& p) { return inside(tet[0], tet[1], tet[2], tet[3], p); }

bool inside(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const double det = tolvex::insphere(a.data(), b.data(), c.data(), d.data(), p.data());
  if (det > 0) return true;
  if (det < 0) return false;
  return inside_symbolic(a, b, c, d, p);
}

bool inside_on_sphere(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  return inside_symbolic(a, b, c, d, p);
}

// `inside_symbolic` for grid points, without branches on the ranks. Relative to p, every
// coordinate difference is k 2^g with |k| < 2^9, so the weighted sum dx 2^20 + dy 2^10 + dz
// is exact and orders the points lexicographically; ranks then follow from ten
// comparisons, and each orientation is the exact plain determinant.
bool inside_on_sphere_grid(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const Point* pts[5] = {&a, &b, &c, &d, &p};
  double key[5];
  for (int i = 0; i < 4; ++i) {
    const Point& q = *pts[i];
    key[i] = ((q[0] - p[0]) * 0x1p20 + (q[1] - p[1]) * 0x1p10) + (q[2] - p[2]);
  }
  key[4] = 0.0;
  // order[r] is the point of rank r: greater keys first, equal keys in ascending number.
  // Each pair (i < j) puts one of the two behind the other.
  static constexpr int kPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                        {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  int rank[5] = {0, 0, 0, 0, 0};
#pragma GCC unroll 10
  for (const auto& [i, j] : kPairs) {
    const int j_first = static_cast<int>(key[j] > key[i]);
    rank[i] += j_first;
    rank[j] += 1 - j_first;
  }
  int order[5];
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) order[rank[i]] = i;
  static constexpr int kOthers[5][4] = {{1, 2, 3, 4}, {0, 2, 3, 4}, {0, 1, 3, 4}, {0, 1, 2, 4}, {0, 1, 2, 3}};
  for (int r = 0; r < 5; ++r) {
    const int J = order[r];
    const int* q = kOthers[J];
    const int o = orient_on_grid(*pts[q[0]], *pts[q[1]], *pts[q[2]], *pts[q[3]]);
    if (o != 0) return (J % 2 == 1) ? o > 0 : o < 0;
  }
  throw tolvex::InternalError("internal error: entered unreachable code: a positive tet has a nonzero cofactor");
}

}  // namespace tolvex::tet::predicates
