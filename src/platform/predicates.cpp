// Adaptive-precision orientation, in-circle and in-sphere tests on doubles, after
// J. R. Shewchuk (1997), "Adaptive Precision Floating-Point Arithmetic and Fast Robust
// Geometric Predicates". Every predicate runs the same ladder: a double-precision
// determinant with a forward error bound (stage A); the exact determinant of the rounded
// coordinate differences (stage B), which is already the exact answer when the differences
// were exact; a first-order correction by the roundoff tails of the differences (stage C);
// and finally the exact determinant of the input coordinates.
//
// The error-free transformations assume IEEE double arithmetic with round-to-nearest-even,
// no fused multiply-add and no flush-to-zero; the project compiles with -ffp-contract=off.
// Like the published predicates, the later stages assume no intermediate underflow or
// overflow; they run only on inputs inside the window where that holds (kWindowMin,
// kWindowMax), and inputs outside it are decided in integer arithmetic instead.

#include "platform/predicates.hpp"

#include "platform/bigint.hpp"
#include "platform/eft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

namespace tolvex {
namespace {

// Half an ulp of 1.0; all error bounds are in units of it.
constexpr double kEps = 0x1p-53;

constexpr double kResultErr = (3.0 + 8.0 * kEps) * kEps;
constexpr double kCcwErrB = (2.0 + 12.0 * kEps) * kEps;
constexpr double kCcwErrC = (9.0 + 64.0 * kEps) * kEps * kEps;
constexpr double kO3dErrB = (3.0 + 28.0 * kEps) * kEps;
constexpr double kO3dErrC = (26.0 + 288.0 * kEps) * kEps * kEps;
constexpr double kIccErrB = (4.0 + 48.0 * kEps) * kEps;
constexpr double kIccErrC = (44.0 + 576.0 * kEps) * kEps * kEps;
constexpr double kIspErrB = (5.0 + 72.0 * kEps) * kEps;
constexpr double kIspErrC = (71.0 + 1408.0 * kEps) * kEps * kEps;

// ---- error-free transformations -------------------------------------------------------

using eft::fast_two_sum;
using eft::split;
using eft::two_diff_tail;
using eft::two_product;
using eft::two_product_presplit;
using eft::two_sum;

// True when every value is an integer multiple of one power of two and all of them fit in
// `bits` bits at that scale: grid inputs such as lattices. Determinants of such values in
// plain doubles are exact when the bit count bounds every intermediate below 2^53.
bool on_small_grid(const double* v, int n, int bits) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = std::fabs(v[i]);
    if (a > m) m = a;
  }
  if (m == 0.0) return true;
  // m < 2^e with e from the exponent field (what frexp gives, without the library call;
  // subnormals give e far below the range accepted next).
  const int e = static_cast<int>((std::bit_cast<std::uint64_t>(m) >> 52) & 0x7ff) - 1022;
  // Away from the ends of the exponent range, so that no product underflows or overflows.
  if (e < -100 || e > 100) return false;
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + bits - e) << 52);
  for (int i = 0; i < n; ++i) {
    const double x = v[i] * scale;  // |x| < 2^bits, exact
    if (x != static_cast<double>(static_cast<std::int64_t>(x))) return false;
  }
  return true;
}

// Double evaluation that notes whether every operation was exact. Inputs on a coarse
// grid (lattices, integer coordinates) make every difference and product exact; the plain
// result is then the exact determinant, found at a fraction of the cost of expansions.
// Operands are kept within [2^-150, 2^150] (or zero), so that no product of up to five
// factors can underflow or overflow and the error-free transformations stay valid.
struct Checked {
  bool exact = true;
  double in_range(double v) {
    const double m = std::fabs(v);
    if (v != 0.0 && !(m >= 0x1p-150 && m <= 0x1p150)) exact = false;
    return v;
  }
  double sub(double a, double b) {
    const double x = a - b;
    if (two_diff_tail(a, b, x) != 0.0) exact = false;
    return x;
  }
  double add(double a, double b) {
    double x, y;
    two_sum(a, b, x, y);
    if (y != 0.0) exact = false;
    return x;
  }
  double mul(double a, double b) {
    double x, y;
    two_product(a, b, x, y);
    if (y != 0.0) exact = false;
    return x;
  }
};

// ---- expansions -----------------------------------------------------------------------
// An expansion is a sum of non-overlapping doubles in increasing magnitude. The routines
// below drop zero components but never return an empty expansion (zero is one 0.0).

// h = e + b (Shewchuk's Grow-Expansion with zero elimination). h needs elen + 1 slots.
[[maybe_unused]] int grow_expansion(int elen, const double* e, double b, double* h) {
  int hlen = 0;
  double q = b;
  for (int i = 0; i < elen; ++i) {
    double sum, hh;
    two_sum(q, e[i], sum, hh);
    q = sum;
    if (hh != 0.0) h[hlen++] = hh;
  }
  if (q != 0.0 || hlen == 0) h[hlen++] = q;
  return hlen;
}

// h = e * b (Scale-Expansion with zero elimination). h needs 2 * elen slots.
int scale_expansion(int elen, const double* e, double b, double* h) {
  double bhi, blo;
  split(b, bhi, blo);
  double q, hh;
  two_product_presplit(e[0], b, bhi, blo, q, hh);
  int hlen = 0;
  if (hh != 0.0) h[hlen++] = hh;
  for (int i = 1; i < elen; ++i) {
    double p1, p0, sum;
    two_product_presplit(e[i], b, bhi, blo, p1, p0);
    two_sum(q, p0, sum, hh);
    if (hh != 0.0) h[hlen++] = hh;
    // p1 dominates sum here, which is what Fast-Two-Sum needs.
    fast_two_sum(p1, sum, q, hh);
    if (hh != 0.0) h[hlen++] = hh;
  }
  if (q != 0.0 || hlen == 0) h[hlen++] = q;
  return hlen;
}

// h = e + f (Fast-Expansion-Sum with zero elimination): merge the components by
// magnitude, then carry the running sum upward. Correct for the strongly non-overlapping
// expansions that the routines here produce under round-to-even. h needs elen + flen slots.
// Written as Shewchuk's loop: one comparison per component while both inputs last, then
// each rest alone, and no read past either input.
int expansion_sum(int elen, const double* e, int flen, const double* f, double* h) {
  int i = 0, j = 0, hlen = 0;
  double en = e[0], fn = f[0];
  double q;
  // True when |en| < |fn| (ties go either way, both orders are valid).
  if ((fn > en) == (fn > -en)) {
    q = en;
    en = ++i < elen ? e[i] : 0.0;
  } else {
    q = fn;
    fn = ++j < flen ? f[j] : 0.0;
  }
  double qnew, hh;
  if (i < elen && j < flen) {
    // The merge order guarantees that the second component is at least the first.
    if ((fn > en) == (fn > -en)) {
      fast_two_sum(en, q, qnew, hh);
      en = ++i < elen ? e[i] : 0.0;
    } else {
      fast_two_sum(fn, q, qnew, hh);
      fn = ++j < flen ? f[j] : 0.0;
    }
    q = qnew;
    if (hh != 0.0) h[hlen++] = hh;
    while (i < elen && j < flen) {
      if ((fn > en) == (fn > -en)) {
        two_sum(q, en, qnew, hh);
        en = ++i < elen ? e[i] : 0.0;
      } else {
        two_sum(q, fn, qnew, hh);
        fn = ++j < flen ? f[j] : 0.0;
      }
      q = qnew;
      if (hh != 0.0) h[hlen++] = hh;
    }
  }
  for (; i < elen; ++i) {
    two_sum(q, e[i], qnew, hh);
    q = qnew;
    if (hh != 0.0) h[hlen++] = hh;
  }
  for (; j < flen; ++j) {
    two_sum(q, f[j], qnew, hh);
    q = qnew;
    if (hh != 0.0) h[hlen++] = hh;
  }
  if (q != 0.0 || hlen == 0) h[hlen++] = q;
  return hlen;
}

inline double estimate(int elen, const double* e) {
  double s = e[0];
  for (int i = 1; i < elen; ++i) s += e[i];
  return s;
}

// A fixed-capacity expansion on the stack, for the adaptive stages whose sizes are small
// and known.
template <int N>
struct Exp {
  double v[N];
  int n = 0;
  double approx() const { return estimate(n, v); }
  // For an expansion with zero components removed, the largest component carries the
  // sign of the whole.
  double top() const { return v[n - 1]; }
};

template <int M, int N>
Exp<M + N> operator+(const Exp<M>& e, const Exp<N>& f) {
  Exp<M + N> h;
  h.n = expansion_sum(e.n, e.v, f.n, f.v, h.v);
  return h;
}

template <int N>
Exp<2 * N> operator*(const Exp<N>& e, double b) {
  Exp<2 * N> h;
  h.n = scale_expansion(e.n, e.v, b, h.v);
  return h;
}

template <int N>
Exp<N> operator-(const Exp<N>& e) {
  Exp<N> h = e;
  for (int i = 0; i < h.n; ++i) h.v[i] = -h.v[i];
  return h;
}

// a * b - c * d exactly, as four components without branches: Shewchuk's Two-Two-Diff of
// the two exact products. Components may be zero (every routine here takes such input),
// and the largest one is the rounded difference, not always the sign of the whole.
inline Exp<4> product_diff(double a, double b, double c, double d) {
  double p1, p0, q1, q0;
  two_product(a, b, p1, p0);
  two_product(c, d, q1, q0);
  Exp<4> h;
  // (p1 + p0) - q0, then that minus q1 (Two-One-Diff twice).
  double i, j, k;
  i = p0 - q0;
  h.v[0] = two_diff_tail(p0, q0, i);
  two_sum(p1, i, j, k);
  i = k - q1;
  h.v[1] = two_diff_tail(k, q1, i);
  two_sum(j, i, h.v[3], h.v[2]);
  h.n = 4;
  return h;
}

// (x^2 + y^2 [+ z^2]) * e exactly: each square is applied as two scalings so that no
// product of two expansions is ever formed.
template <int N>
Exp<8 * N> lift2(const Exp<N>& e, double x, double y) {
  return (e * x) * x + (e * y) * y;
}

// sign * (x^2 + y^2 + z^2) * e exactly (sign is +1 or -1): the sign rides on the second
// scaling of each square, which is exact, instead of a negated copy of the result.
template <int N>
Exp<12 * N> lift3(const Exp<N>& e, double x, double y, double z, double sign = 1.0) {
  return ((e * x) * (sign * x) + (e * y) * (sign * y)) + (e * z) * (sign * z);
}

// 2D minor p.x * q.y - q.x * p.y of input coordinates.
inline Exp<4> minor2(const double* p, const double* q) { return product_diff(p[0], q[1], q[0], p[1]); }

// ---- double-double evaluation of stage B ------------------------------------------------
// Stage B needs the determinant of the rounded differences only up to an error far below
// the stage-B bound. Shewchuk forms it exactly, as an expansion of up to 24 (orient3d) or
// 1152 (insphere) components, and then rounds it; a double-double evaluation (Dekker 1971)
// gets within a proven few eps^2 of the permanent for a fraction of the work, without
// branches. Each operation below keeps its own error under a fixed multiple of eps^2 times
// the absolute values of its operands (hi + lo kept normalised by an exact Two-Sum):
//   add:                  <= 3.1 eps^2 (|x| + |y|)   (two roundings of the low parts)
//   double-double * double <= 3.1 eps^2 |x| |b|
//   double-double * double-double <= 8.1 eps^2 |x| |y|
// Over an expression tree these add up along every path, so the whole determinant is off by
// at most the sum along its deepest path times its permanent (the same tree with absolute
// values), which stage A has computed. Exact products of two doubles start every path.
// Valid while nothing overflows and what underflows is negligible: the callers keep the
// differences and the permanent inside wide bounds and otherwise take the expansions.
struct DD {
  double h, l;
};

inline DD dd_prod(double a, double b) {
  DD r;
  two_product(a, b, r.h, r.l);
  return r;
}

inline DD dd_norm(double s, double v) {
  DD r;
  two_sum(s, v, r.h, r.l);
  return r;
}

inline DD dd_add(const DD& x, const DD& y) {
  double s, e;
  two_sum(x.h, y.h, s, e);
  return dd_norm(s, e + (x.l + y.l));
}

inline DD dd_sub(const DD& x, const DD& y) { return dd_add(x, DD{-y.h, -y.l}); }

inline DD dd_scale(const DD& x, double b) {
  double p, e;
  two_product(x.h, b, p, e);
  return dd_norm(p, e + x.l * b);
}

inline DD dd_mul(const DD& x, const DD& y) {
  double p, e;
  two_product(x.h, y.h, p, e);
  return dd_norm(p, e + (x.h * y.l + x.l * y.h));
}

// Whether every value lies within 2^k in magnitude (NaN fails).
template <std::size_t N>
inline bool all_within(const double (&v)[N], double bound) {
  bool ok = true;
  for (double x : v) ok = ok && std::fabs(x) <= bound;
  return ok;
}

// ---- beyond the window ----------------------------------------------------------------
// Every finite double is an integer multiple of 2^-1074, so a determinant of degree k in
// the coordinates is 2^(-1074 k) times a determinant of integers, whose sign big integers
// give exactly whatever the magnitudes. Slow, and only for inputs outside the window.

using predicates_detail::kWindowMax;
using predicates_detail::kWindowMin;

bool in_window(std::initializer_list<const double*> pts, int dim) {
  for (const double* p : pts) {
    for (int k = 0; k < dim; ++k) {
      const double m = std::fabs(p[k]);
      if (p[k] != 0.0 && !(m >= kWindowMin && m <= kWindowMax)) return false;
    }
  }
  return true;
}

bool all_finite(std::initializer_list<const double*> pts, int dim) {
  for (const double* p : pts) {
    for (int k = 0; k < dim; ++k) {
      if (!std::isfinite(p[k])) return false;
    }
  }
  return true;
}

// A signed integer as a sign (-1, 0, 1) and a magnitude.
struct Int {
  int sign = 0;
  BigUint mag;
};

// x * 2^1074 for a finite x.
Int int_of(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const auto field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  // A normal x is (frac + 2^52) * 2^(field - 1075), a subnormal one frac * 2^-1074.
  const std::uint64_t mantissa = field != 0 ? frac | (std::uint64_t{1} << 52) : frac;
  if (mantissa == 0) return {};
  return {x < 0 ? -1 : 1, BigUint(mantissa) << static_cast<std::uint64_t>(field != 0 ? field - 1 : 0)};
}

Int operator+(const Int& a, const Int& b) {
  if (a.sign == 0) return b;
  if (b.sign == 0) return a;
  if (a.sign == b.sign) return {a.sign, a.mag + b.mag};
  const int c = compare(a.mag, b.mag);
  if (c == 0) return {};
  return c > 0 ? Int{a.sign, a.mag - b.mag} : Int{b.sign, b.mag - a.mag};
}

Int operator-(Int a) {
  a.sign = -a.sign;
  return a;
}

Int operator-(const Int& a, const Int& b) { return a + (-b); }

Int operator*(const Int& a, const Int& b) {
  if (a.sign == 0 || b.sign == 0) return {};
  return {a.sign * b.sign, a.mag * b.mag};
}

// The value of v * 2^(-1074 degree), with the exact sign and the magnitude clamped into
// the finite nonzero doubles (callers read the sign; the magnitude is only indicative).
double value_of(const Int& v, int degree) {
  if (v.sign == 0) return 0.0;
  const std::uint64_t length = v.mag.bit_length();
  const std::uint64_t shift = length > 64 ? length - 64 : 0;
  const double top = static_cast<double>(v.mag.leading_u64());
  const long long e = static_cast<long long>(shift) - 1074LL * degree;
  double m = std::ldexp(top, static_cast<int>(std::clamp<long long>(e, -4000, 4000)));
  if (m == 0.0) m = std::numeric_limits<double>::denorm_min();
  if (std::isinf(m)) m = std::numeric_limits<double>::max();
  return v.sign < 0 ? -m : m;
}

using Int3 = std::array<Int, 3>;

Int3 diff(const double* p, const double* q, int dim) {
  Int3 r;
  for (int k = 0; k < dim; ++k) r[k] = int_of(p[k]) - int_of(q[k]);
  return r;
}

double orient2d_big(const double* a, const double* b, const double* c) {
  if (!all_finite({a, b, c}, 2)) return std::numeric_limits<double>::quiet_NaN();
  const Int3 ac = diff(a, c, 2), bc = diff(b, c, 2);
  return value_of(ac[0] * bc[1] - ac[1] * bc[0], 2);
}

double orient3d_big(const double* a, const double* b, const double* c, const double* d) {
  if (!all_finite({a, b, c, d}, 3)) return std::numeric_limits<double>::quiet_NaN();
  const Int3 ad = diff(a, d, 3), bd = diff(b, d, 3), cd = diff(c, d, 3);
  const Int det = ad[2] * (bd[0] * cd[1] - cd[0] * bd[1]) + bd[2] * (cd[0] * ad[1] - ad[0] * cd[1]) +
                  cd[2] * (ad[0] * bd[1] - bd[0] * ad[1]);
  return value_of(det, 3);
}

double incircle_big(const double* a, const double* b, const double* c, const double* d) {
  if (!all_finite({a, b, c, d}, 2)) return std::numeric_limits<double>::quiet_NaN();
  const Int3 ad = diff(a, d, 2), bd = diff(b, d, 2), cd = diff(c, d, 2);
  auto lift = [](const Int3& r) { return r[0] * r[0] + r[1] * r[1]; };
  const Int det = lift(ad) * (bd[0] * cd[1] - cd[0] * bd[1]) + lift(bd) * (cd[0] * ad[1] - ad[0] * cd[1]) +
                  lift(cd) * (ad[0] * bd[1] - bd[0] * ad[1]);
  return value_of(det, 4);
}

double insphere_big(const double* a, const double* b, const double* c, const double* d, const double* e) {
  if (!all_finite({a, b, c, d, e}, 3)) return std::numeric_limits<double>::quiet_NaN();
  // The rows q - e, |q - e|^2 for q = a, b, c, d, expanded as in the inline stage A.
  const Int3 r[4] = {diff(a, e, 3), diff(b, e, 3), diff(c, e, 3), diff(d, e, 3)};
  auto minor = [&](int p, int q) { return r[p][0] * r[q][1] - r[q][0] * r[p][1]; };
  const Int ab = minor(0, 1), bc = minor(1, 2), cd = minor(2, 3);
  const Int da = minor(3, 0), ac = minor(0, 2), bd = minor(1, 3);
  const Int abc = r[0][2] * bc - r[1][2] * ac + r[2][2] * ab;
  const Int bcd = r[1][2] * cd - r[2][2] * bd + r[3][2] * bc;
  const Int cda = r[2][2] * da + r[3][2] * ac + r[0][2] * cd;
  const Int dab = r[3][2] * ab + r[0][2] * bd + r[1][2] * da;
  auto lift = [&](int i) { return r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2]; };
  const Int det = (lift(3) * abc - lift(2) * dab) + (lift(1) * cda - lift(0) * bcd);
  return value_of(det, 5);
}

// ---- orient2d -------------------------------------------------------------------------

double orient2d_exact(const double* a, const double* b, const double* c) {
  // det [a 1; b 1; c 1] = ab + bc + ca in 2D minors.
  const Exp<12> d = (minor2(a, b) + minor2(b, c)) + minor2(c, a);
  return d.top();
}

double orient2d_adapt(const double* a, const double* b, const double* c, double detsum) {
  if (!in_window({a, b, c}, 2)) return orient2d_big(a, b, c);
  const double acx = a[0] - c[0], bcx = b[0] - c[0];
  const double acy = a[1] - c[1], bcy = b[1] - c[1];
  const Exp<4> bstage = product_diff(acx, bcy, acy, bcx);
  double det = bstage.approx();
  double errbound = kCcwErrB * detsum;
  if (det >= errbound || -det >= errbound) return det;

  const double acxtail = two_diff_tail(a[0], c[0], acx);
  const double bcxtail = two_diff_tail(b[0], c[0], bcx);
  const double acytail = two_diff_tail(a[1], c[1], acy);
  const double bcytail = two_diff_tail(b[1], c[1], bcy);
  if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

  errbound = kCcwErrC * detsum + kResultErr * std::fabs(det);
  det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
  if (det >= errbound || -det >= errbound) return det;
  return orient2d_exact(a, b, c);
}

// ---- orient3d -------------------------------------------------------------------------

double orient3d_exact(const double* a, const double* b, const double* c, const double* d) {
  // det [p 1] over the rows a, b, c, d, expanded along the z column; each cofactor is a
  // 2D orientation pq + qr + rp of the remaining three points.
  const Exp<4> ab = minor2(a, b), bc = minor2(b, c), cd = minor2(c, d);
  const Exp<4> da = minor2(d, a), ac = minor2(a, c), bd = minor2(b, d);
  const Exp<12> bcd = (bc + cd) + (-bd);
  const Exp<12> cda = (cd + da) + ac;
  const Exp<12> dab = (da + ab) + bd;
  const Exp<12> abc = (ab + bc) + (-ac);
  const Exp<96> det = ((bcd * a[2]) + (cda * -b[2])) + ((dab * c[2]) + (abc * -d[2]));
  return det.top();
}

std::optional<double> orient3d_if_exact(const double* a, const double* b, const double* c, const double* d) {
  // Most inputs that reach here have a rounded difference: leave at the first one.
  double diffs[9];
  for (int i = 0; i < 3; ++i) {
    const double* pts[3] = {a, b, c};
    for (int j = 0; j < 3; ++j) {
      const double x = pts[j][i] - d[i];
      if (two_diff_tail(pts[j][i], d[i], x) != 0.0) return std::nullopt;
      diffs[3 * i + j] = x;
    }
  }
  Checked k;
  for (double x : diffs) k.in_range(x);
  if (!k.exact) return std::nullopt;
  const double adx = diffs[0], bdx = diffs[1], cdx = diffs[2];
  const double ady = diffs[3], bdy = diffs[4], cdy = diffs[5];
  const double adz = diffs[6], bdz = diffs[7], cdz = diffs[8];
  // 16-bit grid values keep each term of the 3x3 determinant below 6 * 2^48 < 2^53.
  if (on_small_grid(diffs, 9, 16)) {
    return adz * (bdx * cdy - cdx * bdy) + bdz * (cdx * ady - adx * cdy) + cdz * (adx * bdy - bdx * ady);
  }
  const double bc = k.sub(k.mul(bdx, cdy), k.mul(cdx, bdy));
  const double ca = k.sub(k.mul(cdx, ady), k.mul(adx, cdy));
  const double ab = k.sub(k.mul(adx, bdy), k.mul(bdx, ady));
  const double det = k.add(k.add(k.mul(adz, bc), k.mul(bdz, ca)), k.mul(cdz, ab));
  if (!k.exact) return std::nullopt;
  return det;
}

double orient3d_adapt(const double* a, const double* b, const double* c, const double* d,
                      double permanent) {
  if (const std::optional<double> det = orient3d_if_exact(a, b, c, d)) return *det;
  if (!in_window({a, b, c, d}, 3)) return orient3d_big(a, b, c, d);
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

  // The exact stage B, Shewchuk's, for when the double-double one cannot serve.
  const auto exact_b = [&] {
    const Exp<4> bc = product_diff(bdx, cdy, cdx, bdy);
    const Exp<4> ca = product_diff(cdx, ady, adx, cdy);
    const Exp<4> ab = product_diff(adx, bdy, bdx, ady);
    const Exp<24> bstage = ((bc * adz) + (ca * bdz)) + (ab * cdz);
    return bstage.approx();
  };
  // Stage B in double-double (see DD): |det - exact| <= slack. Degree 3 in the
  // differences, deepest path 12.4 eps^2; 32 eps^2 leaves room for the rounding of the
  // permanent. Differences up to 2^400 and a permanent above 2^-800 keep every product
  // finite and what the subnormal range loses below 2^-1060, far under the slack.
  const double diffs[9] = {adx, bdx, cdx, ady, bdy, cdy, adz, bdz, cdz};
  const bool fast = all_within(diffs, 0x1p400) && permanent >= 0x1p-800;
  double det, slack = 0.0;
  double errbound = kO3dErrB * permanent;
  if (fast) {
    const DD bc = dd_sub(dd_prod(bdx, cdy), dd_prod(cdx, bdy));
    const DD ca = dd_sub(dd_prod(cdx, ady), dd_prod(adx, cdy));
    const DD ab = dd_sub(dd_prod(adx, bdy), dd_prod(bdx, ady));
    det = dd_add(dd_add(dd_scale(bc, adz), dd_scale(ca, bdz)), dd_scale(ab, cdz)).h;
    slack = 32.0 * kEps * kEps * permanent + kEps * std::fabs(det);
    if (det > errbound + 2.0 * slack || -det > errbound + 2.0 * slack) return det;
  } else {
    det = exact_b();
    if (det >= errbound || -det >= errbound) return det;
  }

  const double adxtail = two_diff_tail(a[0], d[0], adx);
  const double bdxtail = two_diff_tail(b[0], d[0], bdx);
  const double cdxtail = two_diff_tail(c[0], d[0], cdx);
  const double adytail = two_diff_tail(a[1], d[1], ady);
  const double bdytail = two_diff_tail(b[1], d[1], bdy);
  const double cdytail = two_diff_tail(c[1], d[1], cdy);
  const double adztail = two_diff_tail(a[2], d[2], adz);
  const double bdztail = two_diff_tail(b[2], d[2], bdz);
  const double cdztail = two_diff_tail(c[2], d[2], cdz);
  if (adxtail == 0.0 && bdxtail == 0.0 && cdxtail == 0.0 && adytail == 0.0 && bdytail == 0.0 &&
      cdytail == 0.0 && adztail == 0.0 && bdztail == 0.0 && cdztail == 0.0) {
    // The differences are exact, so stage B's determinant is the answer.
    return det > 2.0 * slack || -det > 2.0 * slack ? det : exact_b();
  }

  // First-order terms of the tails; the neglected products of two tails are covered by
  // the stage-C bound, and the double-double stage B by its slack.
  errbound = kO3dErrC * permanent + kResultErr * std::fabs(det) + 2.0 * slack;
  det += (adz * ((bdx * cdytail + cdy * bdxtail) - (bdy * cdxtail + cdx * bdytail)) +
          adztail * (bdx * cdy - bdy * cdx)) +
         (bdz * ((cdx * adytail + ady * cdxtail) - (cdy * adxtail + adx * cdytail)) +
          bdztail * (cdx * ady - cdy * adx)) +
         (cdz * ((adx * bdytail + bdy * adxtail) - (ady * bdxtail + bdx * adytail)) +
          cdztail * (adx * bdy - ady * bdx));
  if (det >= errbound || -det >= errbound) return det;
  return orient3d_exact(a, b, c, d);
}

// ---- incircle -------------------------------------------------------------------------

double incircle_exact(const double* a, const double* b, const double* c, const double* d) {
  // det [p |p|^2 1] over a, b, c, d, expanded along the lifted column.
  const Exp<4> ab = minor2(a, b), bc = minor2(b, c), cd = minor2(c, d);
  const Exp<4> da = minor2(d, a), ac = minor2(a, c), bd = minor2(b, d);
  const Exp<12> bcd = (bc + cd) + (-bd);
  const Exp<12> cda = (cd + da) + ac;
  const Exp<12> dab = (da + ab) + bd;
  const Exp<12> abc = (ab + bc) + (-ac);
  const auto det = (lift2(bcd, a[0], a[1]) + (-lift2(cda, b[0], b[1]))) +
                       (lift2(dab, c[0], c[1]) + (-lift2(abc, d[0], d[1])));
  return det.top();
}

double incircle_adapt(const double* a, const double* b, const double* c, const double* d,
                      double permanent) {
  if (!in_window({a, b, c, d}, 2)) return incircle_big(a, b, c, d);
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];

  const Exp<4> bc = product_diff(bdx, cdy, cdx, bdy);
  const Exp<4> ca = product_diff(cdx, ady, adx, cdy);
  const Exp<4> ab = product_diff(adx, bdy, bdx, ady);
  const auto bstage = (lift2(bc, adx, ady) + lift2(ca, bdx, bdy)) + lift2(ab, cdx, cdy);
  double det = bstage.approx();
  double errbound = kIccErrB * permanent;
  if (det >= errbound || -det >= errbound) return det;

  const double adxtail = two_diff_tail(a[0], d[0], adx);
  const double bdxtail = two_diff_tail(b[0], d[0], bdx);
  const double cdxtail = two_diff_tail(c[0], d[0], cdx);
  const double adytail = two_diff_tail(a[1], d[1], ady);
  const double bdytail = two_diff_tail(b[1], d[1], bdy);
  const double cdytail = two_diff_tail(c[1], d[1], cdy);
  if (adxtail == 0.0 && bdxtail == 0.0 && cdxtail == 0.0 && adytail == 0.0 && bdytail == 0.0 &&
      cdytail == 0.0) {
    return det;
  }

  errbound = kIccErrC * permanent + kResultErr * std::fabs(det);
  det += ((adx * adx + ady * ady) * ((bdx * cdytail + cdy * bdxtail) - (bdy * cdxtail + cdx * bdytail)) +
          2.0 * (adx * adxtail + ady * adytail) * (bdx * cdy - cdx * bdy)) +
         ((bdx * bdx + bdy * bdy) * ((cdx * adytail + ady * cdxtail) - (cdy * adxtail + adx * cdytail)) +
          2.0 * (bdx * bdxtail + bdy * bdytail) * (cdx * ady - adx * cdy)) +
         ((cdx * cdx + cdy * cdy) * ((adx * bdytail + bdy * adxtail) - (ady * bdxtail + bdx * adytail)) +
          2.0 * (cdx * cdxtail + cdy * cdytail) * (adx * bdy - bdx * ady));
  if (det >= errbound || -det >= errbound) return det;
  return incircle_exact(a, b, c, d);
}

// ---- insphere -------------------------------------------------------------------------

// Heap-backed expansions for the exact in-sphere stage, whose intermediate expansions run
// to thousands of components; keeping them off the stack keeps worker threads safe.
struct Dyn {
  std::vector<double> v;
  int n = 0;
};

Dyn dyn_sum(const Dyn& e, const Dyn& f) {
  Dyn h;
  h.v.resize(static_cast<std::size_t>(e.n + f.n));
  h.n = expansion_sum(e.n, e.v.data(), f.n, f.v.data(), h.v.data());
  return h;
}

Dyn dyn_scale(const Dyn& e, double b) {
  Dyn h;
  h.v.resize(static_cast<std::size_t>(2 * e.n));
  h.n = scale_expansion(e.n, e.v.data(), b, h.v.data());
  return h;
}

template <int N>
Dyn dyn_of(const Exp<N>& e) {
  Dyn h;
  h.v.assign(e.v, e.v + e.n);
  h.n = e.n;
  return h;
}

// 3D orientation det [p 1] of four input points from their 2D triple cofactors.
Dyn orient_cofactor(const double* p, const double* q, const double* r, const double* s,
                    const Exp<12>& qrs, const Exp<12>& prs, const Exp<12>& pqs, const Exp<12>& pqr) {
  const Exp<96> det = ((qrs * p[2]) + (prs * -q[2])) + ((pqs * r[2]) + (pqr * -s[2]));
  return dyn_of(det);
}

Dyn dyn_lift3(const Dyn& e, const double* p, double sign) {
  const Dyn x = dyn_scale(dyn_scale(e, p[0]), sign * p[0]);
  const Dyn y = dyn_scale(dyn_scale(e, p[1]), sign * p[1]);
  const Dyn z = dyn_scale(dyn_scale(e, p[2]), sign * p[2]);
  return dyn_sum(dyn_sum(x, y), z);
}

double insphere_exact(const double* a, const double* b, const double* c, const double* d,
                      const double* e) {
  // det [p |p|^2 1] over a, b, c, d, e, expanded along the lifted column:
  //   -|a|^2 O(bcde) + |b|^2 O(acde) - |c|^2 O(abde) + |d|^2 O(abce) - |e|^2 O(abcd),
  // with O the 3D orientation det [p 1]. Every cofactor is built from 2D minors of input
  // coordinates, so no difference is ever rounded.
  const double* pt[5] = {a, b, c, d, e};
  Exp<4> m[5][5];
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) m[i][j] = minor2(pt[i], pt[j]);
  }
  // tri(i, j, k) for i < j < k: ij + jk + ki = ij + jk - ik.
  auto tri = [&](int i, int j, int k) { return (m[i][j] + m[j][k]) + (-m[i][k]); };
  // orient(i, j, k, l) for i < j < k < l.
  auto orient = [&](int i, int j, int k, int l) {
    return orient_cofactor(pt[i], pt[j], pt[k], pt[l], tri(j, k, l), tri(i, k, l), tri(i, j, l),
                           tri(i, j, k));
  };
  Dyn det = dyn_lift3(orient(1, 2, 3, 4), a, -1.0);
  det = dyn_sum(det, dyn_lift3(orient(0, 2, 3, 4), b, 1.0));
  det = dyn_sum(det, dyn_lift3(orient(0, 1, 3, 4), c, -1.0));
  det = dyn_sum(det, dyn_lift3(orient(0, 1, 2, 4), d, 1.0));
  det = dyn_sum(det, dyn_lift3(orient(0, 1, 2, 3), e, -1.0));
  return det.v[static_cast<std::size_t>(det.n - 1)];
}

// det [q - e, |q - e|^2] over the rows r of a, b, c, d relative to e, either plainly or
// with every operation checked for exactness.
double lifted_det(Checked& k, const double (&r)[4][3], bool checked) {
  auto mul = [&](double x, double y) { return checked ? k.mul(x, y) : x * y; };
  auto add = [&](double x, double y) { return checked ? k.add(x, y) : x + y; };
  auto sub = [&](double x, double y) { return checked ? k.sub(x, y) : x - y; };
  auto minor = [&](int p, int q) { return sub(mul(r[p][0], r[q][1]), mul(r[q][0], r[p][1])); };
  const double ab = minor(0, 1), bc = minor(1, 2), cd = minor(2, 3);
  const double da = minor(3, 0), ac = minor(0, 2), bd = minor(1, 3);
  const double abc = add(sub(mul(r[0][2], bc), mul(r[1][2], ac)), mul(r[2][2], ab));
  const double bcd = add(sub(mul(r[1][2], cd), mul(r[2][2], bd)), mul(r[3][2], bc));
  const double cda = add(add(mul(r[2][2], da), mul(r[3][2], ac)), mul(r[0][2], cd));
  const double dab = add(add(mul(r[3][2], ab), mul(r[0][2], bd)), mul(r[1][2], da));
  double lift[4];
  for (int i = 0; i < 4; ++i) lift[i] = add(add(mul(r[i][0], r[i][0]), mul(r[i][1], r[i][1])), mul(r[i][2], r[i][2]));
  return add(sub(mul(lift[3], abc), mul(lift[2], dab)), sub(mul(lift[1], cda), mul(lift[0], bcd)));
}

std::optional<double> insphere_if_exact(const double* a, const double* b, const double* c, const double* d,
                                        const double* e) {
  // Most inputs that reach here have a rounded difference: leave at the first one.
  const double* pts[4] = {a, b, c, d};
  double r[4][3];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      r[i][j] = pts[i][j] - e[j];
      if (two_diff_tail(pts[i][j], e[j], r[i][j]) != 0.0) return std::nullopt;
    }
  }
  Checked k;
  for (const auto& row : r) {
    for (double x : row) k.in_range(x);
  }
  if (!k.exact) return std::nullopt;
  // 9-bit grid values keep every intermediate of the 4x4 determinant below 72 * 2^45 < 2^53,
  // so the plain evaluation is exact; otherwise every operation is checked.
  if (on_small_grid(&r[0][0], 12, 9)) {
    Checked plain;
    return lifted_det(plain, r, false);
  }
  const double det = lifted_det(k, r, true);
  if (!k.exact) return std::nullopt;
  return det;
}

double insphere_adapt(const double* a, const double* b, const double* c, const double* d,
                      const double* e, double permanent) {
  if (const std::optional<double> det = insphere_if_exact(a, b, c, d, e)) return *det;
  if (!in_window({a, b, c, d, e}, 3)) return insphere_big(a, b, c, d, e);
  const double aex = a[0] - e[0], bex = b[0] - e[0], cex = c[0] - e[0], dex = d[0] - e[0];
  const double aey = a[1] - e[1], bey = b[1] - e[1], cey = c[1] - e[1], dey = d[1] - e[1];
  const double aez = a[2] - e[2], bez = b[2] - e[2], cez = c[2] - e[2], dez = d[2] - e[2];

  // 2D minors pq = p.x q.y - q.x p.y of the differences.
  const Exp<4> ab = product_diff(aex, bey, bex, aey);
  const Exp<4> bc = product_diff(bex, cey, cex, bey);
  const Exp<4> cd = product_diff(cex, dey, dex, cey);
  const Exp<4> da = product_diff(dex, aey, aex, dey);
  const Exp<4> ac = product_diff(aex, cey, cex, aey);
  const Exp<4> bd = product_diff(bex, dey, dex, bey);
  // The exact stage B, Shewchuk's, for when the double-double one cannot serve.
  const auto exact_b = [&] {
    // 3x3 cofactors of the difference rows.
    const Exp<24> bcd = ((cd * bez) + (bd * -cez)) + (bc * dez);
    const Exp<24> cda = ((da * cez) + (ac * dez)) + (cd * aez);
    const Exp<24> dab = ((ab * dez) + (bd * aez)) + (da * bez);
    const Exp<24> abc = ((bc * aez) + (ac * -bez)) + (ab * cez);
    const auto bstage = (lift3(bcd, aex, aey, aez, -1.0) + lift3(cda, bex, bey, bez)) +
                        (lift3(dab, cex, cey, cez, -1.0) + lift3(abc, dex, dey, dez));
    return bstage.approx();
  };
  // Stage B in double-double (see DD): |det - exact| <= slack. Degree 5 in the
  // differences, deepest path 32.9 eps^2 (minor 3.1, cofactor 12.4, lift 6.2, their
  // product 26.7, two sums); 64 eps^2 leaves room for the rounding of the permanent.
  // Differences up to 2^150 and a permanent above 2^-700 keep every product finite and
  // what the subnormal range loses far under the slack.
  const double diffs[12] = {aex, bex, cex, dex, aey, bey, cey, dey, aez, bez, cez, dez};
  const bool fast = all_within(diffs, 0x1p150) && permanent >= 0x1p-700;
  double det, slack = 0.0;
  double errbound = kIspErrB * permanent;
  if (fast) {
    const auto minor = [](double px, double py, double qx, double qy) {
      return dd_sub(dd_prod(px, qy), dd_prod(qx, py));
    };
    const DD mab = minor(aex, aey, bex, bey), mbc = minor(bex, bey, cex, cey), mcd = minor(cex, cey, dex, dey);
    const DD mda = minor(dex, dey, aex, aey), mac = minor(aex, aey, cex, cey), mbd = minor(bex, bey, dex, dey);
    const DD bcd = dd_add(dd_sub(dd_scale(mcd, bez), dd_scale(mbd, cez)), dd_scale(mbc, dez));
    const DD cda = dd_add(dd_add(dd_scale(mda, cez), dd_scale(mac, dez)), dd_scale(mcd, aez));
    const DD dab = dd_add(dd_add(dd_scale(mab, dez), dd_scale(mbd, aez)), dd_scale(mda, bez));
    const DD abc = dd_add(dd_sub(dd_scale(mbc, aez), dd_scale(mac, bez)), dd_scale(mab, cez));
    const auto lift = [](double x, double y, double z) {
      return dd_add(dd_add(dd_prod(x, x), dd_prod(y, y)), dd_prod(z, z));
    };
    const DD la = lift(aex, aey, aez), lb = lift(bex, bey, bez), lc = lift(cex, cey, cez), ld = lift(dex, dey, dez);
    det = dd_add(dd_sub(dd_mul(lb, cda), dd_mul(la, bcd)), dd_sub(dd_mul(ld, abc), dd_mul(lc, dab))).h;
    slack = 64.0 * kEps * kEps * permanent + kEps * std::fabs(det);
    if (det > errbound + 2.0 * slack || -det > errbound + 2.0 * slack) return det;
  } else {
    det = exact_b();
    if (det >= errbound || -det >= errbound) return det;
  }

  const double aextail = two_diff_tail(a[0], e[0], aex);
  const double aeytail = two_diff_tail(a[1], e[1], aey);
  const double aeztail = two_diff_tail(a[2], e[2], aez);
  const double bextail = two_diff_tail(b[0], e[0], bex);
  const double beytail = two_diff_tail(b[1], e[1], bey);
  const double beztail = two_diff_tail(b[2], e[2], bez);
  const double cextail = two_diff_tail(c[0], e[0], cex);
  const double ceytail = two_diff_tail(c[1], e[1], cey);
  const double ceztail = two_diff_tail(c[2], e[2], cez);
  const double dextail = two_diff_tail(d[0], e[0], dex);
  const double deytail = two_diff_tail(d[1], e[1], dey);
  const double deztail = two_diff_tail(d[2], e[2], dez);
  if (aextail == 0.0 && aeytail == 0.0 && aeztail == 0.0 && bextail == 0.0 && beytail == 0.0 &&
      beztail == 0.0 && cextail == 0.0 && ceytail == 0.0 && ceztail == 0.0 && dextail == 0.0 &&
      deytail == 0.0 && deztail == 0.0) {
    // The differences are exact, so stage B's determinant is the answer.
    return det > 2.0 * slack || -det > 2.0 * slack ? det : exact_b();
  }

  // The double-double stage B adds its slack to the bound.
  errbound = kIspErrC * permanent + kResultErr * std::fabs(det) + 2.0 * slack;
  // Rounded minors and their first-order tail corrections.
  const double ab3 = ab.top(), bc3 = bc.top(), cd3 = cd.top();
  const double da3 = da.top(), ac3 = ac.top(), bd3 = bd.top();
  const double abeps = (aex * beytail + bey * aextail) - (aey * bextail + bex * aeytail);
  const double bceps = (bex * ceytail + cey * bextail) - (bey * cextail + cex * beytail);
  const double cdeps = (cex * deytail + dey * cextail) - (cey * dextail + dex * ceytail);
  const double daeps = (dex * aeytail + aey * dextail) - (dey * aextail + aex * deytail);
  const double aceps = (aex * ceytail + cey * aextail) - (aey * cextail + cex * aeytail);
  const double bdeps = (bex * deytail + dey * bextail) - (bey * dextail + dex * beytail);
  det += (((bex * bex + bey * bey + bez * bez) *
               ((cez * daeps + dez * aceps + aez * cdeps) + (ceztail * da3 + deztail * ac3 + aeztail * cd3)) +
           (dex * dex + dey * dey + dez * dez) *
               ((aez * bceps - bez * aceps + cez * abeps) + (aeztail * bc3 - beztail * ac3 + ceztail * ab3))) -
          ((aex * aex + aey * aey + aez * aez) *
               ((bez * cdeps - cez * bdeps + dez * bceps) + (beztail * cd3 - ceztail * bd3 + deztail * bc3)) +
           (cex * cex + cey * cey + cez * cez) *
               ((dez * abeps + aez * bdeps + bez * daeps) + (deztail * ab3 + aeztail * bd3 + beztail * da3)))) +
         2.0 * (((bex * bextail + bey * beytail + bez * beztail) * (cez * da3 + dez * ac3 + aez * cd3) +
                 (dex * dextail + dey * deytail + dez * deztail) * (aez * bc3 - bez * ac3 + cez * ab3)) -
                ((aex * aextail + aey * aeytail + aez * aeztail) * (bez * cd3 - cez * bd3 + dez * bc3) +
                 (cex * cextail + cey * ceytail + cez * ceztail) * (dez * ab3 + aez * bd3 + bez * da3)));
  if (det >= errbound || -det >= errbound) return det;
  return insphere_exact(a, b, c, d, e);
}

}  // namespace

namespace predicates_detail {

double orient2d_tail(const double* a, const double* b, const double* c, double detsum) {
  return orient2d_adapt(a, b, c, detsum);
}
double orient3d_tail(const double* a, const double* b, const double* c, const double* d, double permanent) {
  return orient3d_adapt(a, b, c, d, permanent);
}
double incircle_tail(const double* a, const double* b, const double* c, const double* d, double permanent) {
  return incircle_adapt(a, b, c, d, permanent);
}
double insphere_tail(const double* a, const double* b, const double* c, const double* d, const double* e,
                     double permanent) {
  return insphere_adapt(a, b, c, d, e, permanent);
}

}  // namespace predicates_detail
}  // namespace tolvex
