#include "geom/nurbs/nurbs_surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geom/nurbs/bspline.hpp"
#include "geom/nurbs/fit.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {
namespace {

double dist(const Vec3& a, const Vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The exact rational biquadratic sphere of radius r about the origin: a full circle in u
// (nine controls) swept along a half-circle meridian in v (five controls).
NurbsSurface sphere(double r) {
  const double s = std::sqrt(0.5);
  const double cx[9] = {1, 1, 0, -1, -1, -1, 0, 1, 1};
  const double cy[9] = {0, 1, 1, 1, 0, -1, -1, -1, 0};
  const double wu[9] = {1, s, 1, s, 1, s, 1, s, 1};
  const double mr[5] = {0, r, r, r, 0};
  const double mz[5] = {-r, -r, 0, r, r};
  const double wv[5] = {1, s, 1, s, 1};
  std::vector<Vec3> ctrl;
  std::vector<double> w;
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 5; ++j) {
      ctrl.push_back({mr[j] * cx[i], mr[j] * cy[i], mz[j]});
      w.push_back(wu[i] * wv[j]);
    }
  }
  return NurbsSurface::make({2, 2}, {std::vector<double>{0, 0, 0, .25, .25, .5, .5, .75, .75, 1, 1, 1},
                                     std::vector<double>{0, 0, 0, .5, .5, 1, 1, 1}},
                            {9, 5}, std::move(ctrl), std::move(w));
}

// A non-rational bicubic with hills and an interior knot in each direction.
NurbsSurface wavy() {
  const std::size_t nu = 6, nv = 5;
  std::vector<Vec3> ctrl;
  for (std::size_t i = 0; i < nu; ++i) {
    for (std::size_t j = 0; j < nv; ++j) {
      ctrl.push_back({double(i), double(j), std::sin(1.7 * i) * std::cos(1.1 * j) * 1.5});
    }
  }
  return NurbsSurface::make({3, 3}, {std::vector<double>{0, 0, 0, 0, 0.4, 0.7, 1, 1, 1, 1},
                                     std::vector<double>{0, 0, 0, 0, 0.5, 1, 1, 1, 1}},
                            {nu, nv}, std::move(ctrl), std::vector<double>(nu * nv, 1.0));
}

// A bicubic dome whose last row of controls is one point: a pole at (0, 0, 20), where S_v
// vanishes, as CAD systems write a revolved spline; its first and last columns meet in a
// seam.
NurbsSurface pole_dome() {
  const std::size_t nu = 9, nv = 4;
  const double r[4] = {20, 20, 10, 0};
  const double z[4] = {0, 10, 18, 20};
  std::vector<Vec3> ctrl;
  for (std::size_t i = 0; i < nu; ++i) {
    const double a = 2.0 * std::numbers::pi * double(i) / double(nu - 1);
    for (std::size_t j = 0; j < nv; ++j) ctrl.push_back({r[j] * std::cos(a), r[j] * std::sin(a), z[j]});
  }
  std::vector<double> ku{0, 0, 0, 0};
  for (int k = 1; k <= 5; ++k) ku.push_back(k / 6.0);
  ku.insert(ku.end(), {1, 1, 1, 1});
  return NurbsSurface::make({3, 3}, {ku, std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}}, {nu, nv}, std::move(ctrl),
                            std::vector<double>(nu * nv, 1.0));
}

double dense_distance(const NurbsSurface& s, const Vec3& q, int n = 300) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) best = std::min(best, dist(s.eval(double(i) / n, double(j) / n), q));
  }
  return best;
}

TEST(NurbsSurface, TryNewReportsTheFirstFailedCheck) {
  struct Case {
    std::array<std::size_t, 2> degrees;
    std::array<std::size_t, 2> counts;
    std::array<std::vector<double>, 2> knots;
    std::size_t controls;
    std::vector<double> weights;
    std::string message;
  };
  const std::vector<double> k3{0, 0, 0, 0, 1, 1, 1, 1};  // degree 3, 4 controls
  const std::vector<double> k1{0, 0, 1, 1};              // degree 1, 2 controls
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using V = std::vector<double>;
  const auto K = [](V u, V v) { return std::array<V, 2>{std::move(u), std::move(v)}; };
  const std::vector<Case> cases{
      {{0, 1}, {4, 2}, K(k3, k1), 8, V(8, 1), "degree 0 is not in 1..=25"},
      {{26, 1}, {4, 2}, K(k3, k1), 8, V(8, 1), "degree 26 is not in 1..=25"},
      {{3, 1}, {3, 2}, K(k3, k1), 6, V(6, 1), "3 controls need degree < 3"},
      {{3, 1}, {4, 2}, K({0, 0, 1}, k1), 8, V(8, 1), "3 knots, need 8"},
      {{3, 1}, {4, 2}, K({0, 0, 0, 0, 1, 1, 0.5, 1}, k1), 8, V(8, 1),
       "knots must be non-decreasing with a non-empty domain"},
      {{3, 1}, {4, 2}, K({1, 1, 1, 1, 1, 1, 1, 1}, k1), 8, V(8, 1),
       "knots must be non-decreasing with a non-empty domain"},
      // A v fault shows only once u is valid; a u fault wins over it.
      {{3, 0}, {4, 2}, K(k3, k1), 8, V(8, 1), "degree 0 is not in 1..=25"},
      {{0, 0}, {3, 2}, K(k3, k1), 8, V(8, 1), "degree 0 is not in 1..=25"},
      {{3, 1}, {4, 2}, K(k3, {0, 1, 1, 0}), 8, V(8, 1),
       "knots must be non-decreasing with a non-empty domain"},
      {{3, 1}, {4, 2}, K(k3, k1), 7, V(7, 1), "7 controls, need 8"},
      {{3, 1}, {4, 2}, K(k3, k1), 8, V(7, 1), "one positive weight per control point"},
      {{3, 1}, {4, 2}, K(k3, k1), 8, V{1, 1, 1, 1, 1, 1, 1, nan}, "one positive weight per control point"},
      {{3, 1}, {4, 2}, K(k3, k1), 8, V{1, 1, 1, 0, 1, 1, 1, 1}, "one positive weight per control point"},
  };
  for (const Case& c : cases) {
    const auto r = NurbsSurface::try_new(c.degrees, c.knots, c.counts, std::vector<Vec3>(c.controls), c.weights);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    try {
      NurbsSurface::make(c.degrees, c.knots, c.counts, std::vector<Vec3>(c.controls), c.weights);
      ADD_FAILURE() << "make accepted " << c.message;
    } catch (const InternalError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(NurbsSurface, SphereHasCurvatureOneOverRadiusAndRadialNormals) {
  const double r = 2.5;
  const NurbsSurface s = sphere(r);
  for (double u : {0.1, 0.33, 0.5, 0.8}) {
    for (double v : {0.2, 0.45, 0.5, 0.7}) {
      const Vec3 p = s.eval(u, v);
      EXPECT_NEAR(dist(p, {0, 0, 0}), r, 1e-12);
      const auto k = s.principal_curvatures(u, v);
      ASSERT_TRUE(k.has_value());
      // sqrt(H^2 - K) turns rounding of order 1e-16 into 1e-8.
      EXPECT_NEAR(k->first, 1.0 / r, 1e-7);
      EXPECT_NEAR(k->second, 1.0 / r, 1e-7);
      const Vec3 n = s.normal(u, v);
      const double radial = (n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / r;
      EXPECT_NEAR(std::fabs(radial), 1.0, 1e-12);
    }
  }
  // At the poles S_u vanishes (up to rounding noise): the normal comes from a point
  // nudged towards the domain centre, so it stays on the axis.
  for (double v : {0.0, 1.0}) {
    const Vec3 pole = s.normal(0.3, v);
    EXPECT_NEAR(std::fabs(pole[2]), 1.0, 1e-6);
  }
}

TEST(NurbsSurface, PlaneHasZeroCurvatureAndDegenerateSurfaceFallsBack) {
  const NurbsSurface plane = NurbsSurface::make({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}},
                                                {2, 2}, {{0, 0, 1}, {0, 2, 1}, {3, 0, 1}, {3, 2, 1}},
                                                {1, 1, 1, 1});
  const auto k = plane.principal_curvatures(0.3, 0.6);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->first, 0.0);
  EXPECT_EQ(k->second, 0.0);
  const NurbsSurface point = NurbsSurface::make({1, 1}, {std::vector<double>{0, 0, 1, 1}, std::vector<double>{0, 0, 1, 1}},
                                                {2, 2}, std::vector<Vec3>(4, Vec3{1, 1, 1}), {1, 1, 1, 1});
  EXPECT_EQ(point.normal(0.5, 0.5), (Vec3{0, 0, 1}));
  EXPECT_FALSE(point.principal_curvatures(0.5, 0.5).has_value());
}

TEST(NurbsSurface, SecondDerivativesMatchDifferenceQuotients) {
  const NurbsSurface s = sphere(1.3);
  const double h = 1e-6;
  for (const auto& [u, v] : {std::pair{0.1, 0.3}, {0.4, 0.6}, {0.9, 0.15}}) {
    const auto d = s.ders2(u, v);
    const auto du0 = s.ders2(u - h, v), du1 = s.ders2(u + h, v);
    const auto dv0 = s.ders2(u, v - h), dv1 = s.ders2(u, v + h);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(d.su[c], (du1.s[c] - du0.s[c]) / (2 * h), 1e-6);
      EXPECT_NEAR(d.sv[c], (dv1.s[c] - dv0.s[c]) / (2 * h), 1e-6);
      EXPECT_NEAR(d.suu[c], (du1.su[c] - du0.su[c]) / (2 * h), 1e-4);
      EXPECT_NEAR(d.suv[c], (dv1.su[c] - dv0.su[c]) / (2 * h), 1e-4);
      EXPECT_NEAR(d.svv[c], (dv1.sv[c] - dv0.sv[c]) / (2 * h), 1e-4);
    }
  }
}

// A rational surface of the given degrees over (p + 5) x (q + 4) wavy controls with random
// weights, and a repeated interior knot in u.
NurbsSurface random_rational(std::size_t p, std::size_t q, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const std::size_t nu = p + 5, nv = q + 4;
  auto knots = [&](std::size_t deg, std::size_t n, bool repeat) {
    std::vector<double> inner(n - deg - 1);
    for (double& k : inner) k = uni(rng);
    std::sort(inner.begin(), inner.end());
    if (repeat && inner.size() >= 3) inner[1] = inner[2];
    std::vector<double> k(deg + 1, 0.0);
    k.insert(k.end(), inner.begin(), inner.end());
    k.insert(k.end(), deg + 1, 1.0);
    return k;
  };
  std::vector<double> ku = knots(p, nu, true), kv = knots(q, nv, false);
  std::vector<Vec3> ctrl;
  std::vector<double> w;
  for (std::size_t i = 0; i < nu; ++i) {
    for (std::size_t j = 0; j < nv; ++j) {
      ctrl.push_back({double(i) + 0.3 * uni(rng), double(j), std::sin(1.3 * i) * std::cos(0.7 * j) + uni(rng)});
      w.push_back(0.5 + uni(rng));
    }
  }
  return NurbsSurface::make({p, q}, {std::move(ku), std::move(kv)}, {nu, nv}, std::move(ctrl), std::move(w));
}

bool same_bits(const Vec3& a, const Vec3& b) {
  for (int c = 0; c < 3; ++c) {
    if (std::bit_cast<std::uint64_t>(a[c]) != std::bit_cast<std::uint64_t>(b[c])) return false;
  }
  return true;
}

class SurfaceByDegrees : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

// The derivative sums run two orders at a time in one register; each must still be the plain
// sum over the controls in their order, so ders2 is the term-by-term evaluation to the bit,
// and its point is eval's.
TEST_P(SurfaceByDegrees, DerivativesAreTheTermByTermSumsToTheBit) {
  const auto [p, q] = GetParam();
  const NurbsSurface s = random_rational(p, q, static_cast<unsigned>(10 * p + q));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(-0.05, 1.05);
  for (int n = 0; n < 60; ++n) {
    const double u = std::clamp(uni(rng), 0.0, 1.0), v = std::clamp(uni(rng), 0.0, 1.0);
    const std::size_t su = find_span(s.knots()[0], s.counts()[0] - 1, p, u);
    const std::size_t sv = find_span(s.knots()[1], s.counts()[1] - 1, q, v);
    const BasisDers du = ders_basis(s.knots()[0], p, su, u);
    const BasisDers dv = ders_basis(s.knots()[1], q, sv, v);
    constexpr int kOrders[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
    std::array<Vec3, 6> a{};
    std::array<double, 6> w{};
    for (int o = 0; o < 6; ++o) {
      for (std::size_t i = 0; i <= p; ++i) {
        for (std::size_t j = 0; j <= q; ++j) {
          const std::size_t k = (su - p + i) * s.counts()[1] + (sv - q + j);
          const double c = s.weights()[k] * du[kOrders[o][0]][i] * dv[kOrders[o][1]][j];
          for (int x = 0; x < 3; ++x) a[o][x] += c * s.controls()[k][x];
          w[o] += c;
        }
      }
    }
    NurbsSurface::Ders r;
    for (int c = 0; c < 3; ++c) {
      r.s[c] = a[0][c] / w[0];
      r.su[c] = (a[1][c] - w[1] * r.s[c]) / w[0];
      r.sv[c] = (a[2][c] - w[2] * r.s[c]) / w[0];
      r.suu[c] = (a[3][c] - 2.0 * w[1] * r.su[c] - w[3] * r.s[c]) / w[0];
      r.suv[c] = (a[4][c] - w[2] * r.su[c] - w[1] * r.sv[c] - w[4] * r.s[c]) / w[0];
      r.svv[c] = (a[5][c] - 2.0 * w[2] * r.sv[c] - w[5] * r.s[c]) / w[0];
    }
    const NurbsSurface::Ders d = s.ders2(u, v);
    EXPECT_TRUE(same_bits(d.s, r.s) && same_bits(d.su, r.su) && same_bits(d.sv, r.sv) && same_bits(d.suu, r.suu) &&
                same_bits(d.suv, r.suv) && same_bits(d.svv, r.svv))
        << u << " " << v;
    EXPECT_TRUE(same_bits(d.s, s.eval(u, v))) << u << " " << v;
  }
}

// The range tree's seed guess and tie rule, and the descent's reuse of a trial point's bases,
// give the plain scan's answers to the bit: queries on the surface (in the padded boxes of
// several patches at once), beside it and far away.
TEST_P(SurfaceByDegrees, ClosestParamEqualsTheScanToTheBit) {
  const auto [p, q] = GetParam();
  const NurbsSurface s = random_rational(p, q, static_cast<unsigned>(10 * p + q + 1));
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> uni(0.0, 1.0), off(-0.5, 0.5), far(-50.0, 50.0);
  std::vector<Vec3> queries;
  for (int n = 0; n < 80; ++n) {
    const Vec3 x = s.eval(uni(rng), uni(rng));
    queries.push_back(x);
    queries.push_back({x[0] + off(rng), x[1] + off(rng), x[2] + off(rng)});
  }
  for (int n = 0; n < 20; ++n) queries.push_back({far(rng), far(rng), far(rng)});
  for (std::size_t i = 0; i < s.pieces().size(); i += 3) queries.push_back(s.pieces()[i].samples[2]);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto tree = s.closest_param(queries[i]);
    const auto scan = s.closest_param_scan(queries[i]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[0]), std::bit_cast<std::uint64_t>(scan[0])) << "query " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[1]), std::bit_cast<std::uint64_t>(scan[1])) << "query " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Degrees, SurfaceByDegrees,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{1, 1}, std::pair<std::size_t, std::size_t>{2, 3},
                                           std::pair<std::size_t, std::size_t>{3, 3}, std::pair<std::size_t, std::size_t>{5, 5},
                                           std::pair<std::size_t, std::size_t>{6, 5}, std::pair<std::size_t, std::size_t>{7, 7},
                                           std::pair<std::size_t, std::size_t>{9, 9}));

TEST(NurbsSurface, ClosestParamMatchesDenseSampling) {
  struct Case {
    const char* name;
    NurbsSurface surface;
    Vec3 lo, hi;
  };
  std::vector<Case> cases;
  cases.push_back({"sphere", sphere(2.0), {-3, -3, -3}, {3, 3, 3}});
  cases.push_back({"wavy", wavy(), {-1, -1, -2}, {6, 5, 2}});
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int i = 0; i < 25; ++i) {
      Vec3 q;
      for (int k = 0; k < 3; ++k) q[k] = std::uniform_real_distribution<double>(c.lo[k], c.hi[k])(rng);
      const auto [u, v] = c.surface.closest_param(q);
      EXPECT_LE(dist(c.surface.eval(u, v), q), dense_distance(c.surface, q) + 1e-9) << c.name << " query " << i;
    }
  }
  // On the sphere the answer is known: the radial projection.
  const NurbsSurface s = sphere(2.0);
  for (const Vec3& q : {Vec3{3, 1, 0.5}, Vec3{-0.2, 0.4, 0.1}, Vec3{1, -4, 2}}) {
    const auto [u, v] = s.closest_param(q);
    EXPECT_NEAR(dist(s.eval(u, v), q), std::fabs(dist(q, {0, 0, 0}) - 2.0), 1e-7);
  }
}

// The range tree over the seed patches must open exactly the patches the plain scan takes,
// in the same order: the answers agree to the bit, on a surface of many patches, for queries
// near and far, on samples, and not finite.
TEST(NurbsSurface, ClosestParamThroughTheRangeTreeEqualsTheScan) {
  const std::size_t n = 24;
  std::vector<Vec3> ctrl;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) ctrl.push_back({double(i), double(j), 2.0 * std::sin(1.3 * i) * std::cos(0.9 * j)});
  }
  std::vector<double> knots{0, 0, 0, 0};
  for (std::size_t k = 1; k + 3 < n; ++k) knots.push_back(double(k) / double(n - 3));
  knots.insert(knots.end(), {1, 1, 1, 1});
  const NurbsSurface s = NurbsSurface::make({3, 3}, {knots, knots}, {n, n}, std::move(ctrl), std::vector<double>(n * n, 1.0));
  ASSERT_GT(s.pieces().size(), 64u);
  std::vector<Vec3> queries;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> near(-2.0, 26.0), far(-1e3, 1e3);
  for (int i = 0; i < 300; ++i) queries.push_back({near(rng), near(rng), near(rng) / 4.0});
  for (int i = 0; i < 50; ++i) queries.push_back({far(rng), far(rng), far(rng)});
  for (std::size_t i = 0; i < s.pieces().size(); i += 7) queries.push_back(s.pieces()[i].samples[3]);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  queries.push_back({nan, 1.0, 1.0});
  queries.push_back({inf, -inf, 0.0});
  queries.push_back({5.0, 5.0, inf});
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto tree = s.closest_param(queries[i]);
    const auto scan = s.closest_param_scan(queries[i]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[0]), std::bit_cast<std::uint64_t>(scan[0])) << "query " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[1]), std::bit_cast<std::uint64_t>(scan[1])) << "query " << i;
  }
}

// One control point pulled far out of a flat bicubic patch raises a wall whose seed pieces
// are ribbons: as tall as the wall, a hair wide across it, and bulging along it only. Padded
// by their whole bulge on every axis, scores of them held every point of the patch beside
// the wall, and each closest-point query descended from all of them, however far the point
// was pulled. Padded across by their bulge across, a point of the surface lies in the boxes
// of a few pieces at any height, and the search still finds it.
TEST(NurbsSurface, PiecesOfAWallRaisedByAFarControlPointHoldFewPointsBesideThem) {
  for (const double far : {1e6, 1e12}) {
    const std::size_t n = 12;
    std::vector<Vec3> ctrl;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) ctrl.push_back({double(i), double(j), 0.0});
    }
    ctrl[5 * n + 6][2] = far;
    std::vector<double> knots{0, 0, 0, 0};
    for (std::size_t k = 1; k + 3 < n; ++k) knots.push_back(double(k) / double(n - 3));
    knots.insert(knots.end(), {1, 1, 1, 1});
    const NurbsSurface s =
        NurbsSurface::make({3, 3}, {knots, knots}, {n, n}, std::move(ctrl), std::vector<double>(n * n, 1.0));
    std::size_t most = 0;
    for (int a = 0; a <= 40; ++a) {
      for (int b = 0; b <= 40; ++b) {
        const double u = a / 40.0, v = b / 40.0;
        const Vec3 q = s.eval(u, v);
        std::size_t holding = 0;
        for (const Patch& p : s.pieces()) {
          bool in = true;
          for (int c = 0; c < 3; ++c) in = in && q[c] >= p.box_min[c] - p.margin[c] && q[c] <= p.box_max[c] + p.margin[c];
          holding += in ? 1 : 0;
        }
        most = std::max(most, holding);
        const auto tree = s.closest_param(q);
        const auto scan = s.closest_param_scan(q);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[0]), std::bit_cast<std::uint64_t>(scan[0])) << far << " " << u << " " << v;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(tree[1]), std::bit_cast<std::uint64_t>(scan[1])) << far << " " << u << " " << v;
        // Outside the spans the far control point weighs on the surface is the flat patch,
        // and its points are found on it.
        if (u < 2.0 / 9.0 || u > 7.0 / 9.0 || v < 3.0 / 9.0 || v > 8.0 / 9.0) {
          EXPECT_LT(dist(s.eval(tree[0], tree[1]), q), 1e-9) << far << " " << u << " " << v;
        }
      }
    }
    EXPECT_LE(most, 8u) << far;
  }
}

TEST(NurbsSurface, ClosestParamHoldsCornersAndPointsOnTheSurface) {
  const NurbsSurface s = wavy();
  const auto [u, v] = s.closest_param(Vec3{-5, -5, 0});
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(v, 0.0);
  const Vec3 p = s.eval(0.37, 0.81);
  const auto [pu, pv] = s.closest_param(p);
  EXPECT_LT(dist(s.eval(pu, pv), p), 1e-7);
}

// Near a pole the seed is often the pole itself, at whatever u its patch starts: the search
// must still turn u all the way round to the point, though S_u is small there.
TEST(NurbsSurface, ClosestParamFindsPointsNearAPole) {
  const NurbsSurface s = pole_dome();
  for (const double v : {0.5, 0.8, 0.9, 0.95, 0.99}) {
    for (int i = 0; i <= 48; ++i) {
      const Vec3 p = s.eval(i / 48.0, v);
      const Vec3 n = s.normal(i / 48.0, v);
      // On the surface and a little off it on either side, as the centroids of facets are.
      for (const double off : {0.0, 0.01, -0.01}) {
        const Vec3 q{p[0] + off * n[0], p[1] + off * n[1], p[2] + off * n[2]};
        const auto [qu, qv] = s.closest_param(q);
        EXPECT_LT(dist(s.eval(qu, qv), q), std::fabs(off) + 1e-7) << "at u " << i / 48.0 << ", v " << v << ", off " << off;
      }
    }
  }
}

// A sphere of radius 1000 stretched three times along x, as OpenCASCADE writes a scaled
// sphere: at both poles a whole row of its samples is one point, equally near everything,
// and a search seeded there at the wrong angle stood still on the pole (155 off for a
// point 100 from it) or ran against the end of the closed u range (0.9 off).
TEST(NurbsSurface, ClosestParamFindsPointsBesideThePolesOfAStretchedSphere) {
  const NurbsSurface round = sphere(1000.0);
  std::vector<Vec3> ctrl = round.controls();
  for (Vec3& c : ctrl) c[0] *= 3.0;
  const NurbsSurface s = NurbsSurface::make(round.degrees(), round.knots(), round.counts(), std::move(ctrl),
                                            round.weights());
  for (const double z : {-1.0, 1.0}) {
    for (const double rho : {300.0, 100.0, 3.0, 1.0, 1e-2, 1e-5}) {
      for (const double a : {0.0, 0.05, 0.3, 1.2, 2.0, 3.1, 4.5, 6.2}) {
        const Vec3 q{3.0 * rho * std::cos(a), rho * std::sin(a), z * std::sqrt(1e6 - rho * rho)};
        const auto [u, v] = s.closest_param(q);
        EXPECT_LT(dist(s.eval(u, v), q), 1e-9) << "pole " << z << ", " << rho << " from it at angle " << a;
      }
    }
  }
}

// The saddle y = 1 + z^2 - x^2 over [-2, 2]^2 as one biquadratic patch: a point on it a
// little way in from a corner is nearest to the corner sample, and from there the Newton
// step points out of the domain on both axes though the distance falls inward along one.
// Held on both bounds the search stood still at the corner, 1.5 off a point on the surface,
// and a face meshed on that surface folded its new points onto its corner vertex.
TEST(NurbsSurface, ClosestParamLeavesASaddleCornerWhereTheDistanceFallsInward) {
  const std::vector<Vec3> ctrl{{-2, 1, -2}, {0, 9, -2}, {2, 1, -2}, {-2, -7, 0}, {0, 1, 0},
                               {2, -7, 0},  {-2, 1, 2}, {0, 9, 2},  {2, 1, 2}};
  const std::vector<double> knots{0, 0, 0, 1, 1, 1};
  const NurbsSurface s = NurbsSurface::make({2, 2}, {knots, knots}, {3, 3}, ctrl, std::vector<double>(9, 1.0));
  for (const double a : {0.03, 0.136, 0.2}) {
    for (const double b : {0.03, 0.2}) {
      for (const auto& [u, v] : {std::pair{a, b}, {1 - a, b}, {a, 1 - b}, {1 - a, 1 - b}, {b, a}, {1 - b, 1 - a}}) {
        const Vec3 p = s.eval(u, v);
        const auto [pu, pv] = s.closest_param(p);
        EXPECT_LT(dist(s.eval(pu, pv), p), 1e-7) << "at u " << u << ", v " << v;
      }
    }
  }
  // A point beyond a corner still gets the corner, held there by the bounds.
  const auto [cu, cv] = s.closest_param(Vec3{-2.5, 1.0, -2.5});
  EXPECT_EQ(cu, 0.0);
  EXPECT_EQ(cv, 0.0);
}

TEST(NurbsSurface, DescendNeverReturnsMoreThanItsStartDistance) {
  const NurbsSurface s = wavy();
  const Vec3 q{2.5, 2.5, 3.0};
  std::array<double, 2> start{0.9, 0.1};
  const Vec3 p = s.eval(start[0], start[1]);
  const double d0 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
  const UvDist r = s.descend(start, q, d0);
  EXPECT_LE(r.d2, d0);
  EXPECT_EQ(start[0], r.u);
  EXPECT_EQ(start[1], r.v);
  // An impossible bound (nothing beats 0) leaves everything as it was.
  std::array<double, 2> fixed{0.5, 0.5};
  const UvDist none = s.descend(fixed, q, 0.0);
  EXPECT_EQ(none.d2, 0.0);
  EXPECT_EQ(fixed, (std::array<double, 2>{0.5, 0.5}));
}

TEST(NurbsSurface, SeedCacheIsBuiltOnceAndSharedByConcurrentFirstCallers) {
  const NurbsSurface s = wavy();
  std::vector<Vec3> queries;
  for (int i = 0; i < 16; ++i) queries.push_back({0.3 * i, 0.25 * i, std::cos(i)});
  const NurbsSurface reference = s;  // a copy starts unbuilt and answers alone
  std::vector<std::array<double, 2>> expected;
  for (const Vec3& q : queries) expected.push_back(reference.closest_param(q));

  std::vector<std::array<double, 2>> got(queries.size());
  std::vector<const std::vector<Patch>*> caches(queries.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = s.closest_param(queries[i]);
      caches[i] = &s.pieces();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, expected);
  for (const auto* c : caches) EXPECT_EQ(c, caches.front());
  EXPECT_EQ(s.pieces().size(), reference.pieces().size());
  EXPECT_FALSE(s.pieces().empty());
}

TEST(NurbsSurface, FitReproducesAPolynomialOnItsOwnKnots) {
  // Degree 3 in u and 2 in v: the spline space holds every polynomial of those degrees.
  const auto f = [](double u, double v) {
    return Vec3{u + 0.5 * v, v - u * u, u * u * u - 2.0 * u * v * v + 0.3 * v + 1.0};
  };
  const std::vector<double> ku{0, 0, 0, 0, 0.3, 0.3, 0.8, 1, 1, 1, 1};  // empty span at 0.3
  const std::vector<double> kv{0, 0, 0, 0.5, 1, 1, 1};
  const auto [s, deviation] = NurbsSurface::fit(f, {3, 2}, {ku, kv});
  EXPECT_LT(deviation, 1e-12);
  EXPECT_EQ(s.counts(), (std::array<std::size_t, 2>{7, 4}));
  EXPECT_LT(dist(s.eval(0.3, 0.77), f(0.3, 0.77)), 1e-12);

  // A function outside the space leaves a visible deviation.
  const auto [g, dev_g] = NurbsSurface::fit([](double u, double v) { return Vec3{u, v, std::sin(9 * u)}; }, {3, 2},
                                            {ku, kv});
  EXPECT_GT(dev_g, 1e-4);
}

TEST(NurbsSurface, GridEvaluationAgreesWithPointEvaluation) {
  // Grids that leave the domain (clamped like eval), repeat a knot value and cross every span.
  const std::vector<double> us{-0.5, 0.0, 0.13, 0.3, 0.3, 0.71, 1.0, 2.0};
  const std::vector<double> vs{0.0, 0.25, 0.5, 0.999, 1.0};
  for (const auto& [name, s] : {std::pair{"rational sphere", sphere(2.0)}, std::pair{"wavy bicubic", wavy()}}) {
    const auto dom = s.domain();
    std::vector<double> gu, gv;
    for (double t : us) gu.push_back(dom[0][0] + t * (dom[0][1] - dom[0][0]));
    for (double t : vs) gv.push_back(dom[1][0] + t * (dom[1][1] - dom[1][0]));
    const std::vector<Vec3> grid = s.eval_grid(gu, gv);
    ASSERT_EQ(grid.size(), gu.size() * gv.size()) << name;
    for (std::size_t i = 0; i < gu.size(); ++i) {
      for (std::size_t j = 0; j < gv.size(); ++j) {
        EXPECT_LT(dist(grid[i * gv.size() + j], s.eval(gu[i], gv[j])), 1e-12) << name << " at " << i << ", " << j;
      }
    }
  }
}

TEST(NurbsSurface, FitOfAGridFunctionMatchesTheFitOfItsPoints) {
  const NurbsSurface source = wavy();
  const auto dom = source.domain();
  const std::vector<double> ku{dom[0][0], dom[0][0], dom[0][0], 0.5 * (dom[0][0] + dom[0][1]), dom[0][1], dom[0][1], dom[0][1]};
  const std::vector<double> kv{dom[1][0], dom[1][0], dom[1][1], dom[1][1]};
  const auto [a, dev_a] = NurbsSurface::fit([&](double u, double v) { return source.eval(u, v); }, {2, 1}, {ku, kv});
  const auto [b, dev_b] = NurbsSurface::fit_grid(
      [&](std::span<const double> gu, std::span<const double> gv) { return source.eval_grid(gu, gv); }, {2, 1},
      {ku, kv});
  EXPECT_NEAR(dev_a, dev_b, 1e-12);
  EXPECT_GT(dev_a, 1e-3);  // the fit is too coarse to be exact: the deviation is measured
  ASSERT_EQ(a.controls().size(), b.controls().size());
  for (std::size_t k = 0; k < a.controls().size(); ++k) EXPECT_LT(dist(a.controls()[k], b.controls()[k]), 1e-12);
}

TEST(NurbsSurface, FitStopsWithTheTryNewMessageOnInvalidKnots) {
  const auto f = [](double u, double v) { return Vec3{u, v, 0}; };
  try {
    NurbsSurface::fit(f, {2, 2}, {std::vector<double>{0, 0, 0, 1, 1, 1}, std::vector<double>{0, 0, 1, 1}});
    ADD_FAILURE() << "fit accepted 3 v knots for degree 2";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "1 controls need degree < 1");
  }
}

TEST(LeastSquares, SolvesAnOverdeterminedSparseSystemExactly) {
  // Rows of a linear spline on [0, 1] with 3 controls, samples of a linear function.
  const std::vector<BasisRow> rows{{0, {1.0, 0.0}}, {0, {0.5, 0.5}}, {1, {1.0, 0.0}}, {1, {0.5, 0.5}}, {1, {0.0, 1.0}}};
  const std::vector<Vec3> rhs{{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}, {4, 8, 12}};
  const std::vector<Vec3> x = least_squares(rows, 3, rhs);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0][0], 0.0, 1e-12);
  EXPECT_NEAR(x[1][1], 4.0, 1e-12);
  EXPECT_NEAR(x[2][2], 12.0, 1e-12);
  EXPECT_THROW(least_squares(rows, 1, rhs), InternalError);
}

}  // namespace
}  // namespace tolvex::geom
