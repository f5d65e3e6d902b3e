/*
 * Checks the B-spline basis routines (span lookup, basis values and derivatives, paired
 * evaluation, sample placement and basis rows) against properties rather than stored numbers:
 * partition of unity, derivative sums of zero, central difference quotients, bit-for-bit agreement
 * between paired and single evaluations, and exceptions on broken inputs. Random clamped knot
 * vectors come from a generator seeded by the degree, so each run sees the same knots. Each basis
 * call takes the span that find_span returned for the same parameter and knots.
 */
#include "geom/nurbs/bspline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

// A clamped knot vector of degree p over n + 1 controls with random interior knots,
// one of them repeated to make an empty span when there is room.
std::vector<double> clamped_knots(std::size_t p, std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  // A clamped vector for n + 1 controls has n + p + 2 knots, 2(p + 1) of them at the ends, leaving
  // n - p interior knots; for p = 3, n = 9 that is 6, and 4 + 6 + 4 = 14.
  std::vector<double> interior(n - p);
  for (double& k : interior) k = uni(rng);
  std::sort(interior.begin(), interior.end());
  // Setting interior[1] equal to interior[2] makes a double knot and so an empty span; index 2
  // needs at least three interior knots.
  if (interior.size() >= 3) interior[1] = interior[2];
  std::vector<double> k(p + 1, 0.0);
  k.insert(k.end(), interior.begin(), interior.end());
  k.insert(k.end(), p + 1, 1.0);
  return k;
}

class BasisByDegree : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BasisByDegree, ValuesPartitionUnityAndDerivativesSumToZero) {
  const std::size_t p = GetParam();
  std::mt19937 rng(static_cast<unsigned>(p) + 7);
  // With n = p + 6 there are six interior knots, so the repeated knot is always present.
  const std::size_t n = p + 6;  // last control index
  const std::vector<double> k = clamped_knots(p, n, rng);
  ASSERT_EQ(k.size(), n + p + 2);
  for (int s = 0; s <= 200; ++s) {
    const double u = s / 200.0;
    const std::size_t span = find_span(k, n, p, u);
    ASSERT_LE(k[span], u);
    // At u = 1 find_span returns the last non-empty span, n, whose upper knot is 1 itself, so only
    // the lower bound can hold there.
    if (u < 1.0) {
      ASSERT_LT(u, k[span + 1]);
    }
    const Basis b = basis_funs(span, p, k, u);
    const BasisDers d = ders_basis(k, p, span, u);
    double sum = 0.0, sum1 = 0.0, sum2 = 0.0, scale = 1.0;
    // The arrays have kMaxDegree + 1 slots, and slots above p must be exact zeros, not rounding
    // noise.
    for (std::size_t j = 0; j <= kMaxDegree; ++j) {
      if (j > p) {
        EXPECT_EQ(b[j], 0.0);
        EXPECT_EQ(d[1][j], 0.0);
        continue;
      }
      EXPECT_GE(b[j], -1e-15);
      EXPECT_NEAR(d[0][j], b[j], 1e-13);
      sum += b[j];
      sum1 += d[1][j];
      sum2 += d[2][j];
      // Derivatives grow as spans shrink, so the sums' tolerance scales with the largest
      // derivative magnitude, never below 1.
      scale = std::max({scale, std::fabs(d[1][j]), std::fabs(d[2][j])});
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << "u=" << u;
    EXPECT_NEAR(sum1, 0.0, 1e-10 * scale) << "u=" << u;
    EXPECT_NEAR(sum2, 0.0, 1e-10 * scale) << "u=" << u;
    if (p < 2) {
      for (std::size_t j = 0; j <= p; ++j) EXPECT_EQ(d[2][j], 0.0);
    }
    if (p == 0) {
      EXPECT_EQ(d[1][0], 0.0);
    }
  }
}

TEST_P(BasisByDegree, DerivativesMatchDifferenceQuotients) {
  const std::size_t p = GetParam();
  // Degree 0 is piecewise constant, so there is nothing to difference.
  if (p == 0 || p > 12) GTEST_SKIP() << "difference quotients lose all digits at high degree";
  std::mt19937 rng(static_cast<unsigned>(p) + 99);
  const std::size_t n = p + 4;
  const std::vector<double> k = clamped_knots(p, n, rng);
  const double h = 1e-6;
  for (int s = 1; s < 40; ++s) {
    const double u = s / 40.0;
    const std::size_t span = find_span(k, n, p, u);
    // Stay inside one span, where the basis is a polynomial.
    if (u - h <= k[span] || u + h >= k[span + 1]) continue;
    const Basis lo = basis_funs(span, p, k, u - h);
    const Basis hi = basis_funs(span, p, k, u + h);
    const BasisDers lo_d = ders_basis(k, p, span, u - h);
    const BasisDers hi_d = ders_basis(k, p, span, u + h);
    const BasisDers d = ders_basis(k, p, span, u);
    for (std::size_t j = 0; j <= p; ++j) {
      const double fd1 = (hi[j] - lo[j]) / (2 * h);
      EXPECT_NEAR(d[1][j], fd1, 1e-5 * std::max(1.0, std::fabs(fd1)));
      // The second derivative is checked as the difference quotient of ders_basis' own first
      // derivatives.
      const double fd2 = (hi_d[1][j] - lo_d[1][j]) / (2 * h);
      EXPECT_NEAR(d[2][j], fd2, 1e-4 * std::max(1.0, std::fabs(fd2)));
    }
  }
}

// Both directions' bases computed side by side are the two single evaluations to the bit, and
// the values among the derivatives are basis_funs' own: a nearest-point search takes a trial
// point's values for its derivatives there.
TEST_P(BasisByDegree, PairedDirectionsAndValuesAmongDerivativesMatchSingleEvaluationsBitForBit) {
  const std::size_t p = GetParam();
  std::mt19937 rng(static_cast<unsigned>(p) + 31);
  const std::size_t nu = p + 5, nv = p + 3;
  const std::vector<double> ku = clamped_knots(p, nu, rng);
  const std::vector<double> kv = clamped_knots(p, nv, rng);
  // Starting from the knot values themselves puts ends, double knots and span boundaries among the
  // parameters, before 40 random ones.
  std::vector<double> us = ku, vs = kv;
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (int s = 0; s < 40; ++s) {
    us.push_back(uni(rng));
    vs.push_back(uni(rng));
  }
  const std::size_t m = std::min(us.size(), vs.size());
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t su = find_span(ku, nu, p, us[i]);
    // Walking vs backwards pairs each u with a different v.
    const std::size_t sv = find_span(kv, nv, p, vs[m - 1 - i]);
    BasisDers du, dv;
    ders_basis_pair(ku, kv, p, su, us[i], sv, vs[m - 1 - i], du, dv);
    const BasisDers su_alone = ders_basis(ku, p, su, us[i]);
    const BasisDers sv_alone = ders_basis(kv, p, sv, vs[m - 1 - i]);
    const Basis b = basis_funs(su, p, ku, us[i]);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t j = 0; j <= kMaxDegree; ++j) {
        // Comparing bit patterns makes any rounding difference, and -0.0 against 0.0, a failure.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(du[k][j]), std::bit_cast<std::uint64_t>(su_alone[k][j])) << i << " " << k << " " << j;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(dv[k][j]), std::bit_cast<std::uint64_t>(sv_alone[k][j])) << i << " " << k << " " << j;
      }
    }
    for (std::size_t j = 0; j <= kMaxDegree; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(su_alone[0][j]), std::bit_cast<std::uint64_t>(b[j])) << i << " " << j;
    }
  }
}

// 25 is the highest degree accepted; 26 throws below.
INSTANTIATE_TEST_SUITE_P(Degrees, BasisByDegree, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 25));

TEST(FindSpan, ClampedEndsAndInteriorKnots) {
  // 11 knots = 6 + 3 + 2, for last control index n = 6 at degree 3.
  const std::vector<double> k{0, 0, 0, 0, 0.5, 0.5, 0.75, 1, 1, 1, 1};  // p = 3, 7 controls
  const std::size_t n = 6, p = 3;
  EXPECT_EQ(find_span(k, n, p, 1.0), n);
  // Parameters outside the domain clamp to the first or last non-empty span.
  EXPECT_EQ(find_span(k, n, p, 2.0), n);
  EXPECT_EQ(find_span(k, n, p, 0.0), p);
  EXPECT_EQ(find_span(k, n, p, -1.0), p);
  // Knots 4 and 5 are both 0.5, so span 4 is empty; u = 0.5 lies in [k[5], k[6]) = [0.5, 0.75).
  EXPECT_EQ(find_span(k, n, p, 0.5), 5u);   // the span to the right of the double knot
  EXPECT_EQ(find_span(k, n, p, 0.75), 6u);
  EXPECT_EQ(find_span(k, n, p, 0.25), 3u);
  // On a clamped vector the ends carry exactly the end controls.
  const Basis at_end = basis_funs(n, p, k, 1.0);
  EXPECT_EQ(at_end[p], 1.0);
  const Basis at_start = basis_funs(p, p, k, 0.0);
  EXPECT_EQ(at_start[0], 1.0);
}

TEST(FindSpan, NanParameterTakesTheFirstSpanAndPropagates) {
  const std::vector<double> k{0, 0, 0, 0, 0.5, 1, 1, 1, 1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every comparison with NaN is false, and the search lands on the first span, p = 3.
  EXPECT_EQ(find_span(k, 4, 3, nan), 3u);
  EXPECT_TRUE(std::isnan(basis_funs(3, 3, k, nan)[0]));
}

TEST(FindSpan, BrokenInvariantsThrowInsteadOfLooping) {
  // A NaN knot would spin the plain binary search forever.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> bad{0, 0, 0, 0, 0.2, 0.4, 0.6, nan, 1, 1, 1};
  EXPECT_THROW(find_span(bad, 6, 3, 0.7), InternalError);
  const std::vector<double> k{0, 0, 1, 1};
  // n = 5 at degree 1 needs 8 knots; only 4 are given.
  EXPECT_THROW(find_span(k, 5, 1, 0.5), InternalError);         // n leaves the knots
  EXPECT_THROW(basis_funs(1, 26, k, 0.5), InternalError);       // degree above 25
  // Span 3 would read knot 4, one past the end.
  EXPECT_THROW(ders_basis(k, 1, 3, 0.5), InternalError);        // span leaves the knots
}

TEST(FitSamples, OneSampleBlockPerNonEmptySpanAndTheEnd) {
  const std::vector<double> single{0, 0, 0, 0, 1, 1, 1, 1};
  // Both cases here fit (p + 1) times the last argument samples per non-empty span plus the end: 4
  // * 2 + 1 = 9, and 2 * (3 * 1) + 1 = 7 below.
  const std::vector<double> s = span_samples(single, 3, 4, 2);
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s.front(), 0.0);
  EXPECT_EQ(s[4], 0.5);
  EXPECT_EQ(s.back(), 1.0);

  // The double knot at 0.5 leaves an empty span that contributes nothing.
  const std::vector<double> k{0, 0, 0, 0.5, 0.5, 1, 1, 1};  // p = 2, 5 controls
  const std::vector<double> t = span_samples(k, 2, 5, 1);
  EXPECT_EQ(t, (std::vector<double>{0, 0.5 / 3, 1.0 / 3, 0.5, 0.5 + 0.5 / 3, 0.5 + 1.0 / 3, 1.0}));
  const std::vector<BasisRow> rows = basis_rows(k, 2, 5, t);
  ASSERT_EQ(rows.size(), t.size());
  // first is span - p: span 2 at u = 0 gives 0, and the last span, 4, at u = 1 gives 2.
  EXPECT_EQ(rows.front().first, 0u);
  EXPECT_EQ(rows.back().first, 2u);
  for (const BasisRow& r : rows) {
    ASSERT_EQ(r.values.size(), 3u);
    // Each row holds the p + 1 non-zero basis values, which sum to one by partition of unity.
    EXPECT_NEAR(std::accumulate(r.values.begin(), r.values.end(), 0.0), 1.0, 1e-15);
  }
}

}  // namespace
}  // namespace tolvex::geom
