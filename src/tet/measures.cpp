#include "tet/measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "geom/vec.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet {

namespace {

using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

// acos of a cosine that rounding may have pushed just outside [-1, 1].
double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// Cosines further apart than this give angles that acos, within a few units in the
// last place of an angle below pi, cannot round into the other order.
constexpr double kCosineTie = 1e-9;

// Above this cosine (an angle below about 1.4e-4 radians) acos has lost half its digits.
constexpr double kNearlyFlatCos = 1.0 - 1e-8;

// Shewchuk's first error bound of the orientation determinant.
constexpr double kHalfUlp = std::numeric_limits<double>::epsilon() / 2;
constexpr double kOrientBound = (3.0 + 16.0 * kHalfUlp) * kHalfUlp;

// std::fmin and std::fmax are calls into the C library here; these are the same but for
// the sign of a zero tie, which no caller below can see (acos(-0) = acos(+0), and acos
// never gives -0).
inline double fmin_inline(double a, double b) { return std::isnan(a) || b < a ? b : a; }
inline double fmax_inline(double a, double b) { return std::isnan(a) || b > a ? b : a; }

}  // namespace

double tri_min_angle(Point a, Point b, Point c) {
  // Each corner is checked before any is measured, so any zero side gives 0.
  const Point* corners[3][3] = {{&a, &b, &c}, {&b, &a, &c}, {&c, &a, &b}};
  std::array<double, 3> cosine{};
  for (int k = 0; k < 3; ++k) {
    const Point u = sub(*corners[k][1], *corners[k][0]);
    const Point v = sub(*corners[k][2], *corners[k][0]);
    const double p = dot(u, u) * dot(v, v);
    if (!(p > 0.0)) return 0.0;
    cosine[k] = std::clamp(dot(u, v) / std::sqrt(p), -1.0, 1.0);
  }
  // The smallest angle has the largest cosine: acos falls by at least as much as its
  // argument rises, and rounds within a few units in the last place, so a cosine more
  // than kCosineTie below the largest cannot come out the smaller angle and is not
  // measured. Only near ties (and NaN, which has no order) take more than one acos.
  double largest = -1.0;
  for (const double x : cosine) largest = fmax_inline(largest, x);
  double smallest = std::numeric_limits<double>::quiet_NaN();
  for (const double x : cosine) {
    if (!(x < largest - kCosineTie)) smallest = fmin_inline(smallest, std::acos(x));
  }
  return smallest * kDegrees;
}

double tet_min_dihedral(Point p0, Point p1, Point p2, Point p3) {
  // The faces (1 2 3), (0 3 2), (0 1 3), (0 2 1): wound alike, so that their normals all
  // point out of the tetrahedron, or all into it when it is inverted; either way the angle
  // between two of them is the same. Orienting each normal on its own, by the side its
  // opposite corner lies on, goes wrong on a tetrahedron flat to within rounding: some of
  // those sides then come out at random, and a flat tetrahedron measured 180 degrees.
  // Each face as (first corner, the other two) with its opposite corner.
  const std::array<std::array<const Point*, 4>, 4> face{
      {{&p1, &p2, &p3, &p0}, {&p2, &p3, &p0, &p1}, {&p3, &p0, &p1, &p2}, {&p0, &p1, &p2, &p3}}};
  std::array<Point, 4> n;
  std::array<double, 4> len2{};
  for (int k = 0; k < 4; ++k) {
    const Point u = sub(*face[k][1], *face[k][0]);
    const Point w = sub(*face[k][2], *face[k][0]);
    const Point c = cross(u, w);
    n[k] = k % 2 == 0 ? c : geom::vec::neg(c);
    len2[k] = dot(c, c);
    if (!(len2[k] > 0.0)) return 0.0;
    // The side of the face that the opposite corner lies on must stand out of the rounding
    // of the product that finds it (Shewchuk's first error bound of orient3d, 1997), and
    // for every face: where one face leaves it to the rounding, the corners lie in one
    // plane to within it, and whoever reckons the volume from that face may find either
    // sign. Across the long faces of a needle on a tiny base that happens while its short
    // faces still find the side; a sliver of two sheets the rounding keeps apart has it on
    // every face.
    const Point d = sub(*face[k][3], *face[k][0]);
    double permanent = 0.0;
    for (int a = 0; a < 3; ++a) {
      const int b = (a + 1) % 3;
      const int e = (a + 2) % 3;
      permanent += std::fabs(d[a]) * (std::fabs(u[b] * w[e]) + std::fabs(u[e] * w[b]));
    }
    if (!(std::fabs(dot(d, c)) > kOrientBound * permanent)) return 0.0;
  }
  double largest = -1.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      largest = fmax_inline(largest, -dot(n[i], n[j]) / std::sqrt(len2[i] * len2[j]));
    }
  }
  if (!(largest > kNearlyFlatCos)) return clamped_acos(largest) * kDegrees;
  // Near a cosine of 1 acos keeps only the square root of the cosine's rounding, and every
  // angle below about 1e-6 degrees came out 0: a sliver that its corners span by far more
  // than their rounding read as flat. The sine keeps the digits there.
  double smallest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const Point c = cross(n[i], n[j]);
      smallest = fmin_inline(smallest, std::atan2(std::sqrt(dot(c, c)), -dot(n[i], n[j])));
    }
  }
  return smallest * kDegrees;
}

std::expected<std::vector<std::uint32_t>, Error> dorfler_mark(std::span<const double> eta, double theta) {
  const std::size_t n = eta.size();
  if (std::isnan(theta)) return invalid("theta is not a number");
  if (n > (std::size_t{1} << 32)) return invalid(format("{} indicators are more than 32-bit indices can number", n));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(eta[i])) return invalid(format("indicator {} is not a number", i));
  }
  std::vector<std::uint32_t> marked;
  if (n == 0) return marked;
  std::vector<double> q(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    q[i] = eta[i] * eta[i];
    total += q[i];
  }
  if (total <= 0.0) return marked;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  // No q is NaN here (a NaN eta was refused; the square of a number is never NaN), so
  // this is a strict total order; the index settles ties, the higher index first.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return q[a] > q[b] || (q[a] == q[b] && a > b);
  });
  const double threshold = theta * total;
  std::size_t count = n;
  double running = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    running += q[order[k]];
    if (threshold <= running) {
      count = k + 1;
      break;
    }
  }
  marked.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count));
  std::sort(marked.begin(), marked.end());
  return marked;
}

}  // namespace tolvex::tet
