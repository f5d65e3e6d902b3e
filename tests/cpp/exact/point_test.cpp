#include "exact/point.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "exact/rational.hpp"

namespace tolvex::exact {
namespace {

using testing::Gen;

Point3 lpi(Vec3 p, Vec3 q, Vec3 r, Vec3 s, Vec3 t) { return Point3(Point3::Lpi{p, q, r, s, t}); }

Point3 coordinate_planes_through(Vec3 c) {
  Point3::Tpi t;
  t.planes = {Vec3{c[0], 0, 0}, Vec3{c[0], 1, 0}, Vec3{c[0], 0, 1},   // x = c.x
              Vec3{0, c[1], 0}, Vec3{0, c[1], 1}, Vec3{1, c[1], 0},   // y = c.y
              Vec3{0, 0, c[2]}, Vec3{1, 0, c[2]}, Vec3{0, 1, c[2]}};  // z = c.z
  return Point3(t);
}

TEST(Point3, LinePlaneCrossingIsExact) {
  const Point3 p = lpi({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  EXPECT_NE(p.w_sign(), Sign::Zero);
  EXPECT_EQ(p.approx(), (Vec3{0, 0, 5}));
  EXPECT_TRUE(Point3::coincides(p, Point3(0, 0, 5)));
  EXPECT_FALSE(Point3::coincides(p, Point3(0, 0, std::nextafter(5.0, 6.0))));
}

TEST(Point3, DegenerateImplicitPointsHaveNoPosition) {
  const Point3 parallel = lpi({0, 0, 0}, {1, 0, 0}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  const Point3 collinear_plane = lpi({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 5}, {2, 0, 5});
  const Point3 point_line = lpi({1, 1, 1}, {1, 1, 1}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5});
  Point3::Tpi sheaf;  // three planes through one line (the z axis)
  sheaf.planes = {Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, 0, 0}, Vec3{0, 0, 1},
                  Vec3{0, 1, 0}, Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{1, 1, 0}};
  const Point3 centroid(Point3::Centroid{{Point3(1, 2, 3), parallel, Point3(0, 0, 0)}});
  for (const Point3& p : {parallel, collinear_plane, point_line, Point3(sheaf), centroid}) {
    EXPECT_EQ(p.w_sign(), Sign::Zero);
    EXPECT_EQ(p.approx(), std::nullopt);
  }
}

TEST(Point3, ThreePlanesAndCentroidsRoundOnce) {
  EXPECT_EQ(coordinate_planes_through({1, 2, 3}).approx(), (Vec3{1, 2, 3}));
  const Point3 c(Point3::Centroid{{Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}});
  EXPECT_EQ(c.approx(), (Vec3{1.0 / 3.0, 1.0 / 3.0, 0.0}));
  const Point3 tp(Point3::TriParam{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1.0 / 3.0, 1.0 / 3.0});
  // 1/3 is not a double: the two points differ exactly although they round alike.
  EXPECT_FALSE(Point3::coincides(c, tp));
  EXPECT_EQ(tp.approx(), c.approx());
}

TEST(Point3, TriParamApproxIsTheExactPositionRoundedOnce) {
  // a + s (b - a) in doubles rounds twice; the exact value rounds once.
  const Point3 tp(Point3::TriParam{{1, 0, 0}, {1 + 0x1p-52, 0, 0}, {1, 1, 0}, 0.5, 0.0});
  // Exactly 1 + 2^-53, a tie: rounds to the even neighbour 1.
  EXPECT_EQ(tp.approx(), (Vec3{1.0, 0, 0}));
  const Point3 tp2(Point3::TriParam{{0.1, 0.2, 0.3}, {0.7, -0.4, 0.9}, {-0.3, 0.5, 0.2}, 0.3, 0.6});
  const auto pos = testing::position(tp2);
  const auto ap = tp2.approx();
  ASSERT_TRUE(ap);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(testing::correctly_rounded((*ap)[k], (*pos)[k]));
}

TEST(Point3, WeightOneKindsArePositiveAndExplicitZerosCoincide) {
  EXPECT_EQ(Point3(1, 2, 3).w_sign(), Sign::Positive);
  EXPECT_EQ(Point3(Point3::TriParam{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0}).w_sign(), Sign::Positive);
  EXPECT_TRUE(Point3::coincides(Point3(0, 0, 0), Point3(-0.0, 0, 0)));
  EXPECT_TRUE(Point3(0, 0, 0) == Point3(-0.0, 0, 0));
  EXPECT_FALSE(Point3(NAN, 0, 0) == Point3(NAN, 0, 0));
}

TEST(Point3, Hom2KeepsTheCyclicOrder) {
  const Point3 p(2, 3, 5);
  auto vals = [](const std::array<Expansion, 3>& h) {
    return std::array<double, 3>{h[0].components()[0], h[1].components()[0], h[2].components()[0]};
  };
  EXPECT_EQ(vals(p.hom2(Axis::X)), (std::array<double, 3>{3, 5, 1}));
  EXPECT_EQ(vals(p.hom2(Axis::Y)), (std::array<double, 3>{5, 2, 1}));
  EXPECT_EQ(vals(p.hom2(Axis::Z)), (std::array<double, 3>{2, 3, 1}));
}

TEST(Point3, NegativeWeightKeepsThePosition) {
  // Swapping the line's points flips W and keeps the point.
  const Point3 up = lpi({0.1, 0.2, -1}, {0.3, 0.1, 2}, {0, 0, 0.7}, {1, 0, 0.6}, {0, 1, 0.9});
  const Point3 down = lpi({0.3, 0.1, 2}, {0.1, 0.2, -1}, {0, 0, 0.7}, {1, 0, 0.6}, {0, 1, 0.9});
  EXPECT_EQ(flip(up.w_sign()), down.w_sign());
  EXPECT_TRUE(Point3::coincides(up, down));
  EXPECT_EQ(up.approx(), down.approx());
  EXPECT_FALSE(up == down);
}

// Line-plane points given with their line's two points in either order coincide without
// arithmetic; beside the exact test on the positions, and with one defining point moved
// by a unit in the last place (then they do not).
TEST(Point3, CrossingsWithTheLineReversedCoincideByTheirDefinitions) {
  testing::Gen g(4);
  for (int n = 0; n < 200; ++n) {
    const Vec3 p = g.point(), q = g.point(), r = g.point(), s = g.point(), t = g.point();
    Vec3 moved = t;
    const int k = g.pick(3);
    moved[k] = std::nextafter(moved[k], 10.0);
    const Point3 x = lpi(p, q, r, s, t), back = lpi(q, p, r, s, t), other = lpi(q, p, r, s, moved);
    const auto px = testing::position(x), pb = testing::position(back), po = testing::position(other);
    EXPECT_EQ(px.has_value(), pb.has_value());
    EXPECT_TRUE(Point3::coincides(x, back)) << "either order defines the same point, or neither has one";
    if (px && po) {
      EXPECT_EQ(Point3::coincides(x, other), *px == *po) << n;
    }
  }
}

TEST(Point3, CopiesOwnTheirBlocks) {
  Point3 t = coordinate_planes_through({1, 2, 3});
  Point3 c(Point3::Centroid{{t, Point3(0, 0, 0), Point3(3, 3, 3)}});
  Point3 c2 = c;
  EXPECT_TRUE(c == c2);
  EXPECT_NE(c.centroid(), c2.centroid());
  c = Point3(9, 9, 9);
  EXPECT_EQ(c2.approx(), (Vec3{4.0 / 3.0, 5.0 / 3.0, 2.0}));
  EXPECT_EQ(c2.kind(), Point3::Kind::Centroid);
}

// A line-plane point whose every coordinate its definition gives (a line across two axes,
// a plane square to the third) is rounded without exact forms; the same position as three
// coordinate planes takes the general path. Both must agree with the rationals, the sign
// of zero and a weight of zero included.
TEST(Point3, ApproxReadOffTheDefinitionMatchesTheGeneralPath) {
  struct Case {
    const char* name;
    Point3 p;
    std::optional<Vec3> at;
  };
  const Case cases[] = {
      {"wall through a face", lpi({4.3, 4.3, 1.5}, {4.3, 4.3, -0.5}, {0, 0, 0.1}, {0, 10, 0.1}, {10, 10, 0.1}),
       Vec3{4.3, 4.3, 0.1}},
      {"negative zeros", lpi({-0.0, 1, 2}, {0.0, 1, -3}, {0, 0, -0.0}, {1, 0, -0.0}, {0, 1, -0.0}), Vec3{0, 1, 0}},
      {"line along x", lpi({-1, 0.3, 0.7}, {2, 0.3, 0.7}, {0.1, 0, 0}, {0.1, 1, 0}, {0.1, 0, 1}), Vec3{0.1, 0.3, 0.7}},
      {"tiny plane offset",
       lpi({0.2, 0.6, -1}, {0.2, 0.6, 3}, {5, 5, 1e-300}, {6, 5, 1e-300}, {5, 7, 1e-300}), Vec3{0.2, 0.6, 1e-300}},
      {"plane through the line", lpi({1, 1, 0}, {1, 1, 5}, {0, 0, 0}, {2, 2, 0}, {0, 0, 1}), std::nullopt},
      {"line a point", lpi({1, 1, 1}, {1, 1, 1}, {0, 0, 5}, {1, 0, 5}, {0, 1, 5}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ap = c.p.approx();
    ASSERT_EQ(ap, c.at);
    const auto exact = testing::position(c.p);
    ASSERT_EQ(exact.has_value(), ap.has_value());
    if (!ap) continue;
    EXPECT_EQ(coordinate_planes_through(*ap).approx(), ap);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(testing::correctly_rounded((*ap)[k], (*exact)[k]));
      EXPECT_FALSE(std::signbit((*ap)[k]));
    }
  }
}

TEST(Point3, ApproxOfRandomPointsIsCorrectlyRounded) {
  Gen g(3);
  int valid = 0;
  for (int i = 0; i < 1500; ++i) {
    const Point3 p = g.any_point();
    const auto exact = testing::position(p);
    const auto ap = p.approx();
    ASSERT_EQ(exact.has_value(), ap.has_value());
    EXPECT_EQ(p.w_sign() == Sign::Zero, !exact.has_value());
    if (!exact) continue;
    ++valid;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(testing::correctly_rounded((*ap)[k], (*exact)[k]));
    // The rounded point coincides with the original exactly when rounding was exact.
    const bool exact_double = testing::q3(*ap)[0] == (*exact)[0] && testing::q3(*ap)[1] == (*exact)[1] &&
                              testing::q3(*ap)[2] == (*exact)[2];
    ASSERT_EQ(Point3::coincides(p, Point3(*ap)), exact_double);
  }
  EXPECT_GT(valid, 1000);
}

TEST(Point3, CoplanarLinesCross) {
  const auto x = Point3::lli_coplanar({0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->kind(), Point3::Kind::Lpi);
  EXPECT_EQ(x->approx(), (Vec3{1, 1, 0}));
  // Parallel, skew, and a line given by two equal points.
  EXPECT_EQ(Point3::lli_coplanar({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}), std::nullopt);
  EXPECT_EQ(Point3::lli_coplanar({0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 2, 1}), std::nullopt);
  EXPECT_EQ(Point3::lli_coplanar({1, 1, 0}, {1, 1, 0}, {0, 2, 0}, {2, 0, 0}), std::nullopt);
}

TEST(Point3, CoplanarLinesCrossThroughTheAxisRetries) {
  // Lines so short that (d - c) x (b - a) underflows: the first plane point is c itself.
  // The retries along x (plane parallel to ab) and y (collinear with cd) fail too; the
  // one along z gives the crossing.
  const double e = 0x1p-600;
  const Vec3 a{-e, 0, 0}, b{e, 0, 0}, c{0, -e, 0}, d{0, e, 0};
  const auto x = Point3::lli_coplanar(a, b, c, d);
  ASSERT_TRUE(x);
  EXPECT_TRUE(Point3::coincides(*x, Point3(0, 0, 0)));
  EXPECT_EQ(x->lpi()->t, (Vec3{0, -e, 1}));
}

}  // namespace
}  // namespace tolvex::exact
