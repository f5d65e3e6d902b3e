#include "platform/predicates.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using P = std::array<double, 3>;

// Exact rational arithmetic on the input doubles (every double is a rational).
class Q {
 public:
  Q() { mpq_init(v_); }
  explicit Q(double d) {
    mpq_init(v_);
    mpq_set_d(v_, d);
  }
  Q(const Q& o) {
    mpq_init(v_);
    mpq_set(v_, o.v_);
  }
  Q& operator=(const Q& o) {
    mpq_set(v_, o.v_);
    return *this;
  }
  ~Q() { mpq_clear(v_); }
  friend Q operator+(const Q& a, const Q& b) {
    Q r;
    mpq_add(r.v_, a.v_, b.v_);
    return r;
  }
  friend Q operator-(const Q& a, const Q& b) {
    Q r;
    mpq_sub(r.v_, a.v_, b.v_);
    return r;
  }
  friend Q operator*(const Q& a, const Q& b) {
    Q r;
    mpq_mul(r.v_, a.v_, b.v_);
    return r;
  }
  int sign() const { return mpq_sgn(v_); }

 private:
  mpq_t v_;
};

using Matrix = std::vector<std::vector<Q>>;

Q det(const Matrix& m) {
  const std::size_t n = m.size();
  if (n == 1) return m[0][0];
  Q sum;
  for (std::size_t j = 0; j < n; ++j) {
    Matrix minor;
    for (std::size_t i = 1; i < n; ++i) {
      std::vector<Q> row;
      for (std::size_t k = 0; k < n; ++k) {
        if (k != j) row.push_back(m[i][k]);
      }
      minor.push_back(row);
    }
    const Q term = m[0][j] * det(minor);
    sum = (j % 2 == 0) ? sum + term : sum - term;
  }
  return sum;
}

// Rows (p - last) for each p but the last, optionally with the lifted |p - last|^2.
Matrix difference_rows(const std::vector<P>& pts, int dim, bool lifted) {
  Matrix m;
  const P& o = pts.back();
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    std::vector<Q> row;
    Q lift;
    for (int k = 0; k < dim; ++k) {
      const Q d = Q(pts[i][k]) - Q(o[k]);
      row.push_back(d);
      lift = lift + d * d;
    }
    if (lifted) row.push_back(lift);
    m.push_back(row);
  }
  return m;
}

int exact_orient2d(const P& a, const P& b, const P& c) { return det(difference_rows({a, b, c}, 2, false)).sign(); }
int exact_orient3d(const P& a, const P& b, const P& c, const P& d) {
  return det(difference_rows({a, b, c, d}, 3, false)).sign();
}
int exact_incircle(const P& a, const P& b, const P& c, const P& d) {
  return det(difference_rows({a, b, c, d}, 2, true)).sign();
}
int exact_insphere(const P& a, const P& b, const P& c, const P& d, const P& e) {
  return det(difference_rows({a, b, c, d, e}, 3, true)).sign();
}

int sign_of(double v) { return (v > 0) - (v < 0); }

// Plain double evaluation of the same determinants, to show that the cases bite.
int naive_orient2d(const P& a, const P& b, const P& c) {
  return sign_of((a[0] - c[0]) * (b[1] - c[1]) - (a[1] - c[1]) * (b[0] - c[0]));
}
double naive_det3(double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1,
                  double c2) {
  return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
}
int naive_orient3d(const P& a, const P& b, const P& c, const P& d) {
  return sign_of(naive_det3(a[0] - d[0], a[1] - d[1], a[2] - d[2], b[0] - d[0], b[1] - d[1], b[2] - d[2],
                            c[0] - d[0], c[1] - d[1], c[2] - d[2]));
}
int naive_incircle(const P& a, const P& b, const P& c, const P& d) {
  auto row = [&](const P& p, double out[3]) {
    out[0] = p[0] - d[0];
    out[1] = p[1] - d[1];
    out[2] = out[0] * out[0] + out[1] * out[1];
  };
  double r[3][3];
  row(a, r[0]);
  row(b, r[1]);
  row(c, r[2]);
  return sign_of(naive_det3(r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]));
}
int naive_insphere(const P& a, const P& b, const P& c, const P& d, const P& e) {
  double r[4][4];
  const P* pts[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) r[i][k] = (*pts[i])[k] - e[k];
    r[i][3] = r[i][0] * r[i][0] + r[i][1] * r[i][1] + r[i][2] * r[i][2];
  }
  double det = 0;
  for (int j = 0; j < 4; ++j) {
    double m[9];
    int t = 0;
    for (int i = 1; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) {
        if (k != j) m[t++] = r[i][k];
      }
    }
    const double term = r[0][j] * naive_det3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    det += (j % 2 == 0) ? term : -term;
  }
  return sign_of(det);
}

// One test case: the predicate's kind and its points.
struct Case {
  int kind;  // 0 orient2d, 1 orient3d, 2 incircle, 3 insphere
  std::vector<P> pts;
};

int adaptive_sign(const Case& c) {
  const auto& p = c.pts;
  switch (c.kind) {
    case 0: return sign_of(tolvex::orient2d(p[0].data(), p[1].data(), p[2].data()));
    case 1: return sign_of(tolvex::orient3d(p[0].data(), p[1].data(), p[2].data(), p[3].data()));
    case 2: return sign_of(tolvex::incircle(p[0].data(), p[1].data(), p[2].data(), p[3].data()));
    default: return sign_of(tolvex::insphere(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data()));
  }
}

int exact_sign(const Case& c) {
  const auto& p = c.pts;
  switch (c.kind) {
    case 0: return exact_orient2d(p[0], p[1], p[2]);
    case 1: return exact_orient3d(p[0], p[1], p[2], p[3]);
    case 2: return exact_incircle(p[0], p[1], p[2], p[3]);
    default: return exact_insphere(p[0], p[1], p[2], p[3], p[4]);
  }
}

int naive_sign(const Case& c) {
  const auto& p = c.pts;
  switch (c.kind) {
    case 0: return naive_orient2d(p[0], p[1], p[2]);
    case 1: return naive_orient3d(p[0], p[1], p[2], p[3]);
    case 2: return naive_incircle(p[0], p[1], p[2], p[3]);
    default: return naive_insphere(p[0], p[1], p[2], p[3], p[4]);
  }
}

std::string describe(const Case& c) {
  std::string s = "kind " + std::to_string(c.kind) + ":";
  char buf[96];
  for (const P& p : c.pts) {
    std::snprintf(buf, sizeof buf, " (%a, %a, %a)", p[0], p[1], p[2]);
    s += buf;
  }
  return s;
}

double ulps(double x, int k) {
  for (; k > 0; --k) x = std::nextafter(x, INFINITY);
  for (; k < 0; ++k) x = std::nextafter(x, -INFINITY);
  return x;
}

// Near-degenerate configurations built in doubles: the last point sits on the line,
// plane, circle or sphere of the others up to rounding, then is nudged by a few ulps.
std::vector<Case> near_degenerate_cases() {
  std::vector<Case> cases;
  // The classic grid: (0.5 + i ulp, 0.5 + j ulp) against the line through (12, 12), (24, 24).
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      cases.push_back({0, {{ulps(0.5, i), ulps(0.5, j), 0}, {12, 12, 0}, {24, 24, 0}}});
    }
  }
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 0; n < 64; ++n) {
    const P a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)}, c{u(rng), u(rng), u(rng)};
    const double s = u(rng), t = u(rng);
    for (int k = -2; k <= 2; ++k) {
      P d;
      for (int m = 0; m < 3; ++m) d[m] = a[m] + s * (b[m] - a[m]) + t * (c[m] - a[m]);
      d[2] = ulps(d[2], k);
      cases.push_back({1, {a, b, c, d}});
    }
  }
  for (int n = 0; n < 64; ++n) {
    const double cx = u(rng) * 100, cy = u(rng) * 100, r = 1 + std::fabs(u(rng)) * 50;
    std::vector<P> pts;
    for (int m = 0; m < 4; ++m) {
      const double ang = u(rng) * 3.14159;
      pts.push_back({cx + r * std::cos(ang), cy + r * std::sin(ang), 0});
    }
    for (int k = -2; k <= 2; ++k) {
      P d = pts[3];
      d[0] = ulps(d[0], k);
      cases.push_back({2, {pts[0], pts[1], pts[2], d}});
    }
  }
  for (int n = 0; n < 64; ++n) {
    const P ctr{u(rng) * 100, u(rng) * 100, u(rng) * 100};
    const double r = 1 + std::fabs(u(rng)) * 50;
    std::vector<P> pts;
    for (int m = 0; m < 5; ++m) {
      double v[3] = {u(rng), u(rng), u(rng)};
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      pts.push_back({ctr[0] + r * v[0] / len, ctr[1] + r * v[1] / len, ctr[2] + r * v[2] / len});
    }
    for (int k = -2; k <= 2; ++k) {
      P e = pts[4];
      e[1] = ulps(e[1], k);
      cases.push_back({3, {pts[0], pts[1], pts[2], pts[3], e}});
    }
  }
  return cases;
}

TEST(AdaptivePredicates, NearDegenerateCasesGetTheExactSignWhereDoublesFail) {
  const auto cases = near_degenerate_cases();
  int naive_wrong[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    const int exact = exact_sign(c);
    ASSERT_EQ(adaptive_sign(c), exact) << describe(c);
    if (naive_sign(c) != exact) ++naive_wrong[c.kind];
  }
  // The table must contain cases that plain double evaluation gets wrong, or it would
  // not exercise the adaptive stages at all.
  for (int k = 0; k < 4; ++k) EXPECT_GT(naive_wrong[k], 0) << "kind " << k;
}

// Exactly degenerate inputs whose coordinate differences do not round exactly: the
// answer must be exactly zero, which only the exact stages can give.
TEST(AdaptivePredicates, ExactlyDegenerateInputsGiveZero) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int n = 0; n < 200; ++n) {
    const double x = u(rng), y = u(rng) * 1e-7, z = u(rng) * 1e5, w = u(rng);
    const double p = u(rng), q = u(rng), r = u(rng), s = u(rng);
    // Collinear on y = x and coplanar in the plane x = y.
    const P a{x, x, p}, b{y, y, q}, c{z, z, r}, d{w, w, s};
    EXPECT_EQ(tolvex::orient2d(a.data(), b.data(), c.data()), 0.0);
    EXPECT_EQ(tolvex::orient3d(a.data(), b.data(), c.data(), d.data()), 0.0);
    // The corners of an origin-centred box are cospherical, of a rectangle cocircular.
    const P c1{x, z, p}, c2{-x, z, p}, c3{-x, -z, p}, c4{x, -z, p}, c5{x, z, -p};
    EXPECT_EQ(tolvex::incircle(c1.data(), c2.data(), c3.data(), c4.data()), 0.0);
    EXPECT_EQ(tolvex::insphere(c1.data(), c2.data(), c3.data(), c4.data(), c5.data()), 0.0);
  }
}

// A randomized cross-check against exact rational evaluation: uniform points, shifted
// integer lattice configurations (exact ties moved by a rounded offset), points spread
// over many binades, grid points scaled by a power of two, and a few-ulp perturbation
// of each.
TEST(AdaptivePredicates, RandomizedCrossCheckAgainstRationalArithmetic) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> small(-3, 3);
  std::uniform_int_distribution<int> binade(-30, 30);
  std::uniform_int_distribution<int> nudge(-3, 3);
  int checked = 0;
  for (int n = 0; n < 1500; ++n) {
    const int family = n % 4;
    const double offset = u(rng) * std::ldexp(1.0, binade(rng) / 2);
    const double scale = std::ldexp(1.0, binade(rng));
    auto point = [&]() -> P {
      switch (family) {
        case 0: return {u(rng), u(rng), u(rng)};
        case 1: return {offset + small(rng), offset + small(rng), offset + small(rng)};
        case 2: return {u(rng) * scale, u(rng) * scale, u(rng) * scale};
        // Grid points: exact differences, so the exact-in-doubles shortcuts decide.
        default: return {small(rng) * scale, small(rng) * scale, small(rng) * scale};
      }
    };
    for (int kind = 0; kind < 4; ++kind) {
      Case c{kind, {}};
      const int count = kind == 0 ? 3 : kind == 3 ? 5 : 4;
      for (int m = 0; m < count; ++m) {
        P p = point();
        if (kind == 0 || kind == 2) p[2] = 0;
        c.pts.push_back(p);
      }
      // Nudging a zero would make a subnormal, where (as in the published predicates)
      // expansion arithmetic is not exact.
      if (n % 2 == 1 && c.pts.back()[0] != 0) c.pts.back()[0] = ulps(c.pts.back()[0], nudge(rng));
      ASSERT_EQ(adaptive_sign(c), exact_sign(c)) << describe(c);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6000);
}

TEST(AdaptivePredicates, NearCosphericalInsphereAtEveryScale) {
  // Four corners of a cube and a fifth point on the same sphere, then nudged by a few ulps:
  // the answer must not depend on the scale, whichever filter decides it.
  const P base[5] = {{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
  for (int k = -150; k <= 150; k += 15) {
    for (int nudge = -3; nudge <= 3; ++nudge) {
      Case c{3, {}};
      for (const P& q : base) c.pts.push_back({std::ldexp(q[0], k), std::ldexp(q[1], k), std::ldexp(q[2], k)});
      c.pts[4][1] = ulps(c.pts[4][1], nudge);
      EXPECT_EQ(adaptive_sign(c), exact_sign(c)) << describe(c);
    }
  }
}

// Stage B runs in double-double arithmetic with a proven slack, beside Shewchuk's exact
// stage B for what the slack cannot settle. Near-degenerate inputs whose stage-A bound
// fails, at many scales and with exact or rounded differences, must all get the exact
// sign: a slack too small would show here as a wrong sign.
TEST(AdaptivePredicates, DoubleDoubleStageBGivesTheExactSignNearDegeneracyAtEveryScale) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> nudge(-4, 4);
  std::uniform_int_distribution<int> lattice(-8, 8);
  int undecided_by_doubles = 0;
  for (const int k : {-140, -90, -40, -7, 0, 9, 50, 100, 140}) {
    const double scale = std::ldexp(1.0, k);
    for (int n = 0; n < 120; ++n) {
      // Rounded differences: a general plane or sphere; exact ones: a lattice shifted by
      // a power of two, so that every difference is exact and only stage B decides.
      const bool on_lattice = n % 3 == 0;
      auto point = [&] {
        if (on_lattice) return P{lattice(rng) * scale, lattice(rng) * scale, lattice(rng) * scale};
        return P{u(rng) * scale, u(rng) * scale, u(rng) * scale};
      };
      const P a = point(), b = point(), c = point();
      P d;
      const double s = on_lattice ? 0.5 : u(rng), t = on_lattice ? 0.25 : u(rng);
      for (int m = 0; m < 3; ++m) d[m] = a[m] + s * (b[m] - a[m]) + t * (c[m] - a[m]);
      const int m = n % 3;
      if (d[m] != 0) d[m] = ulps(d[m], nudge(rng));
      Case o{1, {a, b, c, d}};
      const int want = exact_sign(o);
      ASSERT_EQ(adaptive_sign(o), want) << describe(o);
      undecided_by_doubles += naive_sign(o) != want;

      // Five points on one sphere, the last nudged; on the lattice, a box's corners.
      Case sph{3, {}};
      if (on_lattice) {
        const double x = lattice(rng) * scale, y = lattice(rng) * scale, z = lattice(rng) * scale;
        sph.pts = {{x, y, z}, {-x, y, z}, {x, -y, z}, {x, y, -z}, {-x, -y, -z}};
      } else {
        const P ctr = point();
        for (int q = 0; q < 5; ++q) {
          double v[3] = {u(rng), u(rng), u(rng)};
          const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          sph.pts.push_back({ctr[0] + scale * v[0] / len, ctr[1] + scale * v[1] / len, ctr[2] + scale * v[2] / len});
        }
      }
      P& e = sph.pts[4];
      if (e[m] != 0) e[m] = ulps(e[m], nudge(rng));
      const int want_s = exact_sign(sph);
      ASSERT_EQ(adaptive_sign(sph), want_s) << describe(sph);
      undecided_by_doubles += naive_sign(sph) != want_s;
    }
  }
  EXPECT_GT(undecided_by_doubles, 100);
}

// The near-degenerate cases above, scaled by powers of two from the subnormal range up to
// the top of the double range, and again with one coordinate of the last point replaced
// by a subnormal or a tiny value, or with points pushed to +-2^1000, where differences and
// products leave the doubles: the signs must stay exact. The published stages alone got
// products of tiny or huge coordinates wrong (a 1e-300 triangle came out flat, and the
// Delaunay of points scaled by 2^200 never ended).
TEST(AdaptivePredicates, ExactForEveryFiniteInput) {
  const std::vector<Case> base = near_degenerate_cases();
  int checked = 0;
  for (int k : {-1070, -1060, -1000, -900, -700, -500, -300, -129, 129, 200, 500, 700, 900, 1000}) {
    for (std::size_t n = 0; n < base.size(); n += 7) {
      Case c = base[n];
      bool finite = true;
      for (P& p : c.pts) {
        for (double& x : p) {
          x = std::ldexp(x, k);
          finite = finite && std::isfinite(x);
        }
      }
      if (!finite) continue;
      ASSERT_EQ(adaptive_sign(c), exact_sign(c)) << k << " " << describe(c);
      ++checked;
    }
  }
  const double odd[] = {5e-324, -5e-324, 1e-310, 3e-200, -1e-150, 0x1p-129, 0x1p129, -1e300, 1.7e308};
  for (std::size_t n = 0; n < base.size(); n += 5) {
    for (const double v : odd) {
      Case c = base[n];
      c.pts.back()[n % 2] = v;
      ASSERT_EQ(adaptive_sign(c), exact_sign(c)) << describe(c);
      Case d = base[n];
      for (P& p : d.pts) p[(n + 1) % 2] = v * (1 + std::fabs(p[0]) * 0x1p-40);
      ASSERT_EQ(adaptive_sign(d), exact_sign(d)) << describe(d);
      checked += 2;
    }
  }
  // Flat and cospherical sets of tiny points: products of their differences underflow to
  // zero in doubles although no difference is zero.
  const double t = 1e-300;
  const std::vector<Case> tiny = {
      {0, {{0, 0, 0}, {t, 0, 0}, {0, t, 0}}},
      {0, {{0, 0, 0}, {t, t, 0}, {2 * t, 2 * t, 0}}},
      {1, {{0, 0, 0}, {t, 0, 0}, {0, t, 0}, {0, 0, t}}},
      {1, {{0, 0, 0}, {t, 0, 0}, {0, t, 0}, {t, t, 0}}},
      {2, {{t, 0, 0}, {0, t, 0}, {-t, 0, 0}, {0, -t, 0}}},
      {2, {{t, 0, 0}, {0, t, 0}, {-t, 0, 0}, {0, 0.5 * t, 0}}},
      {3, {{t, 0, 0}, {0, t, 0}, {-t, 0, 0}, {0, 0, t}, {0, -t, 0}}},
      {3, {{0, 0, 0}, {0, t, 0}, {t, 0, 0}, {0, 0, t}, {0.5 * t, 0.5 * t, 0.5 * t}}},
  };
  for (const Case& c : tiny) {
    ASSERT_EQ(adaptive_sign(c), exact_sign(c)) << describe(c);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

// The sign conventions that the rest of the system relies on.
TEST(AdaptivePredicates, SignConventions) {
  const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  EXPECT_GT(tolvex::orient2d(o, x, y), 0.0);  // counterclockwise
  EXPECT_LT(tolvex::orient2d(o, y, x), 0.0);
  // d = (0, 0, 1) lies above the counterclockwise triangle o, x, y: negative.
  EXPECT_LT(tolvex::orient3d(o, x, y, z), 0.0);
  EXPECT_GT(tolvex::orient3d(o, y, x, z), 0.0);
  const double in2[3] = {0.4, 0.4, 0}, out2[3] = {2, 2, 0};
  EXPECT_GT(tolvex::incircle(o, x, y, in2), 0.0);
  EXPECT_LT(tolvex::incircle(o, x, y, out2), 0.0);
  const double in3[3] = {0.5, 0.5, 0.5}, out3[3] = {2, 2, 2};
  ASSERT_GT(tolvex::orient3d(o, y, x, z), 0.0);
  EXPECT_GT(tolvex::insphere(o, y, x, z, in3), 0.0);
  EXPECT_LT(tolvex::insphere(o, y, x, z, out3), 0.0);
}

}  // namespace
