#include "tet/measures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tolvex::tet::Point;
using tolvex::tet::dorfler_mark;
using tolvex::tet::tet_circumcenter;
using tolvex::tet::tet_min_dihedral;
using tolvex::tet::tri_min_angle;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kRegularDihedral = std::acos(1.0 / 3.0) * 57.29577951308232;

TEST(Measures, TriangleSmallestAngle) {
  const double h = std::sqrt(3.0);
  struct Case {
    const char* name;
    Point a, b, c;
    double want;
  };
  const std::vector<Case> cases{
      {"equilateral", {0, 0, 0}, {2, 0, 0}, {1, h, 0}, 60.0},
      {"right isosceles", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 45.0},
      {"30-60-90 in space", {0, 0, 1}, {0, h, 1}, {1, 0, 1}, 30.0},
      {"two coincident corners", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0.0},
      {"first and last coincide", {3, 1, 2}, {1, 0, 0}, {3, 1, 2}, 0.0},
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(tri_min_angle(c.a, c.b, c.c), c.want, 1e-12) << c.name;
    EXPECT_NEAR(tri_min_angle(c.c, c.a, c.b), c.want, 1e-12) << c.name << " rotated";
  }
}

// The smallest angle is measured by one acos of the largest cosine (more only on near
// ties); it must give, bit for bit, the smallest of the three corners' acos, which is what
// the meshes were made with. Random triangles, isosceles and equilateral ones (ties and
// near ties), slivers, and corners pushed a few units in the last place.
TEST(Measures, TriangleSmallestAngleMatchesEveryCornerMeasured) {
  auto reference = [](const Point& a, const Point& b, const Point& c) {
    double smallest = kNaN;
    const Point* corners[3][3] = {{&a, &b, &c}, {&b, &a, &c}, {&c, &a, &b}};
    for (const auto& k : corners) {
      Point u, v;
      for (int i = 0; i < 3; ++i) {
        u[i] = (*k[1])[i] - (*k[0])[i];
        v[i] = (*k[2])[i] - (*k[0])[i];
      }
      const double p = (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (!(p > 0.0)) return 0.0;
      const double x = std::acos(std::clamp((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / std::sqrt(p), -1.0, 1.0));
      if (std::isnan(smallest) || x < smallest) smallest = x;
    }
    return smallest * 57.29577951308232;
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> ulps(-4, 4);
  auto nudge = [&](Point p) {
    for (double& x : p) {
      for (int k = ulps(rng); k != 0; k += k > 0 ? -1 : 1) x = std::nextafter(x, k > 0 ? 2.0 : -2.0);
    }
    return p;
  };
  const double h = std::sqrt(3.0);
  for (int i = 0; i < 20000; ++i) {
    std::array<Point, 3> t;
    switch (i % 4) {
      case 0:  // anywhere
        for (Point& p : t) p = {u(rng), u(rng), u(rng)};
        break;
      case 1:  // equilateral, then nudged
        t = {nudge({0, 0, 0}), nudge({2, 0, 0}), nudge({1, h, 0})};
        break;
      case 2: {  // isosceles, base angles tied
        const double w = 0.5 + 0.5 * u(rng);
        t = {nudge({-w, 0, 0}), nudge({w, 0, 0}), nudge({0, 1.0 + u(rng), 0.25 * u(rng)})};
        break;
      }
      default: {  // a sliver: the third corner within 1e-9 of the first side
        const Point a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        const double s = 0.5 * (1.0 + u(rng));
        t = {a, b, {a[0] + s * (b[0] - a[0]) + 1e-9 * u(rng), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])}};
        break;
      }
    }
    const double want = reference(t[0], t[1], t[2]);
    const double got = tri_min_angle(t[0], t[1], t[2]);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << "triangle " << i;
  }
}

TEST(Measures, TetrahedronSmallestDihedralIgnoresOrientation) {
  const double s = 1.0 / std::sqrt(2.0);
  struct Case {
    const char* name;
    Point p0, p1, p2, p3;
    double want;
  };
  const std::vector<Case> cases{
      {"regular", {1, 0, -s}, {-1, 0, -s}, {0, 1, s}, {0, -1, s}, kRegularDihedral},
      // The corner tetrahedron's three right angles at the origin edges and the three
      // angles acos(1/sqrt(3)) at the slanted face: the smallest is the latter.
      {"corner", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, std::acos(1.0 / std::sqrt(3.0)) * 57.29577951308232},
      {"flat", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 0.0},
      {"two coincident points", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(tet_min_dihedral(c.p0, c.p1, c.p2, c.p3), c.want, 1e-10) << c.name;
    EXPECT_NEAR(tet_min_dihedral(c.p1, c.p0, c.p2, c.p3), c.want, 1e-10) << c.name << " swapped";
    EXPECT_NEAR(tet_min_dihedral(c.p3, c.p2, c.p0, c.p1), c.want, 1e-10) << c.name << " permuted";
  }
}

// Four points of a plane that no double can hold exactly (x - y = 646.5086..., from a real
// part) lie off it by rounding, so the tetrahedron they span is not flat to the last bit.
// Taken one face at a time, the sides its corners lie on come out at random, and such a
// tetrahedron once measured 180 degrees: the quality report and finishing took it for the
// best one of the mesh. Every corner order must measure it flat.
TEST(Measures, TetrahedronFlatWithinRoundingIsFlatInEveryOrder) {
  struct Case {
    const char* name;
    std::array<Point, 4> p;
  };
  const std::vector<Case> cases{
      {"two corners on an edge, two on a face",
       {{{206.16547307558568, -440.3431386514779, 27.660458873450853},
         {179.72738306204212, -466.7812286650218, 0.0},
         {201.45071960922314, -445.0578921178408, 0.0},
         {166.591141936643, -479.91746979042045, 28.153594160613405}}}},
      {"four corners on one face",
       {{{302.8158087634372, -518.7365750279043, 204.9549287630336},
         {294.1933922444333, -543.3780257183755, 247.16488356044204},
         {310.8061385194174, -495.9015245233695, 248.84027463063117},
         {288.6781701939043, -559.1396247904659, 190.36070984076133}}}},
      // Two points on each of two sheets 1e-9 apart, one above the other up to the last
      // bit of their y: the quadrilateral between the sheets is flat to within rounding.
      {"four corners across two sheets",
       {{{0.59145222238841633, 0.22322442292157907, 0.5},
         {0.8187104714259722, 0.33460198707981637, 0.50000000099999997},
         {0.59145222238841633, 0.22322442292157907, 0.50000000099999997},
         {0.8187104714259722, 0.33460198707981642, 0.5}}}},
      // The corner triangle of a chamfer 1e-10 wide and a point 0.1 away: taken from the far
      // point, the side of the triangle it lies on is the rounding's, though the products
      // from the triangle's corners find it.
      {"a needle on a face far below its length",
       {{{0, 0.99999999989999988, 0.99999999989999999},
         {9.9999930398541502e-11, 0.99999999989999999, 1},
         {9.9999930398541502e-11, 1, 0.99999999989999999},
         {0.065751428268629758, 0.94828277810157313, 0.93424857173137021}}}},
  };
  std::array<int, 4> order{0, 1, 2, 3};
  for (const Case& c : cases) {
    do {
      const double got = tet_min_dihedral(c.p[order[0]], c.p[order[1]], c.p[order[2]], c.p[order[3]]);
      EXPECT_EQ(got, 0.0) << c.name << " in order " << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order.begin(), order.end()));
  }
  // Points rounded onto tilted planes at random: none may measure above a hundredth of a
  // degree, whatever the order of its corners.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  const Point n{0.3, -0.7, 0.2};
  for (int trial = 0; trial < 2000; ++trial) {
    std::array<Point, 4> p;
    for (Point& q : p) {
      const double a = u(rng), b = u(rng);
      // On the plane n . q = 123.456, solved for z: only rounding keeps it off.
      q = {a + 600.0, b - 400.0, (123.456 - n[0] * (a + 600.0) - n[1] * (b - 400.0)) / n[2]};
    }
    EXPECT_LT(tet_min_dihedral(p[0], p[1], p[2], p[3]), 1e-2) << "trial " << trial;
  }
}

// A sliver whose corners span it by far more than their rounding has its own angle, however
// small: acos of a cosine within rounding of 1 gave 0 below about 1e-6 degrees, and a
// layer far thinner than the size, meshed as it must be, read as flat.
TEST(Measures, TetrahedronThinnerThanAcosResolvesMeasuresItsAngle) {
  struct Case {
    const char* name;
    std::array<Point, 4> p;
    double want;  // worked out in exact arithmetic
  };
  const std::vector<Case> cases{
      {"across a layer 1e-10 thick",
       {{{1, 0.60072843064548842, 0.38561498145213496},
         {1.000000000075, 0.7413695752368552, 0.31343230977736419},
         {1, 0.72491338389632698, 0.18472571263962245},
         {1.000000000025, 0.58070405314514217, 0.23522195730141526}}},
       3.7024889901943929e-8},
      {"an apex 1e-12 above its base", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 1e-12}}}, 1.6205693690827909e-10},
  };
  std::array<int, 4> order{0, 1, 2, 3};
  for (const Case& c : cases) {
    do {
      const double got = tet_min_dihedral(c.p[order[0]], c.p[order[1]], c.p[order[2]], c.p[order[3]]);
      EXPECT_NEAR(got, c.want, 1e-6 * c.want)
          << c.name << " in order " << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(Measures, CircumcentreIsEquidistantOrAbsent) {
  const auto c = tet_circumcenter({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (Point{0.5, 0.5, 0.5}));
  EXPECT_FALSE(tet_circumcenter({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}).has_value());
  EXPECT_FALSE(tet_circumcenter({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0, 1}).has_value());
  // A nearly flat tetrahedron whose centre overflows has none.
  EXPECT_FALSE(tet_circumcenter({0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}, {1e-300, 1e-300, 1e-300}).has_value());
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 50; ++k) {
    std::array<Point, 4> p;
    for (auto& q : p) q = {u(rng), u(rng), u(rng)};
    const auto m = tet_circumcenter(p[0], p[1], p[2], p[3]);
    ASSERT_TRUE(m.has_value());
    auto dist = [&](const Point& q) { return std::hypot(q[0] - (*m)[0], q[1] - (*m)[1], q[2] - (*m)[2]); };
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(dist(p[i]), dist(p[0]), 1e-8 * (1 + dist(p[0])));
  }
}

TEST(Dorfler, MarksTheFewestLargestIndicatorsCarryingTheShare) {
  struct Case {
    const char* name;
    std::vector<double> eta;
    double theta;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Case> cases{
      {"empty", {}, 0.5, {}},
      {"all zero", {0, 0, 0}, 0.5, {}},
      {"9 of 14 reaches 7", {1, 3, 2}, 0.5, {1}},
      {"a tie takes the higher index", {2, 2}, 0.5, {1}},
      {"negative indicators count by their square", {-1, 3, -2}, 0.9, {1, 2}},
      {"theta 0 takes the largest, the highest index among equals", {1, 3, 3, 2}, 0.0, {2}},
      {"theta 1 takes until the total is reached", {1, 3, 2}, 1.0, {0, 1, 2}},
      {"theta 1 with the last indicator zero stops before it", {1, 3, 0}, 1.0, {0, 1}},
      // Summed in index order the total rounds up past the leading 1; summed largest
      // first the small squares vanish, so the threshold is never reached.
      {"rounding keeps the running sum short: all marked", {1e-8, 1e-8, 1}, 1.0, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const auto got = dorfler_mark(c.eta, c.theta);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Dorfler, RefusesNaNInsteadOfSortingIt) {
  struct Case {
    std::vector<double> eta;
    double theta;
    std::string message;
  };
  const std::vector<Case> cases{
      {{1, kNaN, 2}, 0.5, "indicator 1 is not a number"},
      {{kNaN}, 0.5, "indicator 0 is not a number"},
      {{1, 2}, kNaN, "theta is not a number"},
  };
  for (const Case& c : cases) {
    const auto got = dorfler_mark(c.eta, c.theta);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().kind(), tolvex::Error::Kind::Invalid);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
