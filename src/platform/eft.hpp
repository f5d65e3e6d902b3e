#pragma once
// Error-free transformations of doubles (Dekker 1971; Knuth; as used by Shewchuk 1997):
// the rounded result of a sum, difference or product together with its exact roundoff.
// They assume IEEE doubles with round-to-nearest-even, no fused multiply-add and no
// flush-to-zero (the project compiles with -ffp-contract=off), and no overflow.

namespace tolvex::eft {

// 2^ceil(53/2) + 1 splits a double into two halves of at most 26 significant bits each.
inline constexpr double kSplitter = 0x1p27 + 1.0;

// x + y == a + b exactly; needs |a| >= |b| (or a == 0).
inline void fast_two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  y = b - bvirt;
}

// x + y == a + b exactly, for any a, b (Knuth's branch-free version).
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  const double avirt = x - bvirt;
  const double bround = b - bvirt;
  const double around = a - avirt;
  y = around + bround;
}

// The roundoff of x = fl(a - b): a - b == x + tail exactly.
inline double two_diff_tail(double a, double b, double x) {
  const double bvirt = a - x;
  const double avirt = x + bvirt;
  const double bround = bvirt - b;
  const double around = a - avirt;
  return around + bround;
}

// Dekker's splitting: a == hi + lo with both halves short enough that their pairwise
// products are exact.
inline void split(double a, double& hi, double& lo) {
  const double c = kSplitter * a;
  const double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

// x + y == a * b exactly, with b already split into bhi + blo.
inline void two_product_presplit(double a, double b, double bhi, double blo, double& x, double& y) {
  x = a * b;
  double ahi, alo;
  split(a, ahi, alo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// x + y == a * b exactly (Dekker 1971).
inline void two_product(double a, double b, double& x, double& y) {
  double bhi, blo;
  split(b, bhi, blo);
  two_product_presplit(a, b, bhi, blo, x, y);
}

}  // namespace tolvex::eft
