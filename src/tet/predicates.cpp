#include "tet/predicates.hpp"

#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/predicates.hpp"

namespace tolvex::tet::predicates {
namespace {

bool share_a_coordinate(const Point& a, const Point& b, const Point& c, const Point& d) {
  for (int k = 0; k < 3; ++k) {
    if (a[k] == b[k] && a[k] == c[k] && a[k] == d[k]) return true;
  }
  return false;
}

// Lexicographically greater: x first, then y, then z, in the IEEE total order.
bool lex_greater(const Point& a, const Point& b) {
  for (int k = 0; k < 3; ++k) {
    const int c = tolvex::total_cmp(a[k], b[k]);
    if (c != 0) return c > 0;
  }
  return false;
}

// Simulation of simplicity for the lifted determinant (after Edelsbrunner and Mücke,
// 1990): the lifted coordinate of each point gets an infinitesimal whose size falls with
// the point's rank in decreasing lexicographic order. The coefficient of point J's
// infinitesimal is the cofactor of its lifted entry, ± the orientation of the other four
// points, so the first non-vanishing cofactor in rank order decides.
bool inside_symbolic(const std::array<Point, 4>& tet, const Point& p) {
  const Point* pts[5] = {&tet[0], &tet[1], &tet[2], &tet[3], &p};
  int order[5] = {0, 1, 2, 3, 4};
  // Insertion sort keeps equal points in ascending number order.
  for (int i = 1; i < 5; ++i) {
    const int x = order[i];
    int j = i;
    while (j > 0 && lex_greater(*pts[x], *pts[order[j - 1]])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = x;
  }
  for (int idx = 0; idx < 5; ++idx) {
    const int J = order[idx];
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
  if (share_a_coordinate(q0, q1, q2, q3)) return 0;
  const double o = tolvex::orient3d(q0.data(), q1.data(), q2.data(), q3.data());
  return (o > 0) - (o < 0);
}

bool inside(const std::array<Point, 4>& tet, const Point& p) { return inside(tet[0], tet[1], tet[2], tet[3], p); }

bool inside(const Point& a, const Point& b, const Point& c, const Point& d, const Point& p) {
  const double det = tolvex::insphere(a.data(), b.data(), c.data(), d.data(), p.data());
  if (det > 0) return true;
  if (det < 0) return false;
  return inside_symbolic({a, b, c, d}, p);
}

}  // namespace tolvex::tet::predicates
