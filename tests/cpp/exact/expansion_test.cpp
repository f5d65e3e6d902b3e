/*
 * Checks the exact arithmetic type Expansion against GMP rationals reached through q_of. A value
 * is either a short list of doubles or, when magnitudes leave a float range, a Big made of a sign,
 * an odd magnitude and a binary exponent. Tests build values with from_f64, add, neg, mul and
 * scale, then compare each result's exact rational with rational arithmetic and check the form
 * rules with expect_well_formed. div_round is checked for exact quotients, ties to even and
 * overflow to a signed infinity. Seeded generators drive the wide tests, so any failure repeats.
 */
#include "exact/expansion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "exact/interval.hpp"
#include "platform/error.hpp"
#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

using testing::Gen;
using testing::Q;
using testing::q_of;

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every test lifts its doubles through this, so the switch to Big above 1e290 applies to each
// literal below.
Expansion E(double x) { return Expansion::from_f64(x); }

// The expansion invariants: never empty, non-overlapping, increasing magnitude, no zero
// component unless it is the only one.
void expect_well_formed(const Expansion& e) {
  // A Big has its own rules: zero is the single form with exponent 0, and a nonzero magnitude is
  // odd, so its trailing powers of two sit in exp.
  if (e.is_big()) {
    const Big& b = *e.as_big();
    if (b.sign == Sign::Zero) {
      EXPECT_TRUE(b.mag.is_zero());
      EXPECT_EQ(b.exp, 0);
    } else {
      EXPECT_EQ(b.mag.limbs().front() & 1, 1u) << "a nonzero Big has an odd magnitude";
    }
    return;
  }
  const auto c = e.components();
  ASSERT_FALSE(c.empty());
  // A lone component may be zero, which is how the float zero is stored; a longer list may hold no
  // zero at all.
  if (c.size() == 1) return;
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_NE(c[i], 0.0);
    if (i > 0) {
      EXPECT_LT(std::fabs(c[i - 1]), std::fabs(c[i]));
    }
  }
}

TEST(Expansion, FromF64SwitchesToBigStrictlyAbove1e290) {
  EXPECT_FALSE(E(1e290).is_big());
  EXPECT_FALSE(E(-1e290).is_big());
  // The boundary is exclusive: 1e290 itself stays a float, the next double up is already Big, and
  // the sign does not matter.
  EXPECT_TRUE(E(std::nextafter(1e290, kInf)).is_big());
  EXPECT_TRUE(E(-1e300).is_big());
  // The Big form keeps the input value exactly.
  EXPECT_TRUE(q_of(E(-1e300)) == q_of(-1e300));
  EXPECT_FALSE(E(0.0).is_big());
}

TEST(Expansion, BothZeroFormsAreZero) {
  const Expansion x = E(3.5).add(E(1e-20));
  // x has two components, so x - x cancels to the single-component float zero rather than to an
  // empty list.
  const Expansion float_zero = x.add(x.neg());
  EXPECT_FALSE(float_zero.is_big());
  ASSERT_EQ(float_zero.components().size(), 1u);
  EXPECT_TRUE(float_zero.is_zero());
  EXPECT_EQ(float_zero.sign(), Sign::Zero);

  const Expansion b = E(1e300);
  // Cancelling two Bigs gives the zero Big, a second form of zero; is_zero and sign must treat it
  // like the float zero.
  const Expansion big_zero = b.add(b.neg());
  EXPECT_TRUE(big_zero.is_big());
  EXPECT_TRUE(big_zero.is_zero());
  EXPECT_EQ(big_zero.sign(), Sign::Zero);

  // Adding the zero Big keeps the other operand's form.
  const Expansion kept = x.add(big_zero);
  EXPECT_FALSE(kept.is_big());
  EXPECT_TRUE(q_of(kept) == q_of(x));
  EXPECT_FALSE(big_zero.add(x).is_big());
}

TEST(Expansion, ProductWithAZeroIsTheFloatZero) {
  const Expansion big = E(1e300);
  const Expansion big_zero = big.add(big.neg());
  // Each product with a zero factor, in either order and through both mul and scale, must collapse
  // to the float zero and never to a Big zero.
  for (const Expansion& r : {big.mul(E(0.0)), E(0.0).mul(big), big_zero.mul(E(5.0)), E(5.0).mul(big_zero),
                             big.scale(0.0), big_zero.scale(2.0)}) {
    EXPECT_FALSE(r.is_big());
    EXPECT_TRUE(r.is_zero());
  }
}

TEST(Expansion, ProductTakesTheBigPathOutsideTheSafeRange) {
  struct Case {
    double a, b;
    bool big;
  };
  // Per the case comments, a product goes Big above 1e290 or below 1e-250; mul and scale must
  // agree on both the form and the exact value.
  const std::vector<Case> cases = {
      {1e200, 1e100, true},    // 1e300 above 1e290
      {1e-130, 1e-130, true},  // 1e-260 below 1e-250
      {1e145, 1e145, false},   // 1e290 stays
      {3.0, 7.0, false},
  };
  for (const auto& c : cases) {
    const Expansion p = E(c.a).mul(E(c.b));
    EXPECT_EQ(p.is_big(), c.big) << c.a << " * " << c.b;
    EXPECT_TRUE(q_of(p) == q_of(c.a) * q_of(c.b));
    const Expansion s = E(c.a).scale(c.b);
    EXPECT_EQ(s.is_big(), c.big) << c.a << " scaled by " << c.b;
    EXPECT_TRUE(q_of(s) == q_of(c.a) * q_of(c.b));
  }
}

TEST(Expansion, NegatedZeroIsStillZeroAndDividesToPositiveZero) {
  const Expansion nz = E(0.0).neg();
  ASSERT_EQ(nz.components().size(), 1u);
  // Negating the float zero gives -0.0, a single component with its sign bit set, yet is_zero and
  // sign still report zero.
  EXPECT_TRUE(std::signbit(nz.components()[0]));
  EXPECT_TRUE(nz.is_zero());
  EXPECT_EQ(nz.sign(), Sign::Zero);
  // Dividing this negative zero by either sign, or by a Big divisor, must give +0.0, so the zero's
  // sign bit never reaches the quotient.
  for (double d : {3.0, -3.0, 1e300}) {
    const double q = div_round(nz, E(d));
    EXPECT_EQ(q, 0.0);
    EXPECT_FALSE(std::signbit(q));
  }
}

TEST(Big, NormKeepsAnOddMagnitude) {
  // Worked example: 12 = 3 * 2^2, so norm moves the two trailing zero bits into exp, leaving mag 3
  // and exp 2.
  const Big b = Big::norm(Sign::Positive, BigUint(12), 0);
  EXPECT_EQ(b.mag, BigUint(3));
  EXPECT_EQ(b.exp, 2);
  // A zero magnitude forces the canonical zero: exponent 17 drops to 0, and in the next case the
  // Negative sign becomes Zero, equal to the default Big.
  const Big z = Big::norm(Sign::Zero, BigUint(), 17);
  EXPECT_EQ(z.sign, Sign::Zero);
  EXPECT_TRUE(z.mag.is_zero());
  EXPECT_EQ(z.exp, 0);
  const Big z2 = Big::norm(Sign::Negative, BigUint(), -5);
  EXPECT_EQ(z2, Big{});
}

TEST(Big, TopRoundsTowardMinusInfinity) {
  // m = 2^64 + 1 (65 bits): s = 2, the kept bits are 2^62; the dropped bits are nonzero.
  const Big pos = Big::norm(Sign::Positive, (BigUint(1) << 64) + BigUint(1), 0);
  // top gives a double f and a shift k with the value near f * 2^k; here floor((2^64 + 1) / 4) =
  // 2^62, so f = 2^62 and k = 2.
  const auto [fp, kp] = pos.top();
  EXPECT_EQ(fp, 0x1p62);
  EXPECT_EQ(kp, 2);
  Big neg = pos.neg();
  const auto [fn, kn] = neg.top();
  // Rounding toward minus infinity: -(2^62 + 1/4) floors to -(2^62 + 1), one below the negated
  // positive result, with the same k.
  EXPECT_EQ(fn, -(0x1p62 + 1));
  EXPECT_EQ(kn, 2);
  EXPECT_EQ(Big{}.top(), (std::pair<double, std::int64_t>{0.0, 0}));
}

TEST(Expansion, DivRoundOfAnExactQuotientIsExact) {
  EXPECT_EQ(div_round(E(6.0), E(3.0)), 2.0);
  EXPECT_EQ(div_round(E(-1.0), E(4.0)), -0.25);
  // Through the Big path: 1.5e-300 is below the float range of products.
  const Expansion tiny = E(1.5).mul(E(1e-300));
  EXPECT_TRUE(tiny.is_big());
  EXPECT_EQ(div_round(tiny, E(1e-300)), 1.5);
  EXPECT_EQ(div_round(E(7.0).mul(E(0x1p600)), E(0x1p600)), 7.0);
}

TEST(Expansion, DivRoundBreaksTiesToTheEvenBitPattern) {
  const double u = 0x1p-53;  // half an ulp of 1
  struct Case {
    Expansion a;
    double want;
  };
  // Each case lies exactly halfway between two doubles or just above that point; dividing by 1,
  // and dividing the value scaled by 3 by 3, must both pick the neighbour whose last mantissa bit
  // is even.
  const std::vector<Case> cases = {
      {E(1.0).add(E(u)), 1.0},                           // 1 is even
      {E(1.0 + 0x1p-52).add(E(u)), 1.0 + 0x1p-51},       // 1 + 2^-52 is odd
      {E(-1.0).add(E(-u)), -1.0},                        // mirrored
      {E(1.0).add(E(u)).add(E(0x1p-100)), 1.0 + 0x1p-52},  // just above the tie
  };
  for (const auto& c : cases) {
    EXPECT_EQ(div_round(c.a, E(1.0)), c.want);
    // Scaling by 3 keeps the exact quotient the same but makes it the result of a real division
    // rather than of a division by 1.
    EXPECT_EQ(div_round(c.a.scale(3.0), E(3.0)), c.want);
  }
}

TEST(Expansion, DivRoundBeyondTheDoubleRangeIsTheSignedInfinity) {
  const Big max = Big::from_f64(kMax);
  const Big half_ulp = Big::from_f64(0x1p970);
  // kMax's ulp is 2^971, so kMax + 2^970 lies halfway to 2^1024; kMax's mantissa is odd, so the
  // tie goes to 2^1024, which overflows to infinity.
  const Expansion threshold = Expansion::from_big(Big::add(max, half_ulp));
  // Adding only 2^969, a quarter ulp, rounds back down to kMax.
  const Expansion below = Expansion::from_big(Big::add(max, Big::from_f64(0x1p969)));
  // 1e600 held as a Big; dividing it by 0.5 or by a tiny negative stays far past the threshold,
  // and 1e300 / 1e-300 overflows even from float operands.
  const Expansion huge = E(1e300).mul(E(1e300));
  EXPECT_EQ(div_round(threshold, E(1.0)), kInf);  // the tie goes to the even side, infinity
  EXPECT_EQ(div_round(threshold, E(-1.0)), -kInf);
  EXPECT_EQ(div_round(below, E(1.0)), kMax);
  EXPECT_EQ(div_round(below.neg(), E(1.0)), -kMax);
  EXPECT_EQ(div_round(huge, E(0.5)), kInf);
  EXPECT_EQ(div_round(huge, E(-1e-300)), -kInf);
  EXPECT_EQ(div_round(E(1e300), E(1e-300)), kInf);
}

TEST(Expansion, RatioApproxOfSubnormalSumsStaysFinite) {
  const double sub = 3 * std::numeric_limits<double>::denorm_min();
  // Both operands are small multiples of denorm_min; their ratio must still come out near 3/2,
  // finite and nonzero.
  const double r = Expansion::ratio_approx(E(sub), E(2 * std::numeric_limits<double>::denorm_min()));
  EXPECT_NEAR(r, 1.5, 1e-12);
  // Quotient subnormal although both operands are normal.
  const double r2 = Expansion::ratio_approx(E(1e-300), E(1e20));
  EXPECT_GT(r2, 0.0);
  EXPECT_NEAR(r2 / 1e-320, 1.0, 1e-3);
  EXPECT_EQ(div_round(E(1e-300), E(1e20)), 1e-300 / 1e20);
}

// Random expansions built by sums and products of doubles over a wide exponent range,
// including products that take the Big path; every operation is compared with GMP.
Expansion random_expansion(Gen& g, int depth) {
  // A leaf comes at depth 0 or with probability 0.3; one leaf in ten is moved 900 binary orders up
  // or down, and one in twenty is replaced by ±1e295, so Big values mix with floats often.
  if (depth == 0 || g.coin(0.3)) {
    double x = g.general();
    if (g.coin(0.1)) x = std::ldexp(x, g.coin(0.5) ? 900 : -900);
    if (g.coin(0.05)) x = 1e295 * (g.coin(0.5) ? 1 : -1);
    return E(x);
  }
  Expansion a = random_expansion(g, depth - 1);
  Expansion b = random_expansion(g, depth - 1);
  // An inner node joins two subtrees by sum, difference, product, or scale by a fresh double.
  switch (g.pick(4)) {
    case 0:
      return a.add(b);
    case 1:
      return a.add(b.neg());
    case 2:
      return a.mul(b);
    default:
      return a.scale(g.general());
  }
}

TEST(Expansion, RandomArithmeticMatchesRationals) {
  // The fixed seed 11 makes each failure repeatable.
  Gen g(11);
  for (int i = 0; i < 3000; ++i) {
    const Expansion a = random_expansion(g, 3);
    const Expansion b = random_expansion(g, 3);
    // One scale factor in five is raised by 2^700, which pushes scale results into Big.
    const double x = g.coin(0.2) ? std::ldexp(g.general(), 700) : g.general();
    expect_well_formed(a);
    const Q qa = q_of(a), qb = q_of(b);
    EXPECT_EQ(a.sign(), testing::sign_q(qa));
    EXPECT_EQ(a.is_zero(), qa == 0);
    const Expansion sum = a.add(b), prod = a.mul(b), sc = a.scale(x);
    expect_well_formed(sum);
    expect_well_formed(prod);
    expect_well_formed(sc);
    ASSERT_TRUE(q_of(sum) == qa + qb);
    ASSERT_TRUE(q_of(a.add(b.neg())) == qa - qb);
    ASSERT_TRUE(q_of(prod) == qa * qb);
    ASSERT_TRUE(q_of(sc) == qa * q_of(x));
    // A round trip through Big must keep the value, whichever form a started in.
    ASSERT_TRUE(q_of(Expansion::from_big(a.big())) == qa);
    if (qb != 0) {
      const double r = div_round(a, b);
      const Q exact = qa / qb;
      if (std::isinf(r)) {
        // An infinite quotient passes only if the exact value reaches kMax + 2^970, the threshold
        // traced in the range test, and has the same sign; any finite r must be the correctly
        // rounded double.
        const Q threshold = q_of(kMax) + q_of(0x1p970);
        ASSERT_TRUE(abs(exact) >= threshold);
        ASSERT_EQ(r > 0, exact > 0);
      } else {
        ASSERT_TRUE(testing::correctly_rounded(r, exact)) << r;
      }
    }
  }
}

TEST(Expansion, KernelsRejectEmptyInputs) {
  Components h;
  const double one = 1.0;
  // Both zero-eliminating kernels need nonempty input and throw InternalError on an empty span.
  EXPECT_THROW(fast_expansion_sum_zeroelim({}, {&one, 1}, h), InternalError);
  EXPECT_THROW(scale_expansion_zeroelim({}, 2.0, h), InternalError);
}

TEST(Expansion, SmallResultsStayInline) {
  const Expansion p = E(0.1).add(E(1e-20)).mul(E(0.3).add(E(1e-21)));
  EXPECT_LE(p.components().size(), 8u);
  Components c;
  // 1 + 2^-60 cannot round, so the sum keeps both terms as two components, smallest first, stored
  // inline; a copy must keep the same two components.
  fast_expansion_sum_zeroelim(E(1.0).components(), E(0x1p-60).components(), c);
  EXPECT_FALSE(c.on_heap());
  Components copy = c;
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0], 0x1p-60);
}

// Long sums and products are compressed before they are returned, and compressed() is
// asked for directly: the value stays exact and the form well formed, and the largest
// component is the value to within its own last place.
TEST(Expansion, CompressedResultsKeepTheirExactValue) {
  Gen g(11);
  for (int n = 0; n < 300; ++n) {
    Expansion a = E(g.general());
    Expansion b = E(g.general());
    // Four rounds of multiply and add grow a and b into long expansions with tiny trailing terms,
    // so mul and add have long results to compress.
    for (int k = 0; k < 4; ++k) {
      a = a.mul(E(g.general())).add(E(g.general() * 0x1p-70));
      b = b.add(E(g.general() * 0x1p-40)).mul(E(g.general()));
    }
    const Q qa = q_of(a), qb = q_of(b);
    for (const Expansion& r : {a.mul(b), a.add(b), a.mul(b).add(a), a.mul(b).compressed()}) {
      expect_well_formed(r);
    }
    EXPECT_TRUE(q_of(a.mul(b)) == qa * qb);
    EXPECT_TRUE(q_of(a.add(b)) == qa + qb);
    const Expansion c = a.mul(b).compressed();
    EXPECT_TRUE(q_of(c) == qa * qb);
    // A Big has no component list, so the closeness check applies only to float results.
    if (c.is_big()) continue;
    const auto comps = c.components();
    const Q top = q_of(comps.back());
    const Q gap = abs(q_of(c) - top);
    // 2^-52 times the top component is one unit in its last place for a normal double.
    EXPECT_TRUE(gap <= abs(top) * q_of(0x1p-52)) << n;
  }
}

}  // namespace
}  // namespace tolvex::exact
