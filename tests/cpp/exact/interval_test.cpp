/*
 * Tests outward-rounded interval arithmetic together with the determinant and cross-product
 * helpers that Interval and Expansion share. next_up and next_down define the widening step, each
 * operation pushes its bounds out by one step, and sign answers only when the whole interval lies
 * on one side of zero or is the single point zero. The algebra tests run det3, det4 and cross over
 * both number kinds. Against a rational Laplace expansion, they check that the interval contains
 * the exact determinant and that the Expansion result equals it.
 */
#include "exact/interval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "exact/geom.hpp"
#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

using testing::Gen;
using testing::q_of;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(Interval, NextUpAndDownFollowIeee) {
  struct Case {
    double x, up, down;
  };
  // Doubles just below 1 are spaced half as far apart as those just above it, so 1 steps up by
  // 2^-52 but down by 2^-53.
  const Case cases[] = {
      {0.0, kTiny, -kTiny},
      {-0.0, kTiny, -kTiny},
      {1.0, 1.0 + 0x1p-52, 1.0 - 0x1p-53},
      {-1.0, -1.0 + 0x1p-53, -1.0 - 0x1p-52},
      {kMax, kInf, std::nextafter(kMax, 0.0)},
      {kInf, kInf, kMax},
      {-kInf, -kMax, -kInf},
      {kTiny, 2 * kTiny, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_up(c.x), c.up) << c.x;
    EXPECT_EQ(next_down(c.x), c.down) << c.x;
  }
  // NaN stays NaN in both directions.
  EXPECT_TRUE(std::isnan(next_up(NAN)));
  EXPECT_TRUE(std::isnan(next_down(NAN)));
}

TEST(Interval, EveryOperationWidensByOneUlp) {
  // Even an exact result such as 1 + 2 = 3 is widened, so each bound sits one step away from the
  // true value.
  const Interval s = Interval::from_f64(1) + Interval::from_f64(2);
  EXPECT_EQ(s.lo, next_down(3.0));
  EXPECT_EQ(s.hi, next_up(3.0));
  const Interval d = Interval::from_f64(5) - Interval::from_f64(2);
  EXPECT_EQ(d.lo, next_down(3.0));
  EXPECT_EQ(d.hi, next_up(3.0));
  const Interval m = Interval::from_f64(3) * Interval::from_f64(3);
  EXPECT_EQ(m.lo, next_down(9.0));
  EXPECT_EQ(m.hi, next_up(9.0));
  // NaN products (0 * inf) play no part in the bounds.
  const Interval nan_free = Interval{0, 2} * Interval{3, kInf};
  EXPECT_EQ(nan_free.lo, next_down(0.0));
  EXPECT_EQ(nan_free.hi, kInf);
  // [1, 2] / [-4, -2]: the extreme quotients are 2 / -2 = -1 and 1 / -4 = -0.25, each then widened
  // outward.
  const Interval q = Interval::div(Interval{1, 2}, Interval{-4, -2});
  EXPECT_EQ(q.lo, next_down(-1.0));
  EXPECT_EQ(q.hi, next_up(-0.25));
}

TEST(Interval, SignDecidesOnlyAwayFromZeroOrOnTheZeroPoint) {
  struct Case {
    Interval i;
    std::optional<Sign> want;
  };
  // An interval that touches zero at one end is undecided, as is one with a NaN bound; only [0,
  // 0], of either zero sign, decides Zero.
  const Case cases[] = {
      {{-1e-300, 1e-300}, std::nullopt},
      {{0, 1}, std::nullopt},
      {{-1, 0}, std::nullopt},
      {{kTiny, 1}, Sign::Positive},
      {{-2, -kTiny}, Sign::Negative},
      {{0, 0}, Sign::Zero},
      {{-0.0, 0.0}, Sign::Zero},
      {{NAN, 1}, std::nullopt},
      {{1, kInf}, Sign::Positive},
  };
  for (const auto& c : cases) EXPECT_EQ(c.i.sign(), c.want) << c.i.lo << " " << c.i.hi;
  // Only a lifted 0 is the zero point; any arithmetic result is wider.
  EXPECT_EQ((Interval::from_f64(0) + Interval::from_f64(0)).sign(), std::nullopt);
}

TEST(Algebra, DeterminantsOverBothNumberKinds) {
  std::array<Expansion, 9> eye_e;
  std::array<Interval, 9> eye_i;
  // i % 4 == 0 picks indices 0, 4 and 8, the diagonal of a row-major 3x3 matrix.
  for (int i = 0; i < 9; ++i) {
    eye_e[i] = Expansion::from_f64(i % 4 == 0 ? 1.0 : 0.0);
    eye_i[i] = Interval::from_f64(i % 4 == 0 ? 1.0 : 0.0);
  }
  const Expansion d3 = det3(eye_e);
  ASSERT_EQ(d3.components().size(), 1u);
  EXPECT_EQ(d3.components()[0], 1.0);
  // The identity's determinant is widened around 1 but still decides Positive.
  const Interval di = det3(eye_i);
  EXPECT_EQ(di.sign(), Sign::Positive);
  EXPECT_LT(di.lo, 1.0);
  EXPECT_GT(di.hi, 1.0);

  // Two equal rows: exactly zero, and undecided as an interval.
  const double rows[16] = {1.5, 2, -3, 4, 0.1, 0.2, 0.3, 0.4, 1.5, 2, -3, 4, 7, -1, 2, 9};
  std::array<Expansion, 16> me;
  std::array<Interval, 16> mi;
  for (int i = 0; i < 16; ++i) {
    me[i] = Expansion::from_f64(rows[i]);
    mi[i] = Interval::from_f64(rows[i]);
  }
  EXPECT_TRUE(det4(me).is_zero());
  EXPECT_EQ(det4(mi).sign(), std::nullopt);

  const V3<Expansion> a = lift<Expansion>({1.1, -2.3, 0.7});
  // b = -3a is parallel to a, so every component of a x b cancels exactly to zero.
  const V3<Expansion> b{a[0].scale(-3.0), a[1].scale(-3.0), a[2].scale(-3.0)};
  for (const Expansion& c : cross(a, b)) EXPECT_TRUE(c.is_zero());
}

TEST(Algebra, IntervalsContainTheExactDeterminants) {
  Gen g(5);
  for (int n = 0; n < 2000; ++n) {
    std::array<double, 16> m;
    for (double& x : m) x = g.coord();
    std::array<Interval, 16> mi;
    std::array<Expansion, 16> me;
    for (int i = 0; i < 16; ++i) {
      mi[i] = Interval::from_f64(m[i]);
      me[i] = Expansion::from_f64(m[i]);
    }
    // The exact value by GMP, by Laplace expansion independent of the code under test.
    auto q = [&](int r, int c) { return q_of(m[4 * r + c]); };
    testing::Q exact = 0;
    for (int j = 0; j < 4; ++j) {
      testing::Q3 r1, r2, r3;
      int k = 0;
      for (int c = 0; c < 4; ++c) {
        if (c == j) continue;
        r1[k] = q(1, c);
        r2[k] = q(2, c);
        r3[k] = q(3, c);
        ++k;
      }
      const testing::Q minor = testing::qdet3(r1, r2, r3);
      // Cofactor expansion along row 0, with alternating signs, over the 3x3 minors of rows 1 to
      // 3.
      exact += (j % 2 == 0 ? 1 : -1) * q(0, j) * minor;
    }
    const Interval di = det4(mi);
    // Containment is the interval's promise; exact equality is the expansion's.
    ASSERT_TRUE(q_of(di.lo) <= exact && exact <= q_of(di.hi));
    ASSERT_TRUE(q_of(det4(me)) == exact);
    // An undecided interval is allowed, but any sign it does decide must match the exact one.
    if (auto s = di.sign()) { ASSERT_EQ(*s, testing::sign_q(exact)); }
  }
}

}  // namespace
}  // namespace tolvex::exact
