/*
 * Tests the NURBS curve types through their public calls: how the constructors validate input and
 * in what order, cubic interpolation through points, evaluation and its first and second
 * derivatives, and the closest-parameter searches. The checks compare results against independent
 * references computed here: chord parameters, Bernstein identities, central difference quotients,
 * and a dense uniform sampling of the curve. The helpers dist and dense_distance supply those
 * reference distances, and wavy_curve builds one curve that several tests share.
 */
#include "geom/nurbs/nurbs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

using P2 = std::array<double, 2>;
using P3 = std::array<double, 3>;

template <std::size_t D>
double dist(const std::array<double, D>& a, const std::array<double, D>& b) {
  // Plain Euclidean norm of the difference, summed over all D coordinates before the single square
  // root.
  double s = 0.0;
  for (std::size_t k = 0; k < D; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// The smallest distance from q to the curve over a dense uniform parameter sampling:
// an upper bound of the true distance, which a global search must not exceed.
template <std::size_t D>
double dense_distance(const NurbsCurve<D>& c, const std::array<double, D>& q, int samples = 20000) {
  const auto [lo, hi] = c.domain();
  double best = std::numeric_limits<double>::infinity();
  // Takes samples + 1 parameters, so both ends of the domain (i = 0 and i = samples) are sampled;
  // any found distance is therefore at most the distance to either end point.
  for (int i = 0; i <= samples; ++i) best = std::min(best, dist(c.eval(lo + (hi - lo) * i / samples), q));
  return best;
}

PlaneCurve wavy_curve() {
  std::vector<P2> pts;
  // The x values run 0, 0.5, ..., 5.5, so x increases along the points, while y swings with the
  // sine and drifts upward by 0.2 per point; the 12 points are well over the four that cubic
  // interpolation needs.
  for (int i = 0; i < 12; ++i) pts.push_back({i * 0.5, std::sin(i * 1.3) + 0.2 * i});
  return *PlaneCurve::interpolate(pts);
}

TEST(NurbsCurve, ConstructorMessagesInCheckOrder) {
  struct Case {
    std::size_t knots, controls, weights;
    double bad_weight;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {7, 3, 3, 1.0, "need at least degree+1 control points"},
      {7, 4, 3, 1.0, "assertion `left == right` failed: knot count must be n+p+2\n  left: 7\n right: 8"},
      {8, 4, 3, 1.0, "assertion `left == right` failed: one weight per control point\n  left: 3\n right: 4"},
      {8, 4, 4, 0.0, "weights must be positive"},
      {8, 4, 4, nan, "weights must be positive"},
      {8, 4, 4, -1.0, "weights must be positive"},
  };
  // Each case is built so that every check before the tested one passes. For example, four
  // controls expect "right: 8", which matches n+p+2 with n = 3 and p = 3.
  for (const Case& c : cases) {
    std::vector<double> knots(c.knots, 0.0);
    // The knots are the first half zeros and the rest ones, so 7 knots give {0,0,0,1,1,1,1}.
    for (std::size_t i = c.knots / 2; i < c.knots; ++i) knots[i] = 1.0;
    std::vector<double> w(c.weights, 1.0);
    // Only the last weight takes the case's value, so a case with 1.0 exercises the count checks
    // alone.
    if (!w.empty()) w.back() = c.bad_weight;
    const auto r = PlaneCurve::try_new(knots, std::vector<P2>(c.controls, P2{0, 0}), w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(NurbsCurve, PartsConstructorValidatesDegreeCountsKnotsAndWeights) {
  struct Case {
    std::size_t degree;
    std::vector<double> knots;
    std::size_t controls;
    std::vector<double> weights;
    std::string message;
  };
  // Each case breaks exactly one check. Degree 26 with 54 knots and 27 controls meets n+p+2 =
  // 26+26+2, so only the degree range fails. For degree 1 and two controls, the count n+p+2 is
  // 1+1+2 = 4.
  const std::vector<Case> cases{
      {0, {0, 1, 2}, 2, {1, 1}, "degree 0 is not in 1..=25"},
      {26, std::vector<double>(54, 0.0), 27, std::vector<double>(27, 1.0), "degree 26 is not in 1..=25"},
      {2, {0, 0, 0, 1, 1}, 2, {1, 1}, "2 controls need degree < 2"},
      {1, {0, 0, 1}, 2, {1, 1}, "3 knots, need 4"},
      {1, {0, 1, 0.5, 1}, 2, {1, 1}, "knots must be non-decreasing with a non-empty domain"},
      {1, {0, 0, 0, 0}, 2, {1, 1}, "knots must be non-decreasing with a non-empty domain"},
      {1, {0, 0, 1, 1}, 2, {1}, "one positive weight per control point"},
      {1, {0, 0, 1, 1}, 2, {1, 0}, "one positive weight per control point"},
  };
  for (const Case& c : cases) {
    // The control positions are all zero; none of these checks looks at them.
    const auto r = SpaceCurve::try_from_parts(c.degree, c.knots, std::vector<P3>(c.controls), c.weights);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(NurbsCurve, InterpolationPassesThroughEveryPointAtItsChordParameter) {
  std::vector<P2> pts{{0, 0}, {1, 2}, {3, 3}, {4, 1}, {6, 0}, {7, 2}, {9, 5}};
  const auto c = PlaneCurve::interpolate(pts);
  ASSERT_TRUE(c.has_value());
  double total = 0.0;
  for (std::size_t k = 1; k < pts.size(); ++k) total += dist(pts[k], pts[k - 1]);
  double u = 0.0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    // This is chord-length parameterisation: u_k is the path length up to point k divided by the
    // total length.
    if (k > 0) u += dist(pts[k], pts[k - 1]) / total;
    // The last parameter is taken as exactly 1.0 because the summed ratios may round short of it.
    const P2 p = c->eval(k + 1 == pts.size() ? 1.0 : u);
    EXPECT_NEAR(p[0], pts[k][0], 1e-12);
    EXPECT_NEAR(p[1], pts[k][1], 1e-12);
  }
  EXPECT_EQ(c->degree(), 3u);
  // The knot count is n+p+2, with n+1 equal to the number of points and p = 3, so it comes to
  // points + 4. One control is created per point.
  EXPECT_EQ(c->knots().size(), pts.size() + 4);
}

TEST(NurbsCurve, FourPointInterpolationIsTheBezierThroughThem) {
  const std::vector<P2> pts{{0, 0}, {1, 1}, {2, -1}, {3, 0}};
  const auto c = PlaneCurve::interpolate(pts);
  ASSERT_TRUE(c.has_value());
  // With four points there are no interior knots, so the knot vector is the clamped Bézier one and
  // the ends are hit exactly.
  EXPECT_EQ(c->knots(), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(c->eval(0.0), pts.front());
  EXPECT_EQ(c->eval(1.0), pts.back());
}

TEST(NurbsCurve, InterpolationRefusesWhatItCannotSolve) {
  struct Case {
    std::vector<P2> points;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {{{0, 0}, {1, 0}, {2, 0}}, "cubic interpolation needs >= 4 points"},
      // A repeated point repeats a parameter: two equal collocation rows, a zero pivot.
      {{{0, 0}, {1, 1}, {1, 1}, {2, 0}, {3, 1}},
       "cubic interpolation has a singular system; the points must be distinct"},
      // No length at all: every parameter is NaN.
      {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}, "cubic interpolation has a singular system; the points must be distinct"},
      {{{0, 0}, {1, inf}, {2, 0}, {3, 0}}, "cubic interpolation needs finite points"},
  };
  for (const Case& c : cases) {
    const auto r = PlaneCurve::interpolate(c.points);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(NurbsCurve, EvaluationClampsAndIgnoresCommonWeightScale) {
  // There are 10 knots for 6 controls, which is a cubic (6+3+1), with interior knots 0.3 and 0.6.
  const std::vector<double> knots{0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1};
  const std::vector<P2> ctrl{{0, 0}, {1, 2}, {2, 2}, {3, 0}, {4, 1}, {5, 3}};
  const std::vector<double> w{1, 2, 0.5, 1, 3, 1};
  std::vector<double> w7 = w;
  // Multiplying every weight by 7 cancels in the rational quotient, so b must trace a.
  for (double& x : w7) x *= 7.0;
  const PlaneCurve a = *PlaneCurve::try_new(knots, ctrl, w);
  const PlaneCurve b = *PlaneCurve::try_new(knots, ctrl, w7);
  // Parameters outside [0, 1] clamp to the domain ends. With clamped knots the ends equal the end
  // controls exactly.
  EXPECT_EQ(a.eval(-3.0), ctrl.front());
  EXPECT_EQ(a.eval(5.0), ctrl.back());
  EXPECT_EQ(a.ders2(-1.0).point, a.eval(0.0));
  for (double u = 0.0; u <= 1.0; u += 0.05) {
    EXPECT_NEAR(a.eval(u)[0], b.eval(u)[0], 1e-13);
    EXPECT_NEAR(a.eval(u)[1], b.eval(u)[1], 1e-13);
  }
}

TEST(NurbsCurve, DerivativesMatchDifferenceQuotientsOfARationalCurve) {
  // A quadratic with 7 = 4+2+1 knots and one interior knot at 0.4. Its second derivative may jump
  // at 0.4, so the sample points stay clear of it; with h = 1e-6 no difference window reaches it.
  const SpaceCurve c = *SpaceCurve::try_from_parts(
      2, {0, 0, 0, 0.4, 1, 1, 1}, {{0, 0, 0}, {1, 2, 0}, {2, 1, 1}, {3, 3, 2}}, {1, 0.5, 2, 1});
  const double h = 1e-6;
  for (double u : {0.1, 0.3, 0.55, 0.9}) {
    const auto d = c.ders2(u);
    const auto lo = c.ders2(u - h);
    const auto hi = c.ders2(u + h);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(d.d1[k], (hi.point[k] - lo.point[k]) / (2 * h), 1e-6);
      // The tolerance is looser because d2 is compared with a difference of d1 values that are
      // themselves computed.
      EXPECT_NEAR(d.d2[k], (hi.d1[k] - lo.d1[k]) / (2 * h), 1e-4);
    }
  }
}

TEST(NurbsCurve, DegreeTwentyFiveEvaluatesAsItsBezierPolynomial) {
  // Controls on the line x = i / 25 reproduce x(u) = u for every degree.
  const std::size_t p = 25;
  // Twenty-six zeros and twenty-six ones give 52 = 25+25+2 knots.
  std::vector<double> knots(p + 1, 0.0);
  knots.insert(knots.end(), p + 1, 1.0);
  std::vector<P3> ctrl;
  // Controls at x = i/25 reproduce x(u) = u, by linear precision of the Bernstein basis. That
  // gives x' = 1 and x'' = 0 exactly, so any deviation is rounding.
  for (std::size_t i = 0; i <= p; ++i) ctrl.push_back({i / 25.0, 1.0, 0.0});
  const SpaceCurve c = *SpaceCurve::try_from_parts(p, knots, ctrl, std::vector<double>(p + 1, 1.0));
  for (double u : {0.0, 0.2, 0.5, 0.77, 1.0}) {
    EXPECT_NEAR(c.eval(u)[0], u, 1e-13);
    EXPECT_NEAR(c.ders2(u).d1[0], 1.0, 1e-10);
    // Higher derivatives of degree 25 amplify rounding, so the tolerances widen from 1e-13 to
    // 1e-7.
    EXPECT_NEAR(c.ders2(u).d2[0], 0.0, 1e-7);
  }
}

TEST(NurbsCurve, ClosestParamMatchesDenseSampling) {
  const PlaneCurve c = wavy_curve();
  // A fixed seed keeps the random queries the same on every run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(-2.0, 8.0);
  std::uniform_real_distribution<double> y(-2.0, 5.0);
  for (int i = 0; i < 60; ++i) {
    const P2 q{x(rng), y(rng)};
    const double found = dist(c.eval(c.closest_param(q)), q);
    // The dense sampling gives an upper bound on the true distance, so the global search may match
    // it or beat it but must not do worse.
    EXPECT_LE(found, dense_distance(c, q) + 1e-9) << q[0] << " " << q[1];
  }
  // Space curve with an empty interior span.
  const SpaceCurve s = *SpaceCurve::try_from_parts(
      3, {0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1}, {{0, 0, 0}, {1, 3, 1}, {2, -1, 0}, {3, 0, 2}, {4, 2, 1}, {5, 0, 0}},
      {1, 1, 2, 1, 1, 1});
  std::uniform_real_distribution<double> z(-1.0, 3.0);
  for (int i = 0; i < 40; ++i) {
    const P3 q{x(rng), y(rng), z(rng)};
    EXPECT_LE(dist(s.eval(s.closest_param(q)), q), dense_distance(s, q) + 1e-9);
  }
}

TEST(NurbsCurve, ClosestParamOfTheEndPointIsTheDomainEnd) {
  const PlaneCurve c = wavy_curve();
  // The interpolated curve ends at its first and last controls, so those points map to the domain
  // ends.
  EXPECT_NEAR(c.closest_param(c.controls().back()), 1.0, 1e-9);
  EXPECT_NEAR(c.closest_param(c.controls().front()), 0.0, 1e-9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN query yields exactly the domain start, 0.0.
  EXPECT_EQ(c.closest_param(P2{nan, 0.0}), 0.0);
}

TEST(NurbsCurve, ClosestParamNearNeverEndsFartherThanItsHint) {
  // A U-shaped curve with q between its arms: hints on the far arm refine onto a local
  // minimum there, hints whose Newton steps overshoot fall back to the global search.
  const PlaneCurve c =
      *PlaneCurve::interpolate(std::vector<P2>{{0, 4}, {0, 2}, {0, 0}, {2, -1}, {4, 0}, {4, 2}, {4, 4}});
  const P2 q{0.5, 3.0};
  const double global = c.closest_param(q);
  // A hint just past the global answer refines back onto it.
  EXPECT_NEAR(c.closest_param_near(q, global + 0.01), global, 1e-9);
  for (int i = 0; i <= 20; ++i) {
    const double hint = i / 20.0;
    const double t = c.closest_param_near(q, hint);
    // Whatever path the refinement takes, the result is never farther from q than the hint point
    // itself.
    EXPECT_LE(dist(c.eval(t), q), dist(c.eval(hint), q) + 1e-12) << hint;
  }
}

TEST(NurbsCurve, InvertedDomainIsABrokenInvariant) {
  // For a cubic, the domain runs from knots[3] = 1 to knots[4] = 0, so it is inverted; try_new
  // does not refuse it, but eval and closest_param throw.
  const PlaneCurve c = *PlaneCurve::try_new({0, 0, 0, 1, 0, 1, 1, 1}, {{0, 0}, {1, 1}, {2, 0}, {3, 1}}, {1, 1, 1, 1});
  EXPECT_THROW(c.eval(0.5), InternalError);
  EXPECT_THROW(c.closest_param(P2{0, 0}), InternalError);
}

}  // namespace
}  // namespace tolvex::geom
